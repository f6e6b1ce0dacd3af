/*
 * Pins down the exact text a commit's signature covers, and checks the ways a commit is built,
 * signed, sent and read back. Changes gathered in a CommitBuilder go through sign_at(), which
 * packs them into an update, serializes the commit and signs that text. The signature holds for
 * those exact bytes, so member order, left-out members and number formats are compared literally,
 * and a commit parsed from JSON must serialize to the same text again. The later tests cover what
 * signing and parsing refuse, with the full error message or its beginning.
 */
#include "velvary/zorbin/commit.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "nacl_verify.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/commit_validation.hpp"
#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/resources.hpp"

namespace velvary::zorbin {
namespace {

const std::string P = "https://zorbin.example/properties/";

// The seed bytes run 1, 8, 15 up to 218, so the key pair is the same in every run and a failure
// can be reproduced.
Agent fixed_agent() {
    Bytes seed(32);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return Agent::new_from_private_key("fixed", encode_base64_url(seed)).value();
}

// Sets the fields a destroy needs and leaves the signature, update and genesis flag unset. Tests
// of other kinds of commit start from this one and reset what does not fit.
Commit destroy_commit(const Agent& agent) {
    Commit c;
    c.subject = Subject::parse("http://localhost:9883/things/1");
    c.signer = agent.subject;
    c.created_at = 1700000000123;
    c.destroy = true;
    c.previous_commit = "zorbin:commit:earlier";
    return c;
}

TEST(CommitSignedText, DestroyCommitMemberByMember) {
    MemoryStore store;
    Agent agent = fixed_agent();
    const std::string text = serialize_deterministically_json_qv(destroy_commit(agent), store).value();
    // Members stand in alphabetical order of their property URLs with no spaces between them. A
    // change of order or spacing here would make signatures over the earlier text fail.
    const std::string expected = "{\"" + P + "createdAt\":1700000000123," +  //
                                 "\"" + P + "destroy\":true," +                //
                                 "\"" + P + "isA\":[\"https://zorbin.example/classes/Commit\"]," +
                                 "\"" + P + "previousCommit\":\"zorbin:commit:earlier\"," +
                                 "\"" + P + "signer\":\"zorbin:agent:" + agent.public_key + "\"," +
                                 "\"" + P + "subject\":\"http://localhost:9883/things/1\"}";
    EXPECT_EQ(text, expected);

    // The signature is not part of what it signs; destroy false is never written.
    Commit signed_one = destroy_commit(agent);
    signed_one.signature = "sig";
    EXPECT_EQ(serialize_deterministically_json_qv(signed_one, store).value(), text);
    Commit kept = destroy_commit(agent);
    kept.destroy = false;
    Commit absent = destroy_commit(agent);
    absent.destroy.reset();
    EXPECT_EQ(serialize_deterministically_json_qv(kept, store).value(),
              serialize_deterministically_json_qv(absent, store).value());
    EXPECT_EQ(serialize_deterministically_json_qv(kept, store)->find("destroy"), std::string::npos);
}

TEST(CommitSignedText, OptionalMembers) {
    MemoryStore store;
    Agent agent = fixed_agent();
    Commit c = destroy_commit(agent);
    c.destroy.reset();
    c.previous_commit.reset();
    // Negative times are legal and are written as a plain signed integer, unlike in envelope keys,
    // where they are filed as zero.
    c.created_at = -5;
    // These bytes show which base64 alphabet is used: fb ff 01 splits into the six-bit values 62,
    // 63, 60 and 1, which gives "+/8B" in the standard alphabet, while the URL alphabet would give
    // "-_8B".
    c.loro_update = Bytes{0xfb, 0xff, 0x01};
    // Unlike destroy, a genesis flag of false is written out; it is left out only when it is
    // unset. The two states therefore sign different texts.
    c.is_genesis = false;
    const std::string text = serialize_deterministically_json_qv(c, store).value();
    EXPECT_NE(text.find("\"" + P + "createdAt\":-5,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + P + "isGenesis\":false,\"" + P + "loroUpdate\":\"+/8B\","), std::string::npos) << text;

    // An update that is present but empty is left out of the text just like an absent one.
    c.loro_update = Bytes{};
    EXPECT_EQ(serialize_deterministically_json_qv(c, store)->find("loroUpdate"), std::string::npos);
    c.is_genesis.reset();
    EXPECT_EQ(serialize_deterministically_json_qv(c, store)->find("isGenesis"), std::string::npos);
}

TEST(CommitSignedText, GenesisLeavesOutItsSubject) {
    MemoryStore store;
    Agent agent = fixed_agent();
    Commit a = destroy_commit(agent);
    a.destroy.reset();
    a.previous_commit.reset();
    a.is_genesis = true;
    Commit b = a;
    // A subject can be derived from the signature itself, and then it cannot be known before the
    // text is signed. Genesis text therefore omits it, and two genesis commits that differ only in
    // subject sign the same bytes.
    b.subject = Subject::parse("zorbin:somethingelse");
    const std::string text = serialize_deterministically_json_qv(a, store).value();
    EXPECT_EQ(text, serialize_deterministically_json_qv(b, store).value());
    EXPECT_EQ(text.find(P + "subject"), std::string::npos);
    EXPECT_NE(text.find("\"" + P + "isGenesis\":true"), std::string::npos);

    // The contradiction is refused while serializing, so signing such a commit fails as well.
    a.previous_commit = "zorbin:commit:x";
    EXPECT_EQ(serialize_deterministically_json_qv(a, store).error().message,
              "Commit has is_genesis=true but also has a previous_commit (zorbin:commit:x). A genesis commit cannot "
              "have a predecessor.");
}

TEST(CommitResource, SubjectsAndMembers) {
    MemoryStore store;
    Agent agent = fixed_agent();
    Commit c = destroy_commit(agent);
    auto unsigned_form = into_resource(c, store).value();
    // With no signature to name it, the resource gets a subject under internal:/commitsUnsigned/.
    // Once a signature is set, the subject is built from that.
    EXPECT_TRUE(unsigned_form.subject().fmt().starts_with("internal:/commitsUnsigned/")) << unsigned_form.subject().fmt();
    c.signature = "abc";
    auto signed_form = into_resource(c, store).value();
    EXPECT_EQ(signed_form.subject().fmt(), "zorbin:commit:abc");
    EXPECT_EQ(signed_form.get(P + "signature")->fmt(), "abc");
    // The kinds matter as much as the values: the time must come out as a timestamp and the
    // subject as a link, not as a bare integer and string.
    EXPECT_EQ(signed_form.get(P + "createdAt")->kind(), Value::Kind::Timestamp);
    EXPECT_EQ(signed_form.get(P + "subject")->kind(), Value::Kind::ZorbinUrl);
    EXPECT_EQ(signed_form.get_classes(), std::vector<std::string>{"https://zorbin.example/classes/Commit"});
    EXPECT_TRUE(signed_form.is_commit());
    // The resource form reads back as the same commit.
    Commit back = commit_from_resource(signed_form).value();
    EXPECT_EQ(back.subject.fmt(), c.subject.fmt());
    EXPECT_EQ(back.signature, c.signature);
    EXPECT_EQ(back.destroy, std::optional<bool>(true));
    EXPECT_EQ(back.previous_commit, c.previous_commit);
}

TEST(CommitSigning, SignsVerifiesAndRoundTrips) {
    MemoryStore store;
    Agent agent = fixed_agent();
    Resource resource("http://localhost:9883/things/2");
    CommitBuilder builder(resource.subject());
    builder.set_value(P + "name", Value::string("first"));
    builder.set_value(P + "description", Value::string("two"));
    // This property was never set, so its removal has nothing to take away; the update read back
    // further down must simply not contain it.
    builder.remove.insert(P + "shortname");
    builder.is_genesis = true;
    // The clock is passed in, so created_at can be compared with an exact value instead of a range
    // around the present.
    Commit commit = sign_at(builder, agent, store, resource, [] { return std::int64_t{1700000001000}; }).value();
    EXPECT_EQ(commit.created_at, 1700000001000);
    EXPECT_EQ(commit.is_genesis, std::optional<bool>(true));
    ASSERT_TRUE(commit.signature);
    // An Ed25519 signature is 64 bytes, or 512 bits. At six bits a character that takes 86
    // characters when no padding is added.
    EXPECT_EQ(commit.signature->size(), 86u);
    ASSERT_TRUE(commit.loro_update);
    // The update is opaque bytes to the commit, so the properties are read back out of it to show
    // that both values set on the builder were packed in.
    auto intent = read_update_intent(*commit.loro_update).value();
    EXPECT_EQ(intent.at(P + "name").fmt(), "first");
    EXPECT_EQ(intent.at(P + "description").fmt(), "two");
    EXPECT_FALSE(intent.contains(P + "shortname"));

    const std::string text = serialize_deterministically_json_qv(commit, store).value();
    EXPECT_TRUE(verify_message(text, *commit.signature, agent.public_key));
    // One trailing space is enough to break the signature, since the bytes are compared and not
    // the JSON they mean.
    EXPECT_FALSE(verify_message(text + " ", *commit.signature, agent.public_key));
    if (testing::nacl_available()) {
        // A second implementation checks the same text and key, so a mistake shared by this
        // library's signing and verifying would still show. 0 means accepted and 1 refused.
        EXPECT_EQ(testing::nacl_verify(text, *commit.signature, agent.public_key), 0);
        EXPECT_EQ(testing::nacl_verify(text + "x", *commit.signature, agent.public_key), 1);
    } else {
        // ADD_FAILURE marks the test as failed but does not leave it, so the round trip below
        // still runs without the Python library.
        ADD_FAILURE() << "PyNaCl (python3-nacl) is missing: the independent check did not run";
    }

    // Sent and read back, it signs the same text.
    const std::string wire = commit_to_json_qv_text(commit, store).value();
    Commit back = parse_commit_json_qv(wire).value();
    EXPECT_EQ(back.subject.fmt(), commit.subject.fmt());
    EXPECT_EQ(back.signer.fmt(), commit.signer.fmt());
    EXPECT_EQ(back.created_at, commit.created_at);
    EXPECT_EQ(back.is_genesis, commit.is_genesis);
    EXPECT_EQ(back.loro_update, commit.loro_update);
    EXPECT_EQ(back.signature, commit.signature);
    // Equal fields are not enough: the receiver verifies against text it writes itself, so the
    // parsed commit must serialize to the very same bytes.
    EXPECT_EQ(serialize_deterministically_json_qv(back, store).value(), text);
}

// The text kept at signing saves writing it again at the check, but must
// never vouch for a commit whose fields changed after it was signed.
TEST(CommitSigning, KeptTextHoldsOnlyForTheFieldsSigned) {
    MemoryStore store;
    Agent agent = fixed_agent();
    Resource resource("http://localhost:9883/things/4");
    CommitBuilder builder(resource.subject());
    builder.set_value(P + "name", Value::string("kept"));
    const Commit commit = sign_at(builder, agent, store, resource).value();
    ASSERT_TRUE(commit.signed_form);
    // signed_text() may answer from the kept form, but the answer has to equal what a fresh
    // serialization gives.
    EXPECT_EQ(signed_text(commit, store).value(), serialize_deterministically_json_qv(commit, store).value());
    EXPECT_TRUE(verify_commit_signature(commit, store));

    struct Case {
        const char* change;
        std::function<void(Commit&)> apply;
    };
    // Every case alters one field that is part of the signed text. The loro_update case
    // dereferences the optional, which is filled because the builder set a name.
    const Case cases[] = {
        {"created_at", [](Commit& c) { c.created_at += 1; }},
        {"destroy", [](Commit& c) { c.destroy = true; }},
        {"previous_commit", [](Commit& c) { c.previous_commit = "zorbin:commit:other"; }},
        {"is_genesis", [](Commit& c) { c.is_genesis = true; }},
        {"loro_update", [](Commit& c) { c.loro_update->push_back(0); }},
        {"subject", [](Commit& c) { c.subject = Subject::parse("http://localhost:9883/things/5"); }},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.change);
        // Starting from the signed commit again keeps the cases apart, so a refusal can be put
        // down to the one field changed.
        Commit changed = commit;
        test_case.apply(changed);
        // The text must follow the changed fields, and for that reason the old signature no longer
        // fits it. Were the kept text returned here, the verification on the next line would
        // wrongly succeed.
        EXPECT_EQ(signed_text(changed, store).value(), serialize_deterministically_json_qv(changed, store).value());
        EXPECT_FALSE(verify_commit_signature(changed, store));
    }
}

// A property removed and then set again before the save is set, not removed:
// the last change made is the one the commit carries.
TEST(CommitSigning, ASetAfterARemovalWins) {
    MemoryStore store;
    Agent agent = fixed_agent();
    // set() and push() are separate ways of writing a property, and either one has to cancel a
    // removal that is still pending.
    for (bool by_push : {false, true}) {
        SCOPED_TRACE(by_push ? "push" : "set");
        Resource resource("http://localhost:9883/things/6");
        const std::string property = P + (by_push ? "items" : "name");
        // The old value is put in place first, so that the removal has something to act on.
        ASSERT_TRUE(resource.set(property, Value::string("old")));
        ASSERT_TRUE(resource.ensure_materialized());
        ASSERT_TRUE(resource.remove_propval(property));
        if (by_push) {
            ASSERT_TRUE(resource.push(property, Subject::parse("https://h.example/x"), false));
        } else {
            ASSERT_TRUE(resource.set(property, Value::string("new")));
        }
        // A property left in this set would be taken out again at signing, after the new value had
        // been written.
        EXPECT_FALSE(resource.commit_builder().remove.contains(property));
        const Commit commit = sign_at(resource.commit_builder(), agent, store, resource).value();
        ASSERT_TRUE(commit.loro_update);
        auto doc = import_crdt_snapshot(*commit.loro_update);
        ASSERT_TRUE(doc) << doc.error().message;
        // Looking into the signed update catches a loss that happens during signing, which the
        // check on the builder above cannot see.
        EXPECT_TRUE(read_crdt_properties(*doc).contains(property)) << "the commit dropped the value set last";
    }
}

TEST(CommitSigning, UpdateOnlyAndRefusals) {
    MemoryStore store;
    Agent agent = fixed_agent();
    Resource resource("http://localhost:9883/things/3");
    CommitBuilder only_bytes(resource.subject());
    // Bytes given this way are carried into the commit unchanged. They are not unpacked or
    // rebuilt, so even three arbitrary bytes can be signed.
    only_bytes.set_crdt_update(Bytes{1, 2, 3});
    Commit c = sign_at(only_bytes, agent, store, resource).value();
    EXPECT_EQ(c.loro_update, (Bytes{1, 2, 3}));
    // is_genesis is an optional, so this checks that the flag is unset, not that it holds false.
    EXPECT_FALSE(c.is_genesis);

    CommitBuilder nothing(resource.subject());
    // A builder without changes still signs; the commit then has no update at all rather than an
    // empty one.
    EXPECT_FALSE(sign_at(nothing, agent, store, resource)->loro_update);

    Agent no_key = agent;
    no_key.private_key.reset();
    EXPECT_EQ(sign_at(nothing, no_key, store, resource).error().message, "No private key in agent");

    Agent mismatched = agent;
    // The private key stays that of the fixed agent while the public key comes from a fresh one.
    // Signing notices that the two do not belong together instead of producing a signature nobody
    // could verify.
    mismatched.public_key = Agent::generate(std::nullopt).public_key;
    auto refused = sign_at(nothing, mismatched, store, resource);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Failed to sign message for resource http://localhost:9883/things/3 "
                                                    "with agent zorbin:agent:"))
        << refused.error().message;

    CommitBuilder bad_genesis(resource.subject());
    bad_genesis.is_genesis = true;
    bad_genesis.previous_commit = "zorbin:commit:p";
    // Signing passes the serializer's refusal on with a prefix of its own, so the cause can still
    // be read in the message.
    EXPECT_TRUE(sign_at(bad_genesis, agent, store, resource).error().message.starts_with(
        "Failed serializing commit: Commit has is_genesis=true"));
}

TEST(CommitJson, RefusesMalformedMembers) {
    // Subject and signer without the braces and without createdAt, so that a case can add its own
    // members and close the object itself.
    const std::string base = "\"" + P + "subject\":\"http://localhost/a\",\"" + P + "signer\":\"zorbin:agent:k\"";
    struct Case {
        std::string text;
        std::string error;
    };
    // Every text has one fault, and the message names the member at fault. 18446744073709551615 is
    // the largest unsigned 64-bit number and does not fit the signed created_at; 1.5 is a number
    // but no whole one. The "plain form" cases are URLs that parse but would be written back as
    // different text, which would change what the signature covers.
    const Case cases[] = {
        {"[]", "A commit must be a JSON object"},
        {"{" + base + "}", "Commit has no " + P + "createdAt"},
        {"{\"" + P + "signer\":\"s\",\"" + P + "createdAt\":1}", "Commit has no " + P + "subject"},
        {"{\"" + P + "subject\":\"htty://localhost/a\",\"" + P + "signer\":\"zorbin:agent:k\",\"" + P + "createdAt\":1}",
         "Commit member " + P + "subject must be a subject URL"},
        // Read as a path of this store, it would be written back differently.
        {"{\"" + P + "subject\":\"http://localhost:9883.ith/gs/1\",\"" + P + "signer\":\"zorbin:agent:k\",\"" + P +
             "createdAt\":1}",
         "Commit member " + P + "subject must be a subject URL in its plain form"},
        // A path whose first segment holds ":/" reads back as a drive sub-host.
        {"{\"" + P + "createdAt\":1,\"" + P + "previousCommit\":\"/m:/r\",\"" + P + "signer\":\"zorbin:\",\"" + P +
             "subject\":\"http://o/\"}",
         "Commit member " + P + "previousCommit must be a subject URL in its plain form"},
        {"{" + base + ",\"" + P + "createdAt\":1,\"" + P + "previousCommit\":\"internal:/m:/r\"}",
         "Commit member " + P + "previousCommit must be a subject URL in its plain form"},
        {"{" + base + ",\"" + P + "createdAt\":1,\"" + P + "previousCommit\":\"htty://localhost/a\"}",
         "Commit member " + P + "previousCommit must be a subject URL"},
        {"{" + base + ",\"" + P + "createdAt\":1.5}", "Commit member " + P + "createdAt must be an integer of milliseconds"},
        {"{" + base + ",\"" + P + "createdAt\":18446744073709551615}",
         "Commit member " + P + "createdAt must be an integer of milliseconds"},
        {"{" + base + ",\"" + P + "createdAt\":1,\"" + P + "destroy\":\"yes\"}",
         "Commit member " + P + "destroy must be true or false"},
        {"{" + base + ",\"" + P + "createdAt\":1,\"" + P + "loroUpdate\":\"%%\"}",
         "Commit member " + P + "loroUpdate must be base64 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_commit_json_qv(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.error);
    }
    // The integer rule does not exclude negative times: -3 is read as it stands.
    EXPECT_EQ(parse_commit_json_qv("{" + base + ",\"" + P + "createdAt\":-3}")->created_at, -3);
}

}  // namespace
}  // namespace velvary::zorbin
