/*
 * Checks what a commit claims about time, parentage and identity, and works out the index changes
 * caused by lenses. Identity has two forms: property and lens subjects are recomputed from their
 * values, while other resource subjects are proved by a signed genesis certificate inside the
 * update. The checks keep no state and report refusal as an error; diff_resource_atoms instead
 * edits the resource and atom lists it is given.
 */
#include "velvary/zorbin/commit_checks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/genesis.hpp"
#include "velvary/zorbin/list_conversions.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/property_identity.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view log_target = "zorbin_lib::commit";

}  // namespace

std::int64_t system_now_millis() { return now_millis(); }

// The clock is a parameter, so the caller decides what counts as the present.
Result<void> validate_timestamp(const Commit& commit, const MillisClock& now) {
    log_event(spdlog::level::trace, log_target, "validate_timestamp");
    return check_created_at_not_in_future(commit.created_at, commit_clock_tolerance_ms, now());
}

// Catches only a resource that names itself as parent: S with parent S is refused, while a loop
// from S through T back to S is not visible here. A commit without an update passes.
Result<void> check_crdt_update_parent(const Commit& commit) {
    if (!commit.loro_update) return {};
    const Bytes& bytes = *commit.loro_update;
    std::optional<CrdtDoc> doc;
    if (auto snapshot = import_crdt_snapshot(bytes)) {
        doc = std::move(*snapshot);
    } else {
        // Not a snapshot: an update into an empty document; its error is the one reported.
        CrdtDoc empty = new_crdt_doc();
        if (auto imported = import_crdt_bytes(empty, bytes); !imported) return std::unexpected(imported.error());
        doc = std::move(empty);
    }
    // Only the commit's own bytes are read, not the stored resource, so an update that does not
    // carry the parent passes.
    auto parent = read_crdt_property(*doc, property_url("parent"));
    if (parent && *parent == commit.subject.fmt()) return fail("Circular parent reference");
    return {};
}

// Has three results: true for a proven repeat, false when the commit does not show one, and an
// error when the subject, certificate or signer is malformed. Callers must not treat the error as
// a plain false.
Result<bool> is_repeat_genesis_by_creator(const Commit& commit) {
    const std::string subject = commit.subject.fmt();
    // A zorbin:// URL names a server, not a resource by its genesis.
    if (!is_did_subject(subject)) return false;
    auto kind = did_subject_kind(subject);
    if (kind == DidSubjectKind::agent) return false;
    if (kind == DidSubjectKind::prop || kind == DidSubjectKind::lens) {
        // Here the values are the proof: they must reproduce the subject. The signer is not
        // compared on this path.
        if (!commit.loro_update) return false;
        auto values = propvals_from_crdt_bytes(*commit.loro_update);
        if (!values) return false;
        return verify_content_derived_subject(subject, *values).has_value();
    }
    auto id = did_subject_id(subject);
    if (!id || id->find(':') != std::string_view::npos) return fail("Invalid zorbin: / did:qv: resource subject");
    if (!commit.loro_update) return false;
    auto genesis_text = genesis_of_crdt_bytes(*commit.loro_update);
    if (!genesis_text) return false;
    auto genesis_bytes = decode_base64_lenient(*genesis_text);
    if (!genesis_bytes) return std::unexpected(genesis_bytes.error());
    auto certificate = GenesisCertificate::from_bytes(*genesis_bytes);
    if (!certificate) return std::unexpected(certificate.error());
    // The certificate's signer_key is used below only after its signature has been verified
    // against the subject's id.
    if (!verify_genesis_signature(*certificate, *genesis_bytes, *id)) return false;

    const std::string signer = commit.signer.fmt();
    auto key = agent_key_from_subject(signer);
    if (!key || did_subject_kind(signer) != DidSubjectKind::agent) {
        return fail("Repeat genesis requires an zorbin:agent / did:qv:agent signer");
    }
    auto key_bytes = decode_base64_lenient(*key);
    if (!key_bytes) return std::unexpected(key_bytes.error());
    // The comparison below reads as many bytes from signer_key as key_bytes holds, so the length
    // has to be fixed first.
    if (key_bytes->size() != 32) return fail("Agent public key must be 32 bytes");
    return std::equal(key_bytes->begin(), key_bytes->end(), certificate->signer_key.begin());
}

// Guards a recreated resource against a destroy commit from before its genesis. With a tolerance
// of 10 and a stored createdAt of 100, a destroy dated 89 is refused and one dated 90 passes. A
// missing or non-integer createdAt lets the destroy through.
Result<void> check_destroy_after_genesis(const Commit& commit, const Resource& stored) {
    const Value* created = stored.find(property_url("createdAt"));
    if (!created) return {};
    auto created_at = created->to_int();
    if (!created_at) return {};
    // Widened, so that times near the ends of the range cannot overflow.
    if (static_cast<__int128>(commit.created_at) + commit_clock_tolerance_ms < *created_at) {
        return fail(fmt::format("Destroy commit for {} (created {}) predates the resource's genesis ({}); refusing replay",
                                commit.subject.fmt(), commit.created_at, *created_at));
    }
    return {};
}

bool is_content_addressed_subject(std::string_view subject) {
    auto kind = did_subject_kind(subject);
    return kind == DidSubjectKind::prop || kind == DidSubjectKind::lens;
}

// Any subject that is not a lens is treated as a property, so callers need to settle the kind
// first.
Result<void> verify_content_derived_subject(std::string_view subject, const PropVals& values) {
    if (did_subject_kind(subject) == DidSubjectKind::lens) return verify_lens_subject(subject, values);
    const Subject named = Subject::parse(subject);
    std::string texts[3];
    // The order matters, since the texts are handed to check_property_identity by position.
    const std::string_view names[3] = {"parent", "shortname", "datatype"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto text = property_text_for_identity(named, values, property_url(names[i]), names[i]);
        if (!text) return std::unexpected(text.error());
        texts[i] = std::move(*text);
    }
    return check_property_identity(subject, texts[0], texts[1], texts[2]);
}

// Compares optional texts, so adding or removing one of the three fields counts as a change, while
// a field absent on both sides does not.
Result<void> check_identity_fields_unchanged(const Resource& stored, const Resource& updated) {
    for (std::string_view name : {"parent", "shortname", "datatype"}) {
        const std::string property = property_url(name);
        if (optional_property_text(property, stored) != optional_property_text(property, updated)) {
            return fail(fmt::format("Cannot change the {} of property {}: a property's identity cannot change", name,
                                    updated.subject().fmt()));
        }
    }
    return {};
}

// Recomputes the atoms of lens-registered properties after the lenses have run on the updated
// resource. If a value goes from 5 to 7, one atom removes 5 and one adds 7; an equal value gives
// none. A null stored resource yields additions only.
void diff_resource_atoms(const LensRegistry& lenses, const Resource* stored, Resource& updated,
                         std::vector<Atom>& add, std::vector<Atom>& remove) {
    (void)updated.apply_lenses(lenses);
    for (const auto& [key, _] : lenses.by_property()) {
        // Atoms may spell the property differently, so their side is normalised before comparing.
        // Entries already listed for this key are dropped first, or they would stand beside the
        // ones added below.
        const auto reads_key = [&key](const Atom& atom) { return normalize_did_subject(atom.property) == key; };
        std::erase_if(add, reads_key);
        std::erase_if(remove, reads_key);
        const Value* old_value = stored ? stored->find(key) : nullptr;
        const Value* new_value = updated.find(key);
        if (!old_value && !new_value) continue;
        // The datatype is compared as well as the text, because two values of different types can
        // print the same.
        if (old_value && new_value && old_value->datatype() == new_value->datatype() &&
            old_value->fmt() == new_value->fmt()) {
            continue;
        }
        if (old_value) remove.push_back(Atom{updated.subject(), key, *old_value});
        if (new_value) add.push_back(Atom{updated.subject(), key, *new_value});
    }
}

}  // namespace velvary::zorbin
