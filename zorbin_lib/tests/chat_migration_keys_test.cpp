// The Db's side of the chat-log migrations on a real store file: whether
// there is work, the completion step, and the signing agent kept beside the store.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/ai_message_parts.hpp"
#include "velvary/zorbin/db/chat_migration_keys.hpp"
#include "velvary/zorbin/db/migration_agent.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_keys.hpp"

namespace velvary::zorbin {
namespace {

using db::StorageTable;
using db_test::bytes;
using db_test::FileStore;

// Completion markers, saved progress and the agent's entry all live in this table, told apart by
// their keys.
constexpr std::uint8_t meta = db::id(StorageTable::plugin_meta);

// The isA entry the atom index keeps for an instance of the class.
void index_instance(FileStore& s, const std::string& subject, const std::string& class_subject) {
    // The whole fact is in the key, so the value stays empty. No resource is written, which shows
    // that the search for work relies on the index alone.
    Bytes key = prop_val_sub_key(IndexAtom{Subject::parse(subject), property_url("isA"), class_subject, class_subject});
    ASSERT_TRUE(s.file->put(db::id(StorageTable::prop_val_sub_index), key, {}));
}

// A missing key gives nullopt, which keeps it distinct from a key with an empty value.
std::optional<std::string> meta_value(FileStore& s, std::string_view key) {
    auto v = s.file->get(meta, bytes(key));
    if (!v) return std::nullopt;
    return std::string(v->begin(), v->end());
}

// Runs the same three steps for both migrations: an unrelated class, then an instance of the right
// class, then the marker.
TEST(ChatMigrationKeys, WorkNeedsMessagesAndNoMarker) {
    struct Find {
        const char* name;
        // A plain function pointer lets one loop drive both searches.
        Result<bool> (*find)(db::Db&);
        std::string class_subject;
        std::string_view marker;
    };
    const std::vector<Find> finds = {
        {"chat", db::find_chat_messages_to_migrate, class_url("Message"), db::meta_key::chat_log_migration},
        {"ai", db::find_ai_messages_to_migrate, ai_class_url("ai-message"), db::meta_key::ai_chat_log_migration},
    };
    for (const auto& f : finds) {
        SCOPED_TRACE(f.name);
        // A fresh store per case keeps the first migration's index entries and marker away from
        // the second.
        FileStore s;
        // Another class under isA is no work.
        index_instance(s, "https://example.test/other", class_url("ChatLog"));
        EXPECT_EQ(f.find(*s.db).value(), false);
        index_instance(s, "https://example.test/m1", f.class_subject);
        EXPECT_EQ(f.find(*s.db).value(), true);
        // The value is deliberately not the usual 1: the presence of the marker is what counts,
        // whatever it holds.
        ASSERT_TRUE(s.file->put(meta, bytes(f.marker), bytes("done long ago")));
        EXPECT_EQ(f.find(*s.db).value(), false);
    }
}

TEST(ChatMigrationKeys, FinishOnlyWhenCompleted) {
    FileStore s;
    // These states lack most fields of a real one, so finishing must not depend on being able to
    // read them.
    ASSERT_TRUE(s.file->put(meta, bytes("chat-log-migration-v1-state"), bytes("{\"next\":3}")));
    ASSERT_TRUE(s.file->put(meta, bytes("ai-chat-log-migration-v1-state"), bytes("{\"next\":4}")));

    // Without completion the call succeeds but changes nothing, so the saved progress is still
    // there to resume from.
    ASSERT_TRUE(db::finish_chat_log_migration(*s.db, false));
    ASSERT_TRUE(db::finish_ai_chat_log_migration(*s.db, false));
    EXPECT_EQ(meta_value(s, "chat-log-migration-v1-state"), "{\"next\":3}");
    EXPECT_EQ(meta_value(s, "chat-log-migration-v1"), std::nullopt);
    EXPECT_EQ(meta_value(s, "ai-chat-log-migration-v1"), std::nullopt);

    ASSERT_TRUE(db::finish_chat_log_migration(*s.db, true));
    EXPECT_EQ(meta_value(s, "chat-log-migration-v1"), "1");
    EXPECT_EQ(meta_value(s, "chat-log-migration-v1-state"), std::nullopt);
    // Finishing one migration must not discard the progress of the other, whose key differs just
    // by its prefix.
    EXPECT_EQ(meta_value(s, "ai-chat-log-migration-v1-state"), "{\"next\":4}");
    // The completion must already be written out, with nothing left pending in the file.
    EXPECT_FALSE(s.file->dirty());

    ASSERT_TRUE(db::finish_ai_chat_log_migration(*s.db, true));
    EXPECT_EQ(meta_value(s, "ai-chat-log-migration-v1"), "1");
    EXPECT_EQ(meta_value(s, "ai-chat-log-migration-v1-state"), std::nullopt);
}

TEST(MigrationAgent, MadeOnceKeptOwnerOnlyOutsideTheTable) {
    FileStore s;
    auto first = db::load_chat_migration_agent(*s.db).value();
    EXPECT_EQ(first.agent.name, "Chat log migration");
    // The raw public key and the agent's text form must describe the same key.
    EXPECT_EQ(encode_base64_url(Bytes(first.public_key.begin(), first.public_key.end())), first.agent.public_key);

    // The table holds only the pointer; the key is in a 0600 file beside the store.
    EXPECT_EQ(meta_value(s, "chat-log-migration-agent"), "secret-file");
    const auto file = s.dir.file("chat-log-migration-agent.secret");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Searches the values of every table for the key text, so a copy left anywhere in the store
    // would be found.
    for (const auto& [table, kv] : s.everything()) {
        std::string value(kv.second.begin(), kv.second.end());
        EXPECT_EQ(value.find(first.private_key), std::string::npos) << "table " << int(table);
    }

    auto again = db::load_chat_migration_agent(*s.db).value();
    EXPECT_EQ(again.agent.public_key, first.agent.public_key);
    EXPECT_EQ(again.private_key, first.private_key);
    // Reopening shows that the agent comes back from disk and not from something kept in memory.
    s.reopen();
    EXPECT_EQ(db::load_chat_migration_agent(*s.db).value().agent.public_key, first.agent.public_key);
}

// Removing the pointer gives the state of a start that stopped after writing the secret file. The
// file must be adopted and the pointer restored; making a new key would change the agent's
// identity.
TEST(MigrationAgent, FileLeftByAnInterruptedFirstStartIsTheAgent) {
    FileStore s;
    auto first = db::load_chat_migration_agent(*s.db).value();
    ASSERT_TRUE(s.file->remove(meta, bytes("chat-log-migration-agent")));
    EXPECT_EQ(db::load_chat_migration_agent(*s.db).value().agent.public_key, first.agent.public_key);
    EXPECT_EQ(meta_value(s, "chat-log-migration-agent"), "secret-file");
}

TEST(MigrationAgent, PlainKeyOfEarlierVersionsIsReadAndMoved) {
    FileStore s;
    Agent old = db_test::test_agent(9);
    // In this older form the table entry is the private key itself instead of a pointer.
    ASSERT_TRUE(s.file->put(meta, bytes("chat-log-migration-agent"), bytes(*old.private_key)));
    auto loaded = db::load_chat_migration_agent(*s.db).value();
    EXPECT_EQ(loaded.agent.public_key, old.public_key);
    EXPECT_EQ(meta_value(s, "chat-log-migration-agent"), "secret-file");
    // The second load finds the pointer, so it also shows that the moved key can be read from its
    // new place.
    EXPECT_EQ(db::load_chat_migration_agent(*s.db).value().agent.public_key, old.public_key);
}

// A stored key is checked in stages: valid UTF-8 first, then Base64, then the length. An unusable
// key is an error and is never replaced by a new one.
TEST(MigrationAgent, UnusableStoredKeys) {
    struct Case {
        const char* name;
        Bytes stored;
        std::string error;
    };
    // Taking the stray byte as an example, C3 A9 is one whole character filling indexes 0 and 1,
    // so the bad FF is reported at 2. For a sequence cut short the index is its first byte: after
    // `key`, E2 82 lacks a third byte and gives 3.
    const std::vector<Case> cases = {
        {"not utf-8", Bytes{'a', 0xC3, 0x28}, "Unreadable chat migration agent: invalid utf-8 sequence from index 1"},
        // The index is where the bad sequence starts, past whole characters.
        {"stray byte", Bytes{0xC3, 0xA9, 0xFF, 'a'}, "Unreadable chat migration agent: invalid utf-8 sequence from index 2"},
        {"surrogate", Bytes{'k', 0xED, 0xA0, 0x80}, "Unreadable chat migration agent: invalid utf-8 sequence from index 1"},
        {"overlong", Bytes{'k', 'e', 0xC0, 0xAF}, "Unreadable chat migration agent: invalid utf-8 sequence from index 2"},
        {"cut short", Bytes{'k', 'e', 'y', 0xE2, 0x82}, "Unreadable chat migration agent: invalid utf-8 sequence from index 3"},
        {"not base64", bytes("not*base64!"), "Failed decoding private key: Invalid key. Not valid Base64."},
        {"short key", bytes(encode_base64_url(Bytes(16, 7))), "Ed25519 private key must be 32 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStore s;
        ASSERT_TRUE(s.file->put(meta, bytes("chat-log-migration-agent"), c.stored));
        auto loaded = db::load_chat_migration_agent(*s.db);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, c.error);
        // Left as it was: the next start fails the same way.
        EXPECT_EQ(s.file->get(meta, bytes("chat-log-migration-agent")), c.stored);
    }

    FileStore s;
    ASSERT_TRUE(db::load_chat_migration_agent(*s.db));
    // The temporary stream closes at the end of this statement, so the new content is in the file
    // before the next load reads it.
    std::ofstream(s.dir.file("chat-log-migration-agent.secret"), std::ios::trunc) << "garbage";
    auto broken = db::load_chat_migration_agent(*s.db);
    ASSERT_FALSE(broken);
    // The pointer still leads to the file, so damaged content has to surface as an error instead
    // of a fresh agent.
    EXPECT_TRUE(broken.error().message.starts_with("Unreadable chat migration agent: ")) << broken.error().message;
}

}  // namespace
}  // namespace velvary::zorbin
