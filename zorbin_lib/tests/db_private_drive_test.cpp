// The agent's private drive: derived from the key, created once, found again.
#include "velvary/zorbin/db/private_drive.hpp"

#include <set>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/genesis.hpp"

namespace velvary::zorbin::db_test {
namespace {

TEST(PrivateDrive, CreatedOnceWithItsFiveValues) {
    FileStore s;
    Agent agent = test_agent(3);
    agent.name = "Host";
    s.db->set_agent(agent);
    auto subject = db::create_private_drive(*s.db);
    ASSERT_TRUE(subject) << subject.error().message;
    // The expected subject is worked out from the private key alone, without the store.
    EXPECT_EQ(*subject, personal_drive_subject(*agent.private_key).value());
    EXPECT_EQ(db::derive_private_drive_agent(*s.db).value(), *subject);

    auto drive = s.db->get_resource(Subject::parse(*subject));
    ASSERT_TRUE(drive) << drive.error().message;
    const std::pair<std::string_view, std::string> expected[] = {
        {"isA", class_url("Drive")},
        {"name", "My drive"},
        {"write", agent.subject.fmt()},
        {"read", agent.subject.fmt()},
        {"description", "Your private drive."},
    };
    for (const auto& [name, text] : expected) {
        auto value = drive->get(property_url(name));
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(value->fmt(), text) << name;
    }

    // The whole set of properties is compared, so one too many fails the test just as a missing
    // one does.
    std::set<std::string> keys;
    for (const auto& [property, value] : drive->propvals()) keys.insert(property);
    // Besides the five: what the genesis commit and its application add; no parent, no drive, and
    // no creation time, since the drive's certificate is made at 0.
    std::set<std::string> expected_keys;
    for (std::string_view name : {"isA", "name", "write", "read", "description", "genesis", "createdBy", "lastCommit",
                                  "loroUpdate"})
        expected_keys.insert(property_url(name));
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(drive->get(property_url("createdBy"))->fmt(), agent.subject.fmt());
    // After reopening, the second call has to find the drive in the file and not in memory. It
    // returns the same subject and must leave the stored contents unchanged.
    s.reopen();
    auto before = s.everything();
    EXPECT_EQ(db::create_private_drive(*s.db).value(), *subject);
    EXPECT_EQ(differences(before, s.everything()), std::vector<std::string>{});
}

TEST(PrivateDrive, TheSameAgentFindsTheSameDriveInAnotherStore) {
    FileStore a, b;
    // The stores share nothing but the agent's key, so equal subjects can come only from deriving
    // them.
    a.db->set_agent(test_agent(9));
    b.db->set_agent(test_agent(9));
    auto first = db::create_private_drive(*a.db);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(db::create_private_drive(*b.db).value(), *first);
}

TEST(PrivateDrive, Refusals) {
    FileStore s;
    EXPECT_EQ(db::create_private_drive(*s.db).error().message,
              "No agent set. Call db.setup() or db.load_agent_from_secret() first.");

    Agent public_only = test_agent(4);
    // The agent keeps its name and public key and lacks only what the derivation starts from.
    public_only.private_key.reset();
    s.db->set_agent(public_only);
    // Taken once and used for both refusals below, so neither of them, nor setting another agent
    // in between, may change what is stored.
    auto before = s.everything();
    EXPECT_EQ(db::create_private_drive(*s.db).error().message, "Cannot derive a private drive without a private key");
    EXPECT_EQ(differences(before, s.everything()), std::vector<std::string>{});

    Agent short_key = test_agent(4);
    // 31 bytes are valid base64, so it is the length check that refuses them. The private key is
    // still present, which keeps the earlier refusal from answering first.
    short_key.public_key = encode_base64(Bytes(31, 7));
    s.db->set_agent(short_key);
    EXPECT_EQ(db::create_private_drive(*s.db).error().message, "Agent public key must be 32 bytes");
    EXPECT_EQ(differences(before, s.everything()), std::vector<std::string>{});
}

}  // namespace
}  // namespace velvary::zorbin::db_test
