#pragma once
// The Db's side of the two chat-log migrations: whether each still has work,
// and the step that marks it complete. The drivers that move the messages
// keep their own progress records under the "-state" keys.

#include <string_view>

#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin::db {

class Db;

namespace meta_key {
inline constexpr std::string_view chat_log_migration = "chat-log-migration-v1";
inline constexpr std::string_view chat_log_migration_state = "chat-log-migration-v1-state";
inline constexpr std::string_view ai_chat_log_migration = "ai-chat-log-migration-v1";
inline constexpr std::string_view ai_chat_log_migration_state = "ai-chat-log-migration-v1-state";
}  // namespace meta_key

// No marker yet and at least one Message in the index.
Result<bool> find_chat_messages_to_migrate(Db& db);
// No marker yet and at least one ai-message in the index.
Result<bool> find_ai_messages_to_migrate(Db& db);

// With completed: the marker "1", the state record gone, a flush. Without:
// nothing, so the driver's progress record stays for the next start.
Result<void> finish_chat_log_migration(Db& db, bool completed);
Result<void> finish_ai_chat_log_migration(Db& db, bool completed);

}  // namespace velvary::zorbin::db
