/*
 * Checks the stages a received commit passes before it may change a store. check_commit_subject()
 * judges the form of the identifier, verify_commit_signature() finds the signer's key and compares
 * the signature with freshly written text, and load_commit_target() sets the commit against what
 * the store holds; validate_commit() is then run as a whole with single checks switched off. The
 * tests share helpers that make repeatable agents and sign a commit with a key of the test's
 * choice. Rights are a separate matter, looked up with check_write() in the last test.
 */
#include "velvary/zorbin/commit_validation.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/genesis.hpp"
#include "velvary/zorbin/hierarchy.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

const std::string P = "https://zorbin.example/properties/";
const std::string unauthorized = "Unauthorized. ";

// Different start values give different key pairs: 1 yields the seed bytes 1, 4, 7 up to 94, and
// 90 yields 90 up to 183. Sums above 255 would wrap in the cast, which does no harm to a seed.
Agent agent_from(std::uint8_t start) {
    Bytes seed(32);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(start + i * 3);
    return Agent::new_from_private_key(std::nullopt, encode_base64_url(seed)).value();
}

// Signs the commit as it stands, whoever its signer claims to be.
void sign_with(Commit& commit, const Agent& agent, Storelike& store) {
    // Some cases sign a commit a second time after changing it, so the earlier signature is
    // dropped first. Serialization must succeed here, because value() is taken without a check; a
    // signer that cannot be written therefore must not be passed to this helper.
    commit.signature.reset();
    commit.signature = sign_message(serialize_deterministically_json_qv(commit, store).value(), *agent.private_key,
                                    agent.public_key)
                           .value();
}

// An unsigned update that is neither genesis nor destroy. Its three update bytes are arbitrary:
// the tests built on it need an update to be present, not to hold readable properties.
Commit plain_commit(const Agent& agent, std::string subject = "http://localhost:9883/things/1") {
    Commit c;
    c.subject = Subject::parse(subject);
    c.signer = agent.subject;
    c.created_at = 1700000000000;
    c.loro_update = Bytes{1, 2, 3};
    return c;
}

// Gives well-formed base64 for any byte count, so a case can have the wrong length as its single
// fault. 64 bytes is the size of a signature and 32 that of a public key.
std::string b64_of_size(std::size_t n) { return encode_base64_url(Bytes(n, 7)); }

TEST(CommitSubjectForm, RefusesMalformedIdentifiers) {
    Agent agent = agent_from(1);
    struct Case {
        std::string subject;
        std::string error;  // empty: passes
    };
    // A bare identifier must decode to 64 bytes and an agent's to 32. The 64 bytes make 86
    // characters; "/child" adds six, and 92 characters decode to 69 bytes, which is the count
    // reported. "/ab" makes 89, one more than a multiple of four, which no base64 text can have. A
    // lone "?" with nothing after it already counts as a query.
    const Case cases[] = {
        {"http://localhost:9883/things/1", ""},
        {"zorbin://localhost/x", ""},
        {"zorbin:" + b64_of_size(64), ""},
        {"zorbin:agent:" + agent.public_key, ""},
        {"zorbin:commit:" + b64_of_size(64), ""},
        {"did:qv:" + b64_of_size(64), ""},
        {"zorbin:agent:" + b64_of_size(33), "Invalid DID: expected 32 bytes, got 33. DID subjects cannot contain a path."},
        {"zorbin:" + b64_of_size(32), "Invalid DID: expected 64 bytes, got 32. DID subjects cannot contain a path."},
        // "/" is a base64 symbol: the path becomes extra bytes, or bad padding.
        {"zorbin:" + b64_of_size(64) + "/child", "Invalid DID: expected 64 bytes, got 69. DID subjects cannot contain a path."},
        {"zorbin:" + b64_of_size(64) + "/ab", "Invalid DID: not valid base64"},
        {"zorbin:!!", "Invalid DID: not valid base64"},
        {"zorbin:prop:abc", "Invalid property ID: expected 64 lowercase hex characters"},
        {"zorbin:lens:ABC", "Invalid lens ID: expected 64 lowercase hex characters"},
        {"http://localhost:9883/things/1?x=1", "Subject URL cannot have query parameters"},
        {"http://localhost:9883/things/1?", "Subject URL cannot have query parameters"},
        {"zorbin:" + b64_of_size(64) + "?drive=x", "Subject URL cannot have query parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        // The commit is not signed, since this check looks at the identifier alone.
        auto checked = check_commit_subject(plain_commit(agent, c.subject));
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().message;
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message, c.error);
            // A malformed subject is an ordinary error, while the signature tests that follow
            // expect an unauthorized one.
            EXPECT_EQ(checked.error().error_type, ZorbinErrorType::OtherError);
        }
    }
}

TEST(CommitSignature, SignersAndRefusals) {
    MemoryStore store;
    Agent agent = agent_from(1);
    Agent other = agent_from(90);

    Commit good = plain_commit(agent);
    sign_with(good, agent, store);
    EXPECT_TRUE(verify_commit_signature(good, store));

    // The agent named by an older URL form signs with the same key.
    Commit legacy = plain_commit(agent);
    // The store is still empty here, so the key can only have come from the last segment of the
    // URL.
    legacy.signer = Subject::parse("http://localhost:9883/agents/" + agent.public_key);
    sign_with(legacy, agent, store);
    EXPECT_TRUE(verify_commit_signature(legacy, store));

    // An agent of this store, found by its publicKey.
    Resource bob("internal:/people/bob");
    // Bob's own subject holds no key. Verification has to load his resource and read the key from
    // it, and that key is the one belonging to the second agent.
    ASSERT_TRUE(bob.set(P + "publicKey", Value::string(other.public_key)));
    ASSERT_TRUE(store.add_resource_opts(bob, false, false, true));
    Commit by_bob = plain_commit(agent);
    by_bob.signer = Subject::parse("internal:/people/bob");
    // Signed with the second agent's key, because that is the one stored for Bob; the agent passed
    // to plain_commit() no longer matters once the signer is replaced.
    sign_with(by_bob, other, store);
    EXPECT_TRUE(verify_commit_signature(by_bob, store));

    struct Case {
        std::string name;
        std::function<void(Commit&)> change;
        std::string error;
    };
    const std::string hosted = " is hosted elsewhere; only did:qv:agent signers or agents known to this store can "
                               "sign commits here";
    // Where a case changes the signer and signs again, the signer is changed first, so that the
    // signature covers it and the refusal is about the signer. Cases that alter a field without
    // signing again leave the old signature in place on purpose.
    const Case cases[] = {
        {"unsigned", [](Commit& c) { c.signature.reset(); }, "No signature set"},
        {"changed after signing", [](Commit& c) { c.created_at += 1; }, "Incorrect signature for Commit."},
        {"signed by another key", [&](Commit& c) { sign_with(c, other, store); }, "Incorrect signature for Commit."},
        {"short signature", [](Commit& c) { c.signature = b64_of_size(63); }, "Ed25519 signature must be 64 bytes"},
        {"outside signer", [&](Commit& c) { c.signer = Subject::parse("http://localhost:1/people/x"); sign_with(c, agent, store); },
         "Signer http://localhost:1/people/x" + hosted},
        // "sudo:agent" names no key: it cannot even be written as a signer.
        {"forged sudo signer", [&](Commit& c) { c.signer = Subject::parse("sudo:agent"); },
         "Signer sudo:agent" + hosted},
        {"unknown local signer", [&](Commit& c) { c.signer = Subject::parse("internal:/people/nobody"); sign_with(c, agent, store); },
         "Signer internal:/people/nobody not found in store"},
        // Without a key it is no agent subject, so the store is asked for it.
        {"agent without key", [&](Commit& c) { c.signer = Subject::parse("zorbin:agent:"); },
         "Signer zorbin:agent: not found in store"},
        {"short key", [&](Commit& c) { c.signer = Subject::parse("zorbin:agent:" + b64_of_size(31)); },
         "Ed25519 public key must be 32 bytes"},
        {"key off the curve",
         [&](Commit& c) {
             // The length is right, but the bytes encode y = 2, for which the curve has no point.
             // The key thus passes the size check and fails when it is decoded.
             Bytes y(32, 0);
             y[0] = 2;
             c.signer = Subject::parse("zorbin:agent:" + encode_base64_url(y));
         },
         "Invalid public key: signature error: Cannot decompress Edwards point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Commit commit = good;
        c.change(commit);
        auto checked = verify_commit_signature(commit, store);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().error_type, ZorbinErrorType::UnauthorizedError);
        // Only the start is compared, because the message for a wrong signature goes on to quote
        // the whole serialized commit.
        EXPECT_TRUE(checked.error().message.starts_with(unauthorized + c.error)) << checked.error().message;
    }

    // The refusal quotes the text that the signature should cover.
    Commit changed = good;
    changed.created_at += 1;
    // The text quoted is that of the commit as received, with the changed time, not the text that
    // was signed. Comparing the two shows the sender where they differ.
    const std::string text = serialize_deterministically_json_qv(changed, store).value();
    EXPECT_EQ(verify_commit_signature(changed, store).error().message,
              unauthorized +
                  "Incorrect signature for Commit. This could be due to an error during signing or serialization of the "
                  "commit. Compare this to the serialized commit in the server: " +
                  text);
}

TEST(CommitSignature, GenesisSubjects) {
    MemoryStore store;
    Agent agent = agent_from(1);
    Agent other = agent_from(90);

    // Without a certificate, the identifier is the commit's own signature.
    Commit bare = plain_commit(agent, "zorbin:placeholder");
    bare.is_genesis = true;
    // Signing comes before the real subject is known. This works because genesis text leaves the
    // subject out, so replacing the placeholder afterwards does not disturb the signature.
    sign_with(bare, agent, store);
    bare.subject = Subject::parse("zorbin:" + *bare.signature);
    EXPECT_TRUE(verify_commit_signature(bare, store));
    Commit wrong_id = bare;
    // Well formed and 64 bytes long, so it is refused for not being the signature and not for its
    // shape.
    wrong_id.subject = Subject::parse("zorbin:" + b64_of_size(64));
    EXPECT_EQ(verify_commit_signature(wrong_id, store).error().message,
              unauthorized + "Invalid did:qv subject. Expected 'did:qv:" + *bare.signature + "' but got 'zorbin:" +
                  b64_of_size(64) + "'");

    // With a certificate in the update, the identifier is the certificate's signature.
    auto [certificate, subject] = GenesisCertificate::mint(agent, 5, "did:qv:parentid", "").value();
    const std::string certificate_text = encode_base64_url(certificate.to_bytes().value());
    // Certificate and subject stay the same while signer and parent vary, so a refusal shows which
    // of the two disagrees with the certificate.
    const auto genesis_commit = [&](const Agent& signer, std::string parent) {
        Resource resource(subject);
        CommitBuilder builder(resource.subject());
        builder.is_genesis = true;
        builder.set_value(P + "genesis", Value::string(certificate_text));
        builder.set_value(P + "parent", Value::zorbin_url(Subject::parse(parent)));
        return sign_at(builder, signer, store, resource).value();
    };
    // The certificate says did:qv:parentid and the commit zorbin:parentid. The prefixes are two
    // spellings of one identifier, so the parents match.
    EXPECT_TRUE(verify_commit_signature(genesis_commit(agent, "zorbin:parentid"), store));
    EXPECT_EQ(verify_commit_signature(genesis_commit(agent, "zorbin:elsewhere"), store).error().message,
              unauthorized + "Genesis certificate parent (zorbin:parentid) does not match the resource's parent "
                             "(zorbin:elsewhere)");
    // The second agent's signature is valid for its own commit; what is refused is using a
    // certificate minted by somebody else.
    EXPECT_EQ(verify_commit_signature(genesis_commit(other, "zorbin:parentid"), store).error().message,
              unauthorized + "Genesis certificate signer does not match the commit signer");

    Commit pathy = bare;
    // The signature still fits, as the subject is not part of the genesis text. The refusal comes
    // from the extra colon, which makes the subject no plain identifier.
    pathy.subject = Subject::parse("zorbin:a:b");
    EXPECT_EQ(verify_commit_signature(pathy, store).error().message,
              unauthorized + "Invalid zorbin: / did:qv: resource subject");
}

TEST(CommitTarget, LifecycleRules) {
    MemoryStore store;
    Agent agent = agent_from(1);
    Resource existing("http://localhost:9883/things/here");
    ASSERT_TRUE(existing.set(P + "name", Value::string("here")));
    ASSERT_TRUE(store.add_resource_opts(existing, false, false, true));
    CommitApplyOptions enforcing;
    CommitApplyOptions lenient;
    // Turning off rights enforcement also relaxes the rule on missing targets, as the destroy of
    // an absent resource shows.
    lenient.enforce_rights = false;

    Commit destroy_missing = plain_commit(agent, "http://localhost:9883/things/gone");
    destroy_missing.destroy = true;
    // A destroy needs no update, so taking it away leaves the missing resource as the one thing to
    // object to.
    destroy_missing.loro_update.reset();
    EXPECT_EQ(load_commit_target(destroy_missing, store, enforcing).error().message,
              "Destroy commit for http://localhost:9883/things/gone has no such resource to destroy on this node");
    auto lenient_destroy = load_commit_target(destroy_missing, store, lenient);
    ASSERT_TRUE(lenient_destroy);
    // The absent target is replaced by a new, empty resource, so a caller gets a usable target
    // instead of an error.
    EXPECT_TRUE(lenient_destroy->is_new);
    EXPECT_TRUE(lenient_destroy->stored.propvals().empty());

    Commit not_genesis = plain_commit(agent, "http://localhost:9883/things/new");
    not_genesis.is_genesis = false;
    EXPECT_EQ(load_commit_target(not_genesis, store, enforcing).error().message,
              "Commit for http://localhost:9883/things/new has is_genesis: false, but the resource does not exist yet.");
    // Unset is not the same as false: without the flag, a commit to an unknown subject counts as
    // creating it.
    not_genesis.is_genesis.reset();
    EXPECT_TRUE(load_commit_target(not_genesis, store, enforcing)->is_new);

    // A zorbin:// URL is a server's name, not a genesis-derived subject: its repeat genesis is no repeat.
    Resource on_zorbin_url("zorbin://h/x");
    ASSERT_TRUE(on_zorbin_url.set(P + "name", Value::string("x")));
    ASSERT_TRUE(store.add_resource_opts(on_zorbin_url, false, false, true));
    for (const Resource* stored : {&existing, &on_zorbin_url}) {
        const std::string subject = stored->subject().fmt();
        Commit repeated = plain_commit(agent, subject);
        repeated.is_genesis = true;
        auto refused = load_commit_target(repeated, store, enforcing);
        ASSERT_FALSE(refused) << subject;
        EXPECT_EQ(refused.error().message,
                  "Commit for " + subject + " has is_genesis: true, but the resource already exists.");
    }
    // With the genesis flag unset, a commit to an existing resource is an update, and the stored
    // state is handed back for it to build on.
    Commit again = plain_commit(agent, existing.subject().fmt());
    auto loaded = load_commit_target(again, store, enforcing);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->is_new);
    EXPECT_EQ(loaded->stored.get(P + "name")->fmt(), "here");

    Commit no_update = plain_commit(agent, existing.subject().fmt());
    no_update.loro_update.reset();
    EXPECT_EQ(load_commit_target(no_update, store, enforcing).error().message,
              "Commit for http://localhost:9883/things/here has no `loroUpdate` and is not a destroy. Quilt is required "
              "for all state-changing commits — legacy `set` / `push` / `remove` maps are not applied. Please upgrade "
              "the client to send Quilt updates.");

    // An agent known only by reference has not been created yet.
    auto reference = agent.to_resource().value();
    ASSERT_TRUE(store.add_resource_opts(reference, false, false, true));
    Commit agent_genesis = plain_commit(agent, agent.subject.fmt());
    agent_genesis.is_genesis = true;
    // A resource with this subject is in the store, yet the genesis is not refused as a repeat,
    // unlike for the two resources above.
    EXPECT_TRUE(load_commit_target(agent_genesis, store, enforcing)->is_new);
}

TEST(CommitValidate, SignedCommitTravelsAndValidates) {
    MemoryStore store;
    Agent agent = agent_from(1);
    Resource resource("http://localhost:9883/things/travel");
    CommitBuilder builder(resource.subject());
    builder.is_genesis = true;
    builder.set_value(P + "name", Value::string("travelling"));
    std::int64_t now = 1700000005000;
    // The lambda holds now by reference, so changing the variable later moves the clock used for
    // validation without making a new one.
    const MillisClock clock = [&] { return now; };
    Commit commit = sign_at(builder, agent, store, resource, clock).value();
    // Going through the wire text gives validation what a receiver would have: fields parsed from
    // JSON, from which the signed text must be written again.
    Commit received = parse_commit_json_qv(commit_to_json_qv_text(commit, store).value()).value();

    CommitApplyOptions options;
    auto validated = validate_commit(received, store, options, clock);
    ASSERT_TRUE(validated) << validated.error().message;
    EXPECT_TRUE(validated->is_new);

    // Signed more than ten seconds ahead of the receiver's clock.
    now -= 10'001;
    // The clock now stands 10,001 ms before created_at, one millisecond past the limit.
    EXPECT_FALSE(validate_commit(received, store, options, clock));
    options.check_timestamp = false;
    // Clock and commit are the same as in the refusal just before, so the time was its only cause.
    EXPECT_TRUE(validate_commit(received, store, options, clock));

    // Tampering is caught only when signatures are checked.
    received.created_at += 1;
    EXPECT_EQ(validate_commit(received, store, options, clock).error().error_type, ZorbinErrorType::UnauthorizedError);
    options.check_signature = false;
    EXPECT_TRUE(validate_commit(received, store, options, clock));
}

TEST(CommitValidate, ForgedSudoSignerHoldsNoRights) {
    MemoryStore store;
    Resource target("internal:/guarded");
    ASSERT_TRUE(store.add_resource_opts(target, false, false, true));
    Commit forged;
    forged.subject = target.subject();
    forged.signer = Subject::parse("sudo:agent");
    forged.created_at = 1700000000000;
    // The update is put together by hand, because sign_at() would have to serialize the signer,
    // and "sudo:agent" cannot be written as one.
    CrdtDoc doc = new_crdt_doc();
    ASSERT_TRUE(value_to_crdt(doc, P + "name", Value::string("mine now")));
    commit_crdt_doc(doc, "c-1-abcdef");
    forged.loro_update = export_crdt_snapshot(doc);
    // Of the right length but made from no key, so it is well formed and proves nothing.
    forged.signature = encode_base64_url(Bytes(64, 1));

    CommitApplyOptions options;
    // The creation time is a fixed one and no clock is passed in, so the time check is switched
    // off to leave the signer as the matter under test.
    options.check_timestamp = false;
    auto checked = validate_commit(forged, store, options);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error_type, ZorbinErrorType::UnauthorizedError);

    // Without signature checks the commit gets through validation, but its
    // signer's text is only a name: the rights walk refuses it.
    options.check_signature = false;
    ASSERT_TRUE(validate_commit(forged, store, options));
    // from_text() makes an agent that is merely called "sudo:agent", and it is searched for in the
    // write rights like any other name. ForAgent::sudo() is a different value, and the last line
    // shows it passing on the same resource.
    auto rights = check_write(store, target, ForAgent::from_text(forged.signer.fmt()));
    ASSERT_FALSE(rights);
    EXPECT_EQ(rights.error().message, "Unauthorized. No https://zorbin.example/properties/write right has been found for "
                                      "sudo:agent in this resource or its parents");
    EXPECT_TRUE(check_write(store, target, ForAgent::sudo()));
}

}  // namespace
}  // namespace velvary::zorbin
