// Chat-log pages written into a store file, and old messages removed with the commits that made them.
#include "velvary/zorbin/db/chat_log_pages.hpp"

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/chat_log_checks.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_envelopes.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/removal.hpp"

namespace velvary::zorbin {
namespace {

using db::ChatLogEntry;
using db_test::FileStore;

// Absent optional fields leave their keys out of the map, while a creation time of 0 is a real
// value and is written.
TEST(ChatLogPages, EntryMapKeys) {
    ChatLogEntry plain{.author = "zorbin:agent:x", .text = "hi", .created_at = 0};
    EXPECT_EQ(db::chat_log_entry_map(plain),
              (crdt::CrdtMap{{"a", "zorbin:agent:x"}, {"t", "hi"}, {"c", std::int64_t{0}}}));

    // `extra` also carries a `t`, which would overwrite the message text; the entry's own field
    // wins and the unrelated `role` is carried over, giving seven keys.
    ChatLogEntry full{.edited_at = 9, .kind = crdt::CrdtValue("follow"), .author = "a", .text = "real",
                      .reply = "page#1-00", .created_at = 5, .extra = {{"t", "extra text"}, {"role", "user"}}};
    EXPECT_EQ(db::chat_log_entry_map(full),
              (crdt::CrdtMap{{"a", "a"}, {"t", "real"}, {"c", std::int64_t{5}}, {"r", "page#1-00"},
                             {"e", std::int64_t{9}}, {"k", "follow"}, {"role", "user"}}));
}

// Gives each test a store with a local address, a signing agent set on the Db, and the chat that
// pages name as their parent.
class ChatLogPageStore : public ::testing::Test {
protected:
    void SetUp() override {
        signer = db_test::test_agent(3);
        s.db->set_agent(signer);
        Resource chat_resource(chat);
        ASSERT_TRUE(s.db->add_resource_opts(chat_resource, false, false, true));
    }
    // Minting comes first because it settles the page's subject: the certificate goes into the
    // write and the subject is returned, so a test can read the page back. A failed write is
    // reported here, and the subject is returned all the same.
    std::string page(std::optional<std::string> about, std::vector<std::pair<std::string, ChatLogEntry>> entries) {
        auto minted = GenesisCertificate::mint(signer, 1000, chat, chat).value();
        auto written = db::write_chat_log_page(*s.db, chat, about, entries, signer, minted.first);
        EXPECT_TRUE(written) << written.error().message;
        return minted.second;
    }
    FileStore s{std::string("https://home.example")};
    Agent signer;
    const std::string chat = "https://home.example/chat";
};

TEST_F(ChatLogPageStore, PageHoldsItsEntriesUnderTheChat) {
    // The first part of each key repeats the entry's creation time, 5 and 6 here.
    const std::string subject = page(std::nullopt, {{"5-0000abcd", ChatLogEntry{.author = "me", .text = "hello", .created_at = 5}},
                                                    {"6-0000abce", ChatLogEntry{.author = "you", .text = "yo", .created_at = 6}}});
    Resource stored = s.db->get_resource(Subject::parse(subject)).value();
    EXPECT_TRUE(is_chat_log(stored));
    EXPECT_EQ(stored.get(property_url("parent"))->fmt(), chat);
    // A page without a topic has no `about` property at all, rather than an empty one.
    EXPECT_FALSE(stored.find(property_url("about")));
    // Entries are read from the CRDT document, so it has to be materialized before crdt_doc() is
    // dereferenced.
    ASSERT_TRUE(stored.ensure_materialized());
    auto entries = read_crdt_entries(*stored.crdt_doc());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("5-0000abcd"), crdt::CrdtValue(crdt::CrdtMap{{"a", "me"}, {"t", "hello"}, {"c", std::int64_t{5}}}));

    const std::string topic = "https://home.example/topic";
    const std::string with_topic = page(topic, {{"7-00000000", ChatLogEntry{.author = "me", .text = "t", .created_at = 7}}});
    Resource topical = s.db->get_resource(Subject::parse(with_topic)).value();
    // Asserted first because the next line dereferences the property.
    ASSERT_TRUE(topical.find(property_url("about")));
    EXPECT_EQ(topical.get(property_url("about"))->fmt(), topic);
}

TEST_F(ChatLogPageStore, RemovingAMessageTakesOnlyItsOwnCommits) {
    // A message made by a signed commit, then changed once.
    Resource message("https://home.example/m1");
    ASSERT_TRUE(message.set(property_url("description"), Value::markdown("old")));
    ASSERT_TRUE(message.set(property_url("write"), subjects_from_strings({signer.subject.fmt()})));
    // Signing takes its time from the store's test clock, so the commit does not depend on when
    // the test runs.
    MillisClock clock = [this] { return s.now; };
    auto first = sign_at(message.commit_builder(), signer, *s.db, message, clock).value();
    auto made = message.save(*s.db, first);
    ASSERT_TRUE(made) << made.error().message;
    // The commit is itself stored as a resource; its subject is kept so its removal can be checked
    // afterwards.
    const std::string creating = made->commit_resource.subject().fmt();
    ASSERT_TRUE(s.db->has_resource(creating));
    // Removal is given the canonical key, which need not be the text the message was created with.
    const std::string key = s.db->parse_subject("https://home.example/m1").to_canonical_string();

    // A commit record naming another resource stays.
    Resource foreign("zorbin:commit:m1");
    // The record's id ends in the message's name but its `subject` is another resource, so a match
    // on the id would delete it wrongly.
    ASSERT_TRUE(foreign.set(property_url("subject"), Value::zorbin_url(Subject::parse("https://home.example/other"))));
    ASSERT_TRUE(s.db->add_resource_opts(foreign, false, false, true));

    ASSERT_TRUE(db::remove_migrated_message(*s.db, key));
    EXPECT_FALSE(s.db->has_resource(key));
    // The message leaves a tombstone but its commit does not; the commit record and the envelopes
    // simply go.
    EXPECT_TRUE(has_tombstone(*s.db, key));
    EXPECT_FALSE(s.db->has_resource(creating));
    EXPECT_FALSE(has_tombstone(*s.db, creating));
    EXPECT_TRUE(subject_envelopes(*s.db, key).empty());
    EXPECT_TRUE(s.db->has_resource("zorbin:commit:m1"));
}

}  // namespace
}  // namespace velvary::zorbin
