// The AI-chat-log migration on a real store file holding AI chats of the
// earlier form: a chat listing its messages, each listing its parts and context.
#include "velvary/zorbin/db/ai_chat_migration.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/ai_message_parts.hpp"
#include "velvary/zorbin/chat_log_checks.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"
#include "velvary/zorbin/db/migration_agent.hpp"
#include "velvary/zorbin/db/tables.hpp"

namespace velvary::zorbin {
namespace {

using db::StorageTable;
using db_test::bytes;
using db_test::FileStore;

// The migration keeps both its finished marker and its saved state in this table under plain byte
// keys, so the tests read and plant them directly through the file store.
constexpr std::uint8_t meta = db::id(StorageTable::plugin_meta);

// A did subject with a well-formed id.
std::string did(std::uint8_t n) { return "zorbin:" + encode_base64_url(Bytes(64, n)); }

// The state is written as an object with named fields, but the reader also takes the same fields
// by position. The quote inside the second chat's subject shows that the writer escapes text.
TEST(AiChatMigrationRecords, StateForm) {
    db::AiState state{1, 4, 1, {{"zorbin:a", 1}, {"zorbin:b\"", 3}}};
    std::string json;
    db::write_ai_chat_state(json, state);
    EXPECT_EQ(json, R"({"done":1,"total":4,"next":1,"chats":[{"chat":"zorbin:a","count":1},{"chat":"zorbin:b\"","count":3}]})");
    EXPECT_EQ(db::read_ai_chat_state(json).value(), state);
    // By position the order is done, total, next, chats, and a chat is a pair of subject and
    // count, so this text gives done 0, total 1, next 0 and one chat with count 1.
    EXPECT_EQ(db::read_ai_chat_state(R"([0,1,0,[["zorbin:a",1]]])").value(), (db::AiState{0, 1, 0, {{"zorbin:a", 1}}}));
    // Column 50 is the brace that closes the inner chat object, the first point at which the
    // reader can tell that count is absent.
    EXPECT_EQ(db::read_ai_chat_state(R"({"done":0,"total":1,"next":0,"chats":[{"chat":"x"}]})").error().message,
              "missing field `count` at line 1 column 50");
}

class AiChatMigration : public ::testing::Test {
protected:
    void SetUp() override { s.db->set_agent(db_test::test_agent(5)); }
    // A failed ASSERT in here returns from put alone, and the calling test runs on. The tests call
    // rebuild_atom_indexes after their last put and before the migration, so a new test should
    // keep that order.
    void put(const std::string& subject, std::vector<std::pair<std::string, Value>> props) {
        Resource r(subject);
        for (auto& [k, v] : props) ASSERT_TRUE(r.set(k, v));
        ASSERT_TRUE(s.db->add_resource_opts(r, false, false, true));
    }
    static Value classes(std::string c) { return subjects_from_strings({std::move(c)}); }
    static Value subject(const std::string& s) { return Value::zorbin_url(Subject::parse(s)); }
    FileStore s{std::string("https://home.example")};
};

// One chat with two stored messages, one listed message that does not exist, and parts with
// different parents. Together they show what becomes an entry, what is deleted and what stays.
TEST_F(AiChatMigration, MessagesBecomeEntriesAndTheOldFormGoes) {
    // The subject named missing is listed by the chat but never put, so the run has to pass over
    // it and still succeed. The one named shared is a part of m2 whose parent is the chat, unlike
    // p1 and ctx, whose parent is m1.
    const std::string chat = did(1), m1 = did(2), m2 = did(3), missing = did(4), p1 = did(5), ctx = did(6), shared = did(7);
    put(chat, {{property_url("isA"), classes(ai_class_url("ai-chat"))},
               {ai_property_url("messages"), subjects_from_strings({m1, m2, missing})}});
    // The role is a URL, and the entry keeps its last segment, user. The second context subject
    // has no resource behind it, so its record below holds just the subject and a type.
    put(m1, {{property_url("isA"), classes(ai_class_url("ai-message"))},
                      {property_url("parent"), subject(chat)},
                      {property_url("createdAt"), Value::timestamp(100)},
                      {ai_property_url("role"), Value::string("https://home.example/roles/user")},
                      {ai_property_url("content"), subjects_from_strings({p1})},
                      {ai_property_url("provided-context"), subjects_from_strings({ctx, "https://home.example/nowhere"})}});
    put(p1, {{property_url("isA"), classes(ai_class_url("text-part"))},
                      {property_url("description"), Value::markdown("hello")},
                      {property_url("parent"), subject(m1)}});
    put(ctx, {{property_url("isA"), classes(ai_class_url("mcp-resource"))},
                       {property_url("name"), Value::string("notes")},
                       {ai_property_url("mcp-uri"), Value::string("mcp://n")},
                       {property_url("parent"), subject(m1)}});
    // Earlier than m1 although listed after it: its entry time is raised.
    put(m2, {{property_url("isA"), classes(ai_class_url("ai-message"))},
                      {property_url("parent"), subject(chat)},
                      {property_url("createdAt"), Value::timestamp(50)},
                      {property_url("description"), Value::markdown("it failed")},
                      {ai_property_url("content"), subjects_from_strings({shared})}});
    // There is no description here, so the record made from this part has an empty text.
    put(shared, {{property_url("isA"), classes(ai_class_url("reasoning-part"))}, {property_url("parent"), subject(chat)}});
    ASSERT_TRUE(db::rebuild_atom_indexes(*s.db));

    auto run = db::migrate_ai_chat_logs(*s.db);
    ASSERT_TRUE(run) << run.error().message;
    // The marker is present once the run has succeeded.
    EXPECT_EQ(s.file->get(meta, bytes("ai-chat-log-migration-v1")), bytes("1"));

    std::vector<Resource> pages;
    auto scan = s.db->all_resources(true);
    while (auto item = scan.next()) {
        // Two messages are expected to fit one page. The match is fetched again by its subject,
        // and its document is read from that copy.
        if (is_chat_log(item->value())) pages.push_back(s.db->get_resource(item->value().subject()).value());
    }
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_TRUE(pages[0].ensure_materialized());
    auto entries = read_crdt_entries(*pages[0].crdt_doc());
    ASSERT_EQ(entries.size(), 2u);
    // The entries carry the subject of the migration's own agent under "a", so it is loaded from
    // the store after the run instead of being written out here.
    const std::string agent = db::load_chat_migration_agent(*s.db).value().agent.subject.fmt();
    EXPECT_EQ(entries.at(page_id(100, m1)),
              crdt::CrdtValue(crdt::CrdtMap{
                  {"a", agent},
                  {"t", ""},
                  {"c", std::int64_t{100}},
                  {"role", "user"},
                  {"parts", R"([{"text":"hello","type":"text"}])"},
                  {"ctx", R"([{"name":"notes","serverId":"","type":"mcp-resource","uri":"mcp://n"},{"subject":"https://home.example/nowhere","type":"zorbin-resource"}])"}}));
    // The key still uses the message's own time, 50, while "c" is 101, one past the 100 of m1, so
    // the entry times follow the order of the list. Without a role property the entry says
    // assistant, and the message's description becomes "err".
    EXPECT_EQ(entries.at(page_id(50, m2)),
              crdt::CrdtValue(crdt::CrdtMap{{"a", agent},
                                            {"t", ""},
                                            {"c", std::int64_t{101}},
                                            {"role", "assistant"},
                                            {"parts", R"([{"text":"","type":"reasoning"}])"},
                                            {"err", "it failed"}}));

    for (const std::string& gone : {m1, m2, p1, ctx}) EXPECT_FALSE(s.db->has_resource(gone)) << gone;
    // It was turned into a part of m2's entry like the others, but its parent is the chat, so
    // deleting the message must not take it along.
    EXPECT_TRUE(s.db->has_resource(shared));
    EXPECT_FALSE(s.db->get_resource(Subject::parse(chat)).value().find(ai_property_url("messages")));
    // The chat's change carries the usual time-stamped message, as every save writes it.
    auto snapshot = s.db->get_crdt_snapshot(s.db->parse_subject(chat).to_canonical_string());
    ASSERT_TRUE(snapshot);
    auto doc = import_crdt_snapshot(*snapshot);
    ASSERT_TRUE(doc) << doc.error().message;
    const auto changes = doc->with([](crdt::Document& d) { return d.changes(); });
    // One matching change is enough, because the document may also hold changes with other
    // messages or none. No message may be the bare agent subject.
    bool usual = false;
    for (const auto& change : changes) {
        if (!change.message) continue;
        EXPECT_NE(*change.message, agent);
        usual = usual || std::regex_match(*change.message, std::regex("c-[0-9]+-[A-Za-z0-9]{6}"));
    }
    EXPECT_TRUE(usual);
}

// The message is still removed, but a chat whose subject is an https URL keeps its messages
// property, in contrast to the chat in the test above.
TEST_F(AiChatMigration, ChatAtAPlainUrlKeepsItsList) {
    const std::string chat = "https://elsewhere.example/chat";
    put(chat, {{property_url("isA"), classes(ai_class_url("ai-chat"))},
               {ai_property_url("messages"), subjects_from_strings({"zorbin:m1"})}});
    put("zorbin:m1", {{property_url("isA"), classes(ai_class_url("ai-message"))}, {property_url("parent"), subject(chat)}});
    ASSERT_TRUE(db::rebuild_atom_indexes(*s.db));
    auto run = db::migrate_ai_chat_logs(*s.db);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_FALSE(s.db->has_resource("zorbin:m1"));
    EXPECT_TRUE(s.db->get_resource(Subject::parse(chat)).value().find(ai_property_url("messages")));
}

TEST_F(AiChatMigration, UnreadableStateFailsTheStep) {
    put("zorbin:m1", {{property_url("isA"), classes(ai_class_url("ai-message"))}});
    ASSERT_TRUE(db::rebuild_atom_indexes(*s.db));
    // An array is a form the reader takes, but it needs four positions and this one has two, so
    // the saved state cannot be read.
    ASSERT_TRUE(s.file->put(meta, bytes("ai-chat-log-migration-v1-state"), bytes("[1,2]")));
    auto run = db::migrate_ai_chat_logs(*s.db);
    ASSERT_FALSE(run);
    // Only the start is compared, since the reader's own error text follows it.
    EXPECT_TRUE(run.error().message.starts_with("Unreadable AI chat migration state: ")) << run.error().message;
}

}  // namespace
}  // namespace velvary::zorbin
