#pragma once
// The AI-chat-log migration: an AI chat that lists its messages (each with
// its part and context resources) becomes chat-log pages under the chat, one
// entry per message, signed by the migration agent; the old messages, their
// own parts and commits, and the chat's message list then go. Resumable from
// its progress record, one whole chat at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/record.hpp"
#include "velvary/zorbin/db/chat_log_pages.hpp"
#include "velvary/zorbin/db/chat_migration.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin::db {

class Db;

struct AiGroup {
    std::string chat;
    std::uint64_t count = 0;
    friend bool operator==(const AiGroup&, const AiGroup&) = default;
};

struct AiState {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t next = 0;
    std::vector<AiGroup> chats;
    friend bool operator==(const AiState&, const AiState&) = default;
};

struct MigratedAiMessage {
    ChatLogEntry entry;
    std::string subject;
    std::string key;
    std::int64_t created_at = 0;
};

void write_ai_chat_state(std::string& out, const AiState& state);
Result<AiState> read_ai_chat_state(std::string_view text);

Result<void> migrate_ai_chat_logs(Db& db);
Result<MigrationProgress> migrate_ai_chat_logs_step(Db& db, std::uint64_t budget);
Result<void> migrate_ai_chats(Db& db, const std::string& chat);
Result<std::vector<MigratedAiMessage>> build_ai_message_resources(Db& db, const std::vector<std::string>& messages);

}  // namespace velvary::zorbin::db

namespace velvary::protocol {
template <>
struct RecordOf<zorbin::db::AiGroup> {
    static constexpr std::string_view expecting = "struct AiGroup";
    static constexpr auto fields = std::tuple{
        field("chat", &zorbin::db::AiGroup::chat, Read::required),
        field("count", &zorbin::db::AiGroup::count, Read::required),
    };
};
template <>
struct RecordOf<zorbin::db::AiState> {
    static constexpr std::string_view expecting = "struct AiState";
    static constexpr auto fields = std::tuple{
        field("done", &zorbin::db::AiState::done, Read::required),
        field("total", &zorbin::db::AiState::total, Read::required),
        field("next", &zorbin::db::AiState::next, Read::required),
        field("chats", &zorbin::db::AiState::chats, Read::required),
    };
};
}  // namespace velvary::protocol
