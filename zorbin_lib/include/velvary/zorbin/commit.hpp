#pragma once
// A signed change to one resource: who signed it, when, and what it changes.
// A commit has three forms: this record, its resource form (class Commit,
// subject "zorbin:commit:<signature>") and its signed text (the canonical
// JSON of the resource form without signature, and for a genesis commit
// without its subject, which is derived from the signature).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

class Resource;
class Storelike;
struct SignedText;

struct Commit {
    Subject subject;
    Subject signer;
    std::int64_t created_at = 0;
    std::optional<bool> destroy;
    std::optional<std::string> previous_commit;
    std::optional<bool> is_genesis;
    std::optional<Bytes> loro_update;
    std::optional<std::string> signature;
    // The text the signature was made over, kept by the store that signed
    // the commit so that checking it there does not write the text again.
    // Never read from outside; it vouches only for the fields it was made
    // from (see signed_text).
    std::shared_ptr<const SignedText> signed_form;
};

// A commit's signed text beside the fields and the base URL it was written
// from, so a later change of any of them is seen.
struct SignedText {
    std::string text;
    std::optional<std::string> base_url;
    Commit fields;
};

// "zorbin:commit:<signature>", or a fresh "internal:/commitsUnsigned/<now ms>"
// for an unsigned commit.
std::string commit_resource_subject(const Commit& commit);

// The resource form. Needs the Commit class in the store.
Result<Resource> into_resource(const Commit& commit, Storelike& store);
// The text that is signed and verified.
Result<std::string> serialize_deterministically_json_qv(const Commit& commit, Storelike& store);
// The same text: the one kept in signed_form when the commit still has the
// fields, signature and base URL it was made from, else written anew.
Result<std::string> signed_text(const Commit& commit, Storelike& store);
// Keeps text in commit.signed_form as the text of the commit as it is now.
void keep_signed_text(Commit& commit, std::string text, const Storelike& store);

// The whole commit as a compact JSON-QV object with "@id", signature included,
// as it is sent to another store.
Result<std::string> commit_to_json_qv_text(const Commit& commit, Storelike& store);
// Reads that object back (any key order; unknown keys ignored). The texts
// name the member at fault and never quote a value.
Result<Commit> parse_commit_json_qv(std::string_view text);
// A commit from its resource form.
Result<Commit> commit_from_resource(const Resource& resource);

}  // namespace velvary::zorbin
