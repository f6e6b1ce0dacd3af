#pragma once
// A signed change to one resource: who signed it, when, and what it changes.
// A commit has three forms: this record, its resource form (class Commit,
// subject "zorbin:commit:<signature>") and its signed text (the canonical
// JSON of the resource form without signature, and for a genesis commit
// without its subject, which is derived from the signature).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

class Resource;
class Storelike;

struct Commit {
    Subject subject;
    Subject signer;
    std::int64_t created_at = 0;
    std::optional<bool> destroy;
    std::optional<std::string> previous_commit;
    std::optional<bool> is_genesis;
    std::optional<Bytes> loro_update;
    std::optional<std::string> signature;
};

// "zorbin:commit:<signature>", or a fresh "internal:/commitsUnsigned/<now ms>"
// for an unsigned commit.
std::string commit_resource_subject(const Commit& commit);

// The resource form. Needs the Commit class in the store.
Result<Resource> into_resource(const Commit& commit, Storelike& store);
// The text that is signed and verified.
Result<std::string> serialize_deterministically_json_qv(const Commit& commit, Storelike& store);

// The whole commit as a compact JSON-QV object with "@id", signature included,
// as it is sent to another store.
Result<std::string> commit_to_json_qv_text(const Commit& commit, Storelike& store);
// Reads that object back (any key order; unknown keys ignored). The texts
// name the member at fault and never quote a value.
Result<Commit> parse_commit_json_qv(std::string_view text);
// A commit from its resource form.
Result<Commit> commit_from_resource(const Resource& resource);

}  // namespace velvary::zorbin
