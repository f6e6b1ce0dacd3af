#pragma once
// The chat-log migration: chat messages kept one resource each (class
// Message, parent the chat, about the topic) move into chat-log pages, one
// set of pages per chat and topic, signed by the migration agent; the old
// messages then go with their commits. Resumable from its progress record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/record.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin::db {

class Db;

inline constexpr std::uint64_t chat_migration_budget = 2000;
inline constexpr std::size_t chat_log_page_size = 256;
// A message counts as edited when its newest commit is more than this after its creation.
inline constexpr std::int64_t chat_edit_threshold_ms = 1000;

struct ChatMigrationGroup {
    std::string parent;
    std::optional<std::string> about;
    std::uint64_t count = 0;
    friend bool operator==(const ChatMigrationGroup&, const ChatMigrationGroup&) = default;
};

struct ChatMigrationState {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t next = 0;
    std::vector<ChatMigrationGroup> groups;
    friend bool operator==(const ChatMigrationState&, const ChatMigrationState&) = default;
};

struct MigrationProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool finished = false;
    friend bool operator==(const MigrationProgress&, const MigrationProgress&) = default;
};

void write_chat_migration_state(std::string& out, const ChatMigrationState& state);
// One JSON value and nothing after it; the error is the reader's text.
Result<ChatMigrationState> read_chat_migration_state(std::string_view text);

Result<void> migrate_chat_logs(Db& db);
Result<MigrationProgress> migrate_chat_logs_step(Db& db, std::uint64_t budget);
Result<void> migrate_chat_messages(Db& db, const std::string& parent, const std::optional<std::string>& about);

}  // namespace velvary::zorbin::db

namespace velvary::protocol {
template <>
struct RecordOf<zorbin::db::ChatMigrationGroup> {
    static constexpr std::string_view expecting = "struct Group";
    static constexpr auto fields = std::tuple{
        field("parent", &zorbin::db::ChatMigrationGroup::parent, Read::required),
        field("about", &zorbin::db::ChatMigrationGroup::about, Read::nullable, Write::null_absent),
        field("count", &zorbin::db::ChatMigrationGroup::count, Read::required),
    };
};
template <>
struct RecordOf<zorbin::db::ChatMigrationState> {
    static constexpr std::string_view expecting = "struct State";
    static constexpr auto fields = std::tuple{
        field("done", &zorbin::db::ChatMigrationState::done, Read::required),
        field("total", &zorbin::db::ChatMigrationState::total, Read::required),
        field("next", &zorbin::db::ChatMigrationState::next, Read::required),
        field("groups", &zorbin::db::ChatMigrationState::groups, Read::required),
    };
};
}  // namespace velvary::protocol
