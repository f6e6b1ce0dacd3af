/*
 * Builds the signed first commit of a resource whose subject comes from a signature. The genesis
 * certificate is signed first: its signature becomes the subject and its bytes go into the
 * document as the genesis property. The document is then exported as a snapshot into a commit,
 * whose text is signed separately with the same key. The order matters, because the drive must be
 * known before a certificate is made and the certificate before the document is finished.
 */
#include "velvary/zorbin/commit_apply_genesis.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>


#include <fmt/format.h>

#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/protocol/random.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

namespace {

std::array<std::uint8_t, 16> fresh_nonce() { return protocol::random_bytes<16>(); }

// An absent property gives an empty string, so a resource without parent or drive is certified
// with empty texts in their place.
std::string value_text(const PropVals& values, const std::string& property) {
    auto it = values.find(property);
    return it == values.end() ? std::string() : it->second.fmt();
}

}  // namespace

Result<Commit> create_genesis_commit(CommitBuilder builder, const std::optional<GenesisCertificate>& certificate,
                                     const Agent& agent, Storelike& store, const MillisClock& now,
                                     ParentRead parent_read) {
    // Read once, so a certificate made here and the commit carry the same time.
    const std::int64_t created_at = now();
    // The real subject needs the certificate's signature, which does not exist yet. A subject is
    // still required, because into_resource writes one even though the signed text drops it.
    builder.subject = Subject::parse(genesis_commit_placeholder_subject);

    const std::string parent_prop = property_url("parent");
    const std::string drive_prop = property_url("drive");
    // Fills in a missing drive from the parent. A parent P with drive D gives D; if P has no
    // drive, P itself is taken as the drive. A parent that cannot be read leaves the drive unset
    // and raises no error.
    if (builder.set.contains(parent_prop) && !builder.set.contains(drive_prop)) {
        const Subject parent_subject = Subject::parse(builder.set.at(parent_prop).fmt());
        auto parent = parent_read == ParentRead::held_only ? store.get_held_resource(parent_subject)
                                                           : store.get_resource(parent_subject);
        if (parent) {
            const Value* drive = parent->find(drive_prop);
            std::string text = drive ? drive->fmt() : parent->subject().fmt();
            builder.set_value(drive_prop, Value::zorbin_url(Subject::parse(text)));
        }
    }

    if (!agent.private_key) return fail("No private key in agent");
    auto public_key = decode_base64_lenient(agent.public_key);
    if (!public_key) return std::unexpected(public_key.error());
    // The exact size is needed for the copy below, which writes into a fixed array of 32 bytes.
    if (public_key->size() != 32) return fail("Agent public key must be 32 bytes for the genesis certificate");
    std::array<std::uint8_t, 32> signer{};
    std::copy(public_key->begin(), public_key->end(), signer.begin());

    GenesisCertificate cert;
    // A certificate passed in keeps its own time, nonce, parent and drive. Its signer must be this
    // agent, as the agent's private key signs it below.
    if (certificate) {
        if (certificate->signer_key != signer) return fail("Genesis certificate signer does not match the creating agent");
        cert = *certificate;
    } else {
        cert = GenesisCertificate::make(signer, created_at, fresh_nonce(), std::nullopt, value_text(builder.set, parent_prop),
                                        value_text(builder.set, drive_prop));
    }
    auto cert_bytes = cert.to_bytes();
    if (!cert_bytes) return std::unexpected(cert_bytes.error());
    const std::string genesis_text = encode_base64_url(*cert_bytes);
    auto cert_signature = sign_genesis_certificate(cert, *agent.private_key);
    if (!cert_signature) return std::unexpected(cert_signature.error());
    const std::string subject = "zorbin:" + *cert_signature;

    // Written under the store's own peer, as its later writes are: a fresh peer
    // per record would give a drive of N records N peers, and the sync state
    // lists every record's counter for every peer.
    CrdtDoc doc = new_crdt_doc();
    if (auto r = set_crdt_peer_id(doc, store.document_peer()); !r) return std::unexpected(r.error());
    // With a ready update, set and remove are not replayed into the document. The set values still
    // supply parent and drive for a certificate made above.
    if (builder.crdt_update) {
        if (auto r = apply_crdt_update(doc, *builder.crdt_update); !r) return std::unexpected(r.error());
    } else {
        for (const auto& [property, value] : builder.set) {
            if (auto r = value_to_crdt(doc, property, value); !r) return std::unexpected(r.error());
        }
        for (const auto& property : builder.remove) {
            if (auto r = remove_crdt_property(doc, property); !r) return std::unexpected(r.error());
        }
    }
    // Written after the builder's values or update, so that this certificate is the genesis value
    // that stands.
    if (auto r = value_to_crdt(doc, property_url("genesis"), Value::string(genesis_text)); !r)
        return std::unexpected(r.error());
    commit_crdt_doc(doc, agent.subject.fmt());

    Commit commit;
    commit.subject = builder.subject;
    commit.signer = agent.subject;
    commit.created_at = created_at;
    commit.loro_update = export_crdt_snapshot(doc);
    commit.destroy = builder.destroy;
    commit.is_genesis = true;

    // Every field the text covers must be set by now. Only signature and subject follow, and
    // neither is part of a genesis commit's text.
    auto serialized = serialize_deterministically_json_qv(commit, store);
    if (!serialized) return fail(fmt::format("Failed serializing commit: {}", serialized.error().message));
    auto signature = sign_message(*serialized, *agent.private_key, agent.public_key);
    if (!signature) {
        return fail(fmt::format("Failed to sign message for new did:qv commit with agent {}: {}", agent.subject.fmt(),
                                signature.error().message));
    }
    commit.signature = std::move(*signature);
    commit.subject = Subject::parse(subject);
    // The text leaves a genesis commit's subject out, so it holds for the subject set last.
    keep_signed_text(commit, std::move(*serialized), store);
    return commit;
}

}  // namespace velvary::zorbin
