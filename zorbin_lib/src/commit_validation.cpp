/*
 * Decides whether a commit may go on to be applied, and hands back the resource it targets.
 * validate_commit runs the checks in a fixed order: the shape of the subject, the signature, the
 * timestamp, the CRDT parent, and last the stored state of the target. The first failure ends the
 * run, and two of the steps can be switched off through the options. The signature step also ties
 * the identifier of a newly created DID resource to the commit that creates it. The result holds
 * either the stored resource or a fresh one marked as new.
 */
#include "velvary/zorbin/commit_validation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/genesis.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/property_identity.hpp"
#include "velvary/zorbin/resources.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

namespace {

// Looks at the parsed URL and then at the raw text up to the first '#'. A '?' inside a fragment
// does not count: "a#b?c" passes the text test, "a?b#c" does not. Without a '#', find gives npos
// and the whole text is searched.
bool has_query(const Subject& subject) {
    if (subject.url().query()) return true;
    std::string_view text = subject.fmt();
    return text.substr(0, text.find('#')).find('?') != std::string_view::npos;
}

// Finds the signer's key, verifies the signature, then checks the identifier of a genesis commit.
// Errors leave here plain; verify_commit_signature turns them into unauthorized errors.
Result<void> check_signature_unwrapped(const Commit& commit, Storelike& store) {
    if (!commit.signature) return fail("No signature set");
    const std::string signer_text = commit.signer.fmt();
    const Subject signer = store.parse_subject(signer_text);

    std::string key_text;
    // Signers whose subject text itself yields a key are handled before the External test, so they
    // are accepted without a store lookup whatever kind parse_subject gave them.
    if (is_did_subject(signer_text) && did_subject_kind(signer_text) == DidSubjectKind::agent) {
        auto key = agent_key_from_subject(signer_text);
        if (!key) return fail("Invalid zorbin:agent / did:qv:agent signer");
        key_text = std::string(*key);
    } else if (auto legacy = legacy_agent_key(signer_text)) {
        key_text = std::move(*legacy);
    } else if (signer.kind() == Subject::Kind::External) {
        return fail(fmt::format("Signer {} is hosted elsewhere; only did:qv:agent signers or agents known to this store "
                                "can sign commits here",
                                signer_text));
    } else {
        auto stored = store.get_resource(signer);
        if (!stored) return fail(fmt::format("Signer {} not found in store", signer_text));
        auto key = stored->get(property_url("publicKey"));
        if (!key) return std::unexpected(key.error());
        key_text = key->fmt();
    }

    auto key = decode_base64_lenient(key_text);
    if (!key) return std::unexpected(key.error());
    auto text = signed_text(commit, store);
    if (!text) return std::unexpected(text.error());
    // The size is checked before the point, and both before verify_message, so a malformed key
    // gets its own message instead of a general signature failure.
    if (key->size() != 32) return fail("Ed25519 public key must be 32 bytes");
    if (auto point = check_ed25519_point(*key); !point) return fail("Invalid public key: " + point.error().message);
    auto signature = decode_base64_lenient(*commit.signature);
    if (!signature) return std::unexpected(signature.error());
    if (signature->size() != 64) return fail("Ed25519 signature must be 64 bytes");
    if (auto refused = signature_failure_message(verify_message(*text, *commit.signature, key_text), *text)) {
        return fail(std::move(*refused));
    }

    // Creating a "zorbin:" resource: its identifier must come from this commit.
    const std::string subject = commit.subject.fmt();
    // An absent is_genesis counts as false. Commits that are not genesis, subjects that are not
    // DIDs and agent subjects are done once the signature holds.
    if (!commit.is_genesis.value_or(false) || !is_did_subject(subject) ||
        did_subject_kind(subject) == DidSubjectKind::agent) {
        return {};
    }
    // These identifiers follow from the resource's fields, not from the signature, so the fields
    // have to be readable from the update before the subject can be compared.
    if (is_content_addressed_subject(subject)) {
        std::optional<PropVals> values;
        if (commit.loro_update) values = propvals_from_crdt_bytes(*commit.loro_update);
        if (!values) return fail("A property or lens genesis commit must carry its fields");
        return verify_content_derived_subject(subject, *values);
    }
    auto id = bare_name(did_subject_id(subject));
    if (!id) return fail("Invalid zorbin: / did:qv: resource subject");
    std::optional<PropVals> values;
    if (commit.loro_update) values = propvals_from_crdt_bytes(*commit.loro_update);
    // Without an update there are no values, and the null pointer leads to the case without a
    // certificate. There the identifier has to equal the commit's signature text itself.
    auto genesis_text = genesis_text_of_propvals(values ? &*values : nullptr);
    if (!genesis_text) {
        if (*id != *commit.signature) {
            return fail(fmt::format("Invalid did:qv subject. Expected 'did:qv:{}' but got '{}'", *commit.signature,
                                    subject));
        }
        return {};
    }
    auto certificate_bytes = decode_base64_lenient(*genesis_text);
    if (!certificate_bytes) return std::unexpected(certificate_bytes.error());
    auto certificate = GenesisCertificate::from_bytes(*certificate_bytes);
    if (!certificate) return std::unexpected(certificate.error());
    if (auto verified = verify_genesis_signature(*certificate, *certificate_bytes, *id); !verified) {
        return std::unexpected(verified.error());
    }
    // The certificate has been verified against the identifier by now. This ties it to the commit
    // as well: a valid certificate made by another key does not let this signer create the
    // resource.
    if (!std::equal(key->begin(), key->end(), certificate->signer_key.begin(), certificate->signer_key.end())) {
        return fail("Genesis certificate signer does not match the commit signer");
    }
    if (values) {
        // Each field is compared where both the certificate and the resource state it. Both sides
        // are normalized first, so two spellings of one DID subject do not count as a mismatch.
        for (auto [field, certified] : {std::pair<std::string_view, const std::string*>{"parent", &certificate->parent},
                                        {"drive", &certificate->drive}}) {
            if (certified->empty()) continue;
            auto it = values->find(property_url(field));
            if (it == values->end()) continue;
            const std::string ours = it->second.fmt();
            if (normalize_did_subject(*certified) != normalize_did_subject(ours)) {
                return fail(fmt::format("Genesis certificate {0} ({1}) does not match the resource's {0} ({2})", field,
                                        *certified, ours));
            }
        }
    }
    return {};
}

}  // namespace

// Property and lens subjects have their own hex format; other DID subjects must decode to a fixed
// number of bytes. A subject that is not a DID gets the query test alone.
Result<void> check_commit_subject(const Commit& commit) {
    const std::string subject = commit.subject.fmt();
    if (is_did_subject(subject)) {
        const auto kind = did_subject_kind(subject);
        if (kind == DidSubjectKind::prop) {
            if (!is_valid_property_subject(subject)) return fail("Invalid property ID: expected 64 lowercase hex characters");
        } else if (kind == DidSubjectKind::lens) {
            if (!is_valid_lens_subject(subject)) return fail("Invalid lens ID: expected 64 lowercase hex characters");
        } else {
            std::optional<std::string_view> id;
            if (kind == DidSubjectKind::agent) {
                id = agent_key_from_subject(subject);
            } else if (kind == DidSubjectKind::commit) {
                id = commit_id_of_did_subject(subject);
            } else {
                id = did_subject_id(subject);
            }
            if (!id) return fail("Invalid Zorbin identifier format");
            auto bytes = decode_base64_lenient(*id);
            if (!bytes) return fail("Invalid DID: not valid base64");
            // An agent identifier is an Ed25519 key of 32 bytes. The other kinds reaching this
            // line need 64 bytes, the length of an Ed25519 signature.
            const std::size_t expected = kind == DidSubjectKind::agent ? 32 : 64;
            if (bytes->size() != expected) {
                return fail(fmt::format("Invalid DID: expected {} bytes, got {}. DID subjects cannot contain a path.",
                                        expected, bytes->size()));
            }
        }
    }
    if (has_query(commit.subject)) return fail("Subject URL cannot have query parameters");
    return {};
}

Result<void> verify_commit_signature(const Commit& commit, Storelike& store) {
    auto checked = check_signature_unwrapped(commit, store);
    if (!checked) return std::unexpected(as_unauthorized_error(std::move(checked.error())));
    return {};
}

Result<CommitValidation> load_commit_target(const Commit& commit, Storelike& store, const CommitApplyOptions& options) {
    const std::string subject = commit.subject.fmt();
    CommitValidation out;
    auto stored = store.get_resource(commit.subject);
    if (!stored) {
        out.is_new = true;
        // The new resource takes its subject as the store parses it, not the commit's raw text.
        out.stored = Resource(store.parse_subject(subject).fmt());
    } else if (is_did_subject(stored->subject().fmt()) &&
               did_subject_kind(stored->subject().fmt()) == DidSubjectKind::agent &&
               !stored->find(property_url("lastCommit"))) {
        // An agent the store only knows by reference has not been created here.
        out.is_new = true;
        out.stored = Resource(store.parse_subject(subject).fmt());
    } else {
        out.stored = std::move(*stored);
    }

    const bool destroy = commit.destroy.value_or(false);
    // With enforce_rights off, destroying an absent resource goes on with is_new set.
    if (out.is_new && destroy && options.enforce_rights) {
        return fail(fmt::format("Destroy commit for {} has no such resource to destroy on this node", subject));
    }
    // is_genesis has three states here. Unset passes both this test and the next, so such a commit
    // may create or update.
    if (commit.is_genesis == false && out.is_new) {
        return fail(fmt::format("Commit for {} has is_genesis: false, but the resource does not exist yet.", subject));
    }
    // A genesis commit for an existing resource passes if it repeats its creator's genesis; is_new
    // then stays false and the stored resource is kept.
    if (commit.is_genesis == true && !out.is_new) {
        auto repeat = is_repeat_genesis_by_creator(commit);
        if (!repeat) return std::unexpected(repeat.error());
        if (!*repeat) {
            return fail(fmt::format("Commit for {} has is_genesis: true, but the resource already exists.", subject));
        }
    }
    if (!commit.loro_update && !destroy) {
        return fail(fmt::format("Commit for {} has no `loroUpdate` and is not a destroy. {} is required for all "
                                "state-changing commits — legacy `set` / `push` / `remove` maps are not applied. Please "
                                "upgrade the client to send {} updates.",
                                subject, crdt_engine_name, crdt_engine_name));
    }
    return out;
}

// Switching off check_signature also skips the identifier and certificate checks for genesis
// commits, since they are part of the signature step. The target is loaded last, after the commit
// has passed the checks on its own content.
Result<CommitValidation> validate_commit(const Commit& commit, Storelike& store, const CommitApplyOptions& options,
                                         const MillisClock& now) {
    if (auto r = check_commit_subject(commit); !r) return std::unexpected(r.error());
    if (options.check_signature) {
        if (auto r = verify_commit_signature(commit, store); !r) return std::unexpected(r.error());
    }
    if (options.check_timestamp) {
        if (auto r = validate_timestamp(commit, now); !r) return std::unexpected(r.error());
    }
    if (auto r = check_crdt_update_parent(commit); !r) return std::unexpected(r.error());
    return load_commit_target(commit, store, options);
}

}  // namespace velvary::zorbin
