#pragma once
// The agent that signs the chat-log migrations' commits: made once per store
// and found again at every start. Its private key is kept like the store's
// other key material, in an owner-only file beside the store; the meta key
// "chat-log-migration-agent" only says the key lives there. A key an earlier
// version kept in the meta table in plain form is still read, and moved into
// the file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin::db {

class Db;

namespace meta_key {
inline constexpr std::string_view chat_log_migration_agent = "chat-log-migration-agent";
}  // namespace meta_key

inline constexpr std::string_view migration_agent_name = "Chat log migration";
// The meta value that points at the secret file.
inline constexpr std::string_view migration_agent_in_file = "secret-file";
inline constexpr std::string_view migration_agent_file_name = "chat-log-migration-agent.secret";

struct MigrationAgent {
    Agent agent;
    std::string private_key;
    std::array<std::uint8_t, 32> public_key{};
};

Result<MigrationAgent> load_chat_migration_agent(Db& db);

// Where a store keeps a secret of its own: an owner-only file in its
// directory, written under a temporary name and never replaced.
std::filesystem::path store_secret_path(const Db& db, std::string_view file_name);

}  // namespace velvary::zorbin::db
