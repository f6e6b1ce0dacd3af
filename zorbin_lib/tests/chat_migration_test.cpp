// The chat-log migration on a real store file holding messages of the
// one-resource-per-message form, written by the test as an earlier version did.
#include "velvary/zorbin/db/chat_migration.hpp"

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/chat_log_checks.hpp"
#include "velvary/zorbin/commit_envelopes.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/chat_migration_keys.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"
#include "velvary/zorbin/db/migration_agent.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {
namespace {

using db::MigrationProgress;
using db::StorageTable;
using db_test::bytes;
using db_test::FileStore;

// Holds the migration's done marker and its saved state, which the tests both plant and inspect.
constexpr std::uint8_t meta = db::id(StorageTable::plugin_meta);

// A page as the tests compare it. `about` is empty for messages without a topic, and `entries` is
// keyed by entry id, not by the old message's subject.
struct Page {
    std::string subject;
    std::optional<std::string> about;
    std::map<std::string, crdt::CrdtValue> entries;
};

// Sets up a store with one chat and offers helpers to write old-form messages, index them and read
// the resulting pages. Messages come first, then index(), then the migration, which finds its work
// through the index.
class ChatMigration : public ::testing::Test {
protected:
    void SetUp() override {
        Resource c(chat);
        ASSERT_TRUE(c.set(property_url("drive"), Value::zorbin_url(Subject::parse("https://home.example/drive"))));
        ASSERT_TRUE(s.db->add_resource_opts(c, false, false, true));
    }
    // Writes one old-form message; `n` sets both its subject and its text. Returns the canonical
    // key, which page_id needs to compute the entry's id. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    std::string message(int n, std::int64_t created_at, std::optional<std::string> about = std::nullopt,
                        std::optional<std::string> reply_to = std::nullopt, std::string parent = "") {
        const std::string subject = fmt::format("https://home.example/m{}", n);
        Resource m(subject);
        EXPECT_TRUE(m.set(property_url("isA"), subjects_from_strings({class_url("Message")})));
        // An empty parent stands for the fixture's chat, since a non-static member cannot be a
        // default argument.
        EXPECT_TRUE(m.set(property_url("parent"), Value::zorbin_url(Subject::parse(parent.empty() ? chat : parent))));
        EXPECT_TRUE(m.set(property_url("description"), Value::markdown(fmt::format("text {}", n))));
        EXPECT_TRUE(m.set(property_url("createdAt"), Value::timestamp(created_at)));
        if (about) EXPECT_TRUE(m.set(property_url("about"), Value::zorbin_url(Subject::parse(*about))));
        if (reply_to) EXPECT_TRUE(m.set(property_url("replyTo"), Value::zorbin_url(Subject::parse(*reply_to))));
        EXPECT_TRUE(s.db->add_resource_opts(m, false, false, true));
        return s.db->parse_subject(subject).to_canonical_string();
    }
    // The index an earlier version kept over those records.
    void index() { ASSERT_TRUE(db::rebuild_atom_indexes(*s.db)); }
    // Scans the whole store and keeps the chat logs, so a surplus page would show up too. The
    // order is that of the scan; tests that expect several pages sort the sizes or pick by topic.
    std::vector<Page> pages() {
        std::vector<Page> out;
        auto scan = s.db->all_resources(true);
        while (auto item = scan.next()) {
            Resource r = std::move(item->value());
            if (!is_chat_log(r)) continue;
            // Each log is read again in full and materialized, because its entries are in the
            // document and not among the scanned properties.
            Resource full = s.db->get_resource(r.subject()).value();
            EXPECT_TRUE(full.ensure_materialized());
            Page p{full.subject().to_canonical_string(), std::nullopt, read_crdt_entries(*full.crdt_doc())};
            if (const Value* about = full.find(property_url("about"))) p.about = about->fmt();
            out.push_back(std::move(p));
        }
        return out;
    }
    std::optional<std::string> meta_value(std::string_view key) {
        auto v = s.file->get(meta, bytes(key));
        if (!v) return std::nullopt;
        return std::string(v->begin(), v->end());
    }

    FileStore s{std::string("https://home.example")};
    const std::string chat = "https://home.example/chat";
};

// The value must be a map; the pointer is dereferenced without a check.
const crdt::CrdtMap& map_of(const crdt::CrdtValue& v) { return *v.if_map(); }

// Fixes the text of the saved state, which a later start has to be able to read back.
TEST_F(ChatMigration, StateRecordForm) {
    db::ChatMigrationState state{2, 5, 1, {{"https://home.example/chat", std::nullopt, 2}, {"c", "t\"", 3}}};
    std::string json;
    db::write_chat_migration_state(json, state);
    EXPECT_EQ(json, R"({"done":2,"total":5,"next":1,"groups":[{"parent":"https://home.example/chat","about":null,"count":2},{"parent":"c","about":"t\"","count":3}]})");
    EXPECT_EQ(db::read_chat_migration_state(json).value(), state);
    // The same state is also accepted as plain lists, with the fields in their declared order.
    EXPECT_EQ(db::read_chat_migration_state(R"([2,5,1,[["c",null,3]]])").value(),
              (db::ChatMigrationState{2, 5, 1, {{"c", std::nullopt, 3}}}));
    // Unknown fields are skipped, but a missing one is an error.
    EXPECT_EQ(db::read_chat_migration_state(R"({"done":1,"total":1,"next":0,"groups":[],"extra":1})").value().total, 1u);
    // Column 29 is the closing brace, the last of the text's 29 characters, where the missing
    // field is noticed.
    EXPECT_EQ(db::read_chat_migration_state(R"({"done":1,"total":1,"next":0})").error().message,
              "missing field `groups` at line 1 column 29");
}

// With no messages the run ends before it looks at the saved state, so the unreadable leftover
// neither fails it nor is cleared, and no marker is written.
TEST_F(ChatMigration, NothingToMoveWritesNothing) {
    ASSERT_TRUE(s.file->put(meta, bytes("chat-log-migration-v1-state"), bytes("leftover")));
    auto before = s.everything();
    ASSERT_TRUE(db::migrate_chat_logs(*s.db));
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
}

TEST_F(ChatMigration, MessagesMoveIntoPagesPerTopic) {
    const std::string topic = "https://home.example/topic";
    // The five messages cover a reply inside the group, a reply to something outside, two messages
    // with the same time, a topic with a negative time, and a chat that does not exist.
    const std::string first = message(1, 1000);
    const std::string second = message(2, 500, std::nullopt, "https://home.example/m1");
    const std::string same_time = message(3, 1000, std::nullopt, "https://home.example/elsewhere");
    const std::string on_topic = message(4, -5, topic);
    const std::string orphan = message(5, 7, std::nullopt, std::nullopt, "https://home.example/gone");
    index();

    std::vector<std::string> logged;
    auto old = set_log_sink([&](spdlog::level::level_enum, std::string_view t, std::string_view line) {
        if (t == "zorbin_lib::db::chat_migration") logged.emplace_back(line);
    });
    auto run = db::migrate_chat_logs(*s.db);
    // Restored before the first ASSERT: an early return would otherwise leave a sink that refers
    // to the destroyed `logged`.
    set_log_sink(old);
    ASSERT_TRUE(run) << run.error().message;
    // The total of five counts the orphan as dealt with, although it stays in place: three in the
    // plain group, one on the topic, one orphan.
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "Chat messages left as they are: their chat is missing parent=https://home.example/gone",
                          "Chat messages moved into chat logs (5)"}));
    // The orphan does not hold up completion, so later starts will not try it again.
    EXPECT_EQ(meta_value("chat-log-migration-v1"), "1");
    EXPECT_EQ(meta_value("chat-log-migration-v1-state"), std::nullopt);

    auto found = pages();
    ASSERT_EQ(found.size(), 2u);
    // The scan promises no order between the two pages, so they are told apart by their topic.
    const Page& plain = found[0].about ? found[1] : found[0];
    const Page& topical = found[0].about ? found[0] : found[1];
    EXPECT_EQ(topical.about, topic);
    ASSERT_EQ(topical.entries.size(), 1u);
    // A negative time keys as 0 and is kept in the entry.
    EXPECT_EQ(topical.entries.begin()->first, page_id(-5, on_topic));
    EXPECT_TRUE(topical.entries.begin()->first.starts_with("0-"));
    EXPECT_EQ(map_of(topical.entries.begin()->second).at("c"), crdt::CrdtValue(std::int64_t{-5}));

    // Two of these messages share the time 1000; the part of the id derived from the key keeps
    // them from overwriting each other.
    ASSERT_EQ(plain.entries.size(), 3u);
    const auto& e2 = map_of(plain.entries.at(page_id(500, second)));
    EXPECT_EQ(e2.at("t"), crdt::CrdtValue("text 2"));
    // A reply within the group points at the entry; one outside keeps its text.
    EXPECT_EQ(e2.at("r"), crdt::CrdtValue(plain.subject + "#" + page_id(1000, first)));
    EXPECT_EQ(map_of(plain.entries.at(page_id(1000, same_time))).at("r"),
              crdt::CrdtValue("https://home.example/elsewhere"));
    // Without a creator the migration agent is the author.
    const std::string agent = db::load_chat_migration_agent(*s.db).value().agent.subject.fmt();
    EXPECT_EQ(map_of(plain.entries.at(page_id(1000, first))).at("a"), crdt::CrdtValue(agent));

    for (const auto& moved : {first, second, same_time, on_topic}) EXPECT_FALSE(s.db->has_resource(moved)) << moved;
    // A message whose chat is missing has no place to go, so it must survive instead of being
    // removed with the rest.
    EXPECT_TRUE(s.db->has_resource(orphan));

    // Done: a second start does nothing.
    auto after = s.everything();
    ASSERT_TRUE(db::migrate_chat_logs(*s.db));
    EXPECT_TRUE(db_test::differences(after, s.everything()).empty());
}

// An entry written before createdBy was kept: its document's latest change
// names the author, and the migration keeps that name.
TEST_F(ChatMigration, AnEntryWithoutCreatorTakesItsAuthorFromItsDocument) {
    const std::string author = "https://home.example/agents/ada";
    const std::string subject = "https://home.example/m7";
    Resource m(subject);
    ASSERT_TRUE(m.set(property_url("isA"), subjects_from_strings({class_url("Message")})));
    ASSERT_TRUE(m.set(property_url("parent"), Value::zorbin_url(Subject::parse(chat))));
    ASSERT_TRUE(m.set(property_url("description"), Value::markdown("hello")));
    ASSERT_TRUE(m.set(property_url("createdAt"), Value::timestamp(1000)));
    ASSERT_TRUE(m.ensure_materialized());
    // Records a change in the document under the author's name; the document has to be
    // materialized before that.
    ASSERT_TRUE(m.prepare_crdt_update(author));
    // Makes sure the property really is absent, or the test would pass without using the document.
    ASSERT_FALSE(m.find(property_url("createdBy")));
    ASSERT_TRUE(s.db->add_resource_opts(m, false, false, true));
    const std::string key = s.db->parse_subject(subject).to_canonical_string();
    EXPECT_EQ(created_by_of(s.db->get_resource(Subject::parse(subject)).value()), author);
    index();

    ASSERT_TRUE(db::migrate_chat_logs(*s.db));
    auto found = pages();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].entries.size(), 1u);
    // The author must be the one from the document, not the migration agent that stands in when
    // none is known.
    EXPECT_EQ(map_of(found[0].entries.at(page_id(1000, key))).at("a"), crdt::CrdtValue(author));
}

// A message is marked edited when its newest commit came more than a second
// after it; the times are what the file holds, up to the top of the range.
TEST_F(ChatMigration, TheEditMarkHoldsForEveryStoredTime) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t created_at;
        std::int64_t newest_commit;
        std::optional<std::int64_t> edited_at;
    };
    // Exactly 1000 ms after 5000 is not an edit, 6001 is. In the last two rows, adding 1000 to the
    // creation time would overflow, while the differences of 10 and 0 are harmless.
    const std::vector<Case> cases = {
        {5000, 6000, std::nullopt},
        {5000, 6001, 6001},
        {top - 10, top, std::nullopt},
        {top, top, std::nullopt},
    };
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string key = message(static_cast<int>(i), cases[i].created_at);
        // The envelope's body is empty, so the commit's time can come from nowhere but its key.
        ASSERT_TRUE(s.db->backend().put(db::id(StorageTable::envelopes_v1),
                                        envelope_key(key, cases[i].newest_commit, fmt::format("c{}", i)), bytes("{}")));
        keys.push_back(key);
    }
    index();
    auto run = db::migrate_chat_logs(*s.db);
    ASSERT_TRUE(run) << run.error().message;
    auto found = pages();
    ASSERT_EQ(found.size(), 1u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto entry = found[0].entries.find(page_id(cases[i].created_at, keys[i]));
        // Asserted before the iterator is used; the lookup also shows that times at the top of the
        // range still give the expected id.
        ASSERT_NE(entry, found[0].entries.end());
        const auto& fields = map_of(entry->second);
        EXPECT_EQ(fields.at("c"), crdt::CrdtValue(cases[i].created_at));
        auto edited = fields.find("e");
        if (cases[i].edited_at) {
            ASSERT_NE(edited, fields.end());
            EXPECT_EQ(edited->second, crdt::CrdtValue(*cases[i].edited_at));
        } else {
            EXPECT_EQ(edited, fields.end());
        }
    }
}

// A page takes at most 256 entries, so 257 messages are the smallest group that needs a second
// page, with 1 left over.
TEST_F(ChatMigration, LargeGroupSplitsIntoPages) {
    // The messages are written as one batch, which must be committed before the index is built
    // from them.
    s.db->begin_batch();
    for (int i = 0; i < 257; ++i) message(i, 10 + i);
    ASSERT_TRUE(s.db->commit_batch());
    index();
    ASSERT_TRUE(db::migrate_chat_logs(*s.db));
    std::vector<std::size_t> sizes;
    for (const auto& p : pages()) sizes.push_back(p.entries.size());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 256}));
}

// The budget is weighed between groups, never inside one, so a stop always leaves whole groups
// moved.
TEST_F(ChatMigration, BudgetCheckpointsWholeGroupsAndResumes) {
    const std::string t1 = "https://home.example/t1";
    message(1, 100);
    message(2, 200);
    message(3, 300, t1);
    index();

    // Even a budget of 0 moves one group, so repeated calls always get further. The two plain
    // messages are done and the one on the topic is left.
    EXPECT_EQ(db::migrate_chat_logs_step(*s.db, 0).value(), (MigrationProgress{2, 3, false}));
    // `next` is the position in `groups` where the following call goes on: 1 is the topic group.
    // The finished group stays listed.
    EXPECT_EQ(meta_value("chat-log-migration-v1-state"),
              R"({"done":2,"total":3,"next":1,"groups":[{"parent":"https://home.example/chat","about":null,"count":2},{"parent":"https://home.example/chat","about":"https://home.example/t1","count":1}]})");
    EXPECT_EQ(pages().size(), 1u);
    // Resumes from the saved state, so the count goes on from 2 to 3 and the first page is not
    // written again.
    EXPECT_EQ(db::migrate_chat_logs_step(*s.db, 2000).value(), (MigrationProgress{3, 3, true}));
    EXPECT_EQ(pages().size(), 2u);
    EXPECT_EQ(meta_value("chat-log-migration-v1"), "1");
}

TEST_F(ChatMigration, InterruptedRunWritesOnlyWhatIsMissing) {
    const std::string m1 = message(1, 100);
    message(2, 200);
    index();
    // Moves this one group directly, without the step's saved state or marker, so the second call
    // below is free to run again.
    ASSERT_TRUE(db::migrate_chat_messages(*s.db, chat, std::nullopt));
    ASSERT_EQ(pages().size(), 1u);
    // As if the removals had stopped after the page: the messages are back.
    message(1, 100);
    message(2, 200);
    message(3, 300);
    // Indexes the messages written back, so the second run can find them.
    index();
    ASSERT_TRUE(db::migrate_chat_messages(*s.db, chat, std::nullopt));
    auto found = pages();
    ASSERT_EQ(found.size(), 2u);
    std::vector<std::size_t> sizes{found[0].entries.size(), found[1].entries.size()};
    std::sort(sizes.begin(), sizes.end());
    // Messages 1 and 2 have the same subject and time as before, hence the same ids, and are
    // recognised in the existing page of two. Message 3 alone goes into a new page.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2}));
    // A message that is already in a page is not written again but still has to be removed, which
    // completes the interrupted run.
    EXPECT_FALSE(s.db->has_resource(m1));
}

TEST_F(ChatMigration, UnreadableStateFailsTheStep) {
    // At least one indexed message is needed, as the state is not read when there is no work.
    message(1, 100);
    index();
    ASSERT_TRUE(s.file->put(meta, bytes("chat-log-migration-v1-state"), bytes(R"({"done":1} x)")));
    auto run = db::migrate_chat_logs(*s.db);
    ASSERT_FALSE(run);
    // Column 10 is the closing brace of the object, so the missing field is reported before the
    // stray text behind it.
    EXPECT_EQ(run.error().message, "Unreadable chat migration state: missing field `total` at line 1 column 10");
}

}  // namespace
}  // namespace velvary::zorbin
