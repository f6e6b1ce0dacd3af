// Genesis commits of resources whose subject comes from their certificate.
#include "velvary/zorbin/commit_apply_genesis.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

constexpr std::int64_t now_ms = 1'700'000'000'000;
std::int64_t fixed_now() { return now_ms; }

// The store holds two possible parents, one naming a drive and one without. Tests build a genesis
// commit through create, then unpack its update bytes with doc_values and its certificate with
// cert_of to see what was written.
class GenesisCommitTest : public ::testing::Test {
protected:
    void SetUp() override {
        agent = Agent::generate("creator");
        ASSERT_TRUE(store.add_resource_opts(Resource::from_propvals(Subject::parse("zorbin:with-drive"),
                                                                    {{drive, Value::zorbin_url(Subject::parse("zorbin:drive-d"))}}),
                                            false, false, true));
        ASSERT_TRUE(store.add_resource_opts(Resource::from_propvals(Subject::parse("zorbin:no-drive"), {}), false, false,
                                            true));
    }
    // The builder is taken by value, so a test can pass the same one again after changing it.
    Result<Commit> create(CommitBuilder b, const std::optional<GenesisCertificate>& cert = std::nullopt) {
        return create_genesis_commit(std::move(b), cert, agent, store, fixed_now);
    }
    static CommitBuilder with_parent(std::string parent) {
        CommitBuilder b;
        b.set_value(property_url("parent"), Value::zorbin_url(Subject::parse(parent)));
        return b;
    }
    // The commit must carry update bytes: the optional is dereferenced unchecked, and bytes that
    // don't decode end the test through value().
    static PropVals doc_values(const Commit& c) { return propvals_from_crdt_bytes(*c.loro_update).value(); }
    static GenesisCertificate cert_of(const Commit& c) {
        auto values = doc_values(c);
        // The certificate travels as base64 text in the genesis property of the document, so it is
        // decoded to bytes before it is parsed.
        auto bytes = decode_base64_lenient(values.at(property_url("genesis")).fmt()).value();
        return GenesisCertificate::from_bytes(bytes).value();
    }

    // This is the URL of the drive property, used as a key, and not the subject of a drive.
    const std::string drive = property_url("drive");
    MemoryStore store;
    Agent agent;
};

TEST_F(GenesisCommitTest, DriveFromTheParent) {
    auto c = create(with_parent("zorbin:with-drive"));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(cert_of(*c).drive, "zorbin:drive-d");
    EXPECT_EQ(cert_of(*c).parent, "zorbin:with-drive");
    // The inherited drive is written into the document as well as into the certificate.
    EXPECT_EQ(doc_values(*c).at(drive).fmt(), "zorbin:drive-d");

    auto own = create(with_parent("zorbin:no-drive"));
    ASSERT_TRUE(own);
    // A stored parent that names no drive is itself taken as the drive.
    EXPECT_EQ(cert_of(*own).drive, "zorbin:no-drive");

    // A parent that is not stored does not stop the creation. The certificate's drive stays empty
    // and no drive property is added.
    auto missing = create(with_parent("did:qv:missing"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(cert_of(*missing).drive, "");
    EXPECT_EQ(cert_of(*missing).parent, "zorbin:missing") << "did:qv: is written in the zorbin: form";
    EXPECT_FALSE(doc_values(*missing).contains(drive));

    auto both = with_parent("zorbin:with-drive");
    both.set_value(drive, Value::zorbin_url(Subject::parse("zorbin:mine")));
    auto kept = create(both);
    ASSERT_TRUE(kept);
    // A drive set on the builder wins over the parent's zorbin:drive-d.
    EXPECT_EQ(cert_of(*kept).drive, "zorbin:mine");
}

TEST_F(GenesisCommitTest, CommitFields) {
    CommitBuilder b;
    b.set_value(property_url("name"), Value::string("n"));
    // Removals are applied after the set values, so a property in both ends up absent.
    b.remove.insert(property_url("name"));
    auto c = create(b);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->signer, agent.subject);
    EXPECT_EQ(c->created_at, now_ms);
    EXPECT_EQ(c->is_genesis, true);
    EXPECT_FALSE(c->previous_commit);
    CrdtDoc doc = new_crdt_doc();
    ASSERT_TRUE(apply_crdt_update(doc, *c->loro_update));
    auto stored = read_crdt_properties(doc);
    ASSERT_EQ(stored.size(), 1u) << "set, then removed: only the certificate stays";
    EXPECT_TRUE(stored.contains(property_url("genesis")));

    const std::string& s = c->subject.fmt();
    ASSERT_TRUE(s.starts_with("zorbin:"));
    // The prefix takes 7 characters. The signature takes 86, the length of 64 bytes in unpadded
    // base64 (512 bits at 6 per character, rounded up).
    EXPECT_EQ(s.size(), 7u + 86u);
    // The subject is the creator's signature over the certificate. Signing again must give the
    // same text, or a subject could not be checked against its certificate this way.
    EXPECT_EQ(s, "zorbin:" + sign_genesis_certificate(cert_of(*c), *agent.private_key).value());
    auto cert = cert_of(*c);
    EXPECT_EQ(cert.created_at, now_ms);
    EXPECT_EQ(cert.parent, "");
    EXPECT_EQ(cert.drive, "");

    // The signed text leaves the subject out, so it reads the same under the final subject.
    auto text = serialize_deterministically_json_qv(*c, store);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(verify_message(*text, *c->signature, agent.public_key));
    Commit other = *c;
    // One millisecond is enough to change the signed text, which shows that the creation time is
    // covered.
    other.created_at += 1;
    EXPECT_FALSE(verify_message(serialize_deterministically_json_qv(other, store).value(), *c->signature,
                                agent.public_key));
}

TEST_F(GenesisCommitTest, CertificatesAndSubjects) {
    // Both commits share agent, time and an empty builder, so only the certificate's nonce can
    // make their subjects differ.
    auto first = create(CommitBuilder{});
    auto second = create(CommitBuilder{});
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->subject, second->subject) << "a fresh nonce each time";

    auto cert = cert_of(*first);
    auto again = create(CommitBuilder{}, cert);
    // This builder names a parent, but the certificate made without one is not rebuilt from it, so
    // the subject stays the same.
    auto once_more = create(with_parent("zorbin:with-drive"), cert);
    ASSERT_TRUE(again && once_more);
    EXPECT_EQ(again->subject, first->subject);
    EXPECT_EQ(once_more->subject, first->subject) << "a passed-in certificate is used as it is";

    auto other = Agent::generate(std::nullopt);
    // The certificate names its signer, so another agent cannot use it to create the resource.
    auto foreign = create_genesis_commit(CommitBuilder{}, cert, other, store, fixed_now);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message, "Genesis certificate signer does not match the creating agent");

    Agent public_only = agent;
    public_only.private_key.reset();
    EXPECT_EQ(create_genesis_commit(CommitBuilder{}, std::nullopt, public_only, store, fixed_now).error().message,
              "No private key in agent");
    Agent short_key = agent;
    // The text decodes to 3 bytes instead of 32. The private key is still present, so the error is
    // about the public key alone.
    short_key.public_key = "AAAA";
    EXPECT_EQ(create_genesis_commit(CommitBuilder{}, std::nullopt, short_key, store, fixed_now).error().message,
              "Agent public key must be 32 bytes for the genesis certificate");
}

TEST_F(GenesisCommitTest, UpdateBytesWinOverTheMap) {
    CrdtDoc source = new_crdt_doc();
    ASSERT_TRUE(value_to_crdt(source, property_url("description"), Value::string("from update")));
    // The pending change is committed to the document before the snapshot is exported.
    commit_crdt_doc(source, "x");
    CommitBuilder b;
    b.set_value(property_url("name"), Value::string("from map"));
    // With update bytes set, the name in the builder's map is ignored rather than merged.
    b.set_crdt_update(export_crdt_snapshot(source));
    auto c = create(b);
    ASSERT_TRUE(c);
    auto values = doc_values(*c);
    EXPECT_EQ(values.at(property_url("description")).fmt(), "from update");
    EXPECT_FALSE(values.contains(property_url("name")));

    // Bytes that are not a valid update make the creation fail. There is no fallback to the map,
    // which still holds the name.
    b.set_crdt_update(Bytes{9, 9, 9});
    EXPECT_FALSE(create(b));
}

}  // namespace
}  // namespace velvary::zorbin
