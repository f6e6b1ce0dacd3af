#include "velvary/zorbin/db/migration_agent.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view target = "zorbin_lib::db";

// Where the first bad sequence starts, in the words earlier versions
// refused the key with; nothing when the bytes are UTF-8.
std::optional<std::string> utf8_problem(const Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t length = protocol::utf8_sequence(text, i, bad);
        if (length == 0) return fmt::format("invalid utf-8 sequence from index {}", i);
        i += length;
    }
    return std::nullopt;
}

Result<MigrationAgent> finish_agent(Agent agent) {
    auto public_bytes = decode_base64_lenient(agent.public_key);
    if (!public_bytes) return std::unexpected(public_bytes.error());
    if (public_bytes->size() != 32) return fail("Agent public key must be 32 bytes");
    if (!agent.private_key) return fail("No private key");
    MigrationAgent out{agent, *agent.private_key, {}};
    std::copy(public_bytes->begin(), public_bytes->end(), out.public_key.begin());
    return out;
}

Result<Agent> from_key_text(std::string_view key) {
    return Agent::new_from_private_key(std::string(migration_agent_name), key);
}

Result<Agent> read_key_file(const std::filesystem::path& path) {
    auto stored = read_agent_secret_file(path.string());
    if (!stored) return fail("Unreadable chat migration agent: " + stored.error().message);
    if (!stored->private_key) return fail("No private key");
    return from_key_text(*stored->private_key);
}

Result<void> point_at_file(Db& db) {
    return db.backend().put(id(StorageTable::plugin_meta), to_bytes(meta_key::chat_log_migration_agent),
                            to_bytes(migration_agent_in_file));
}

bool secret_file_present(const std::filesystem::path& path) {
    std::error_code ec;
    // A file that cannot even be looked at counts as there; reading it then says why.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::filesystem::path store_secret_path(const Db& db, std::string_view file_name) {
    return db.store_dir() / std::filesystem::path(std::string(file_name));
}

Result<MigrationAgent> load_chat_migration_agent(Db& db) {
    const std::filesystem::path file = store_secret_path(db, migration_agent_file_name);
    auto stored = db.backend().read(id(StorageTable::plugin_meta), to_bytes(meta_key::chat_log_migration_agent));
    if (!stored) return std::unexpected(stored.error());

    if (!stored->has_value()) {
        // A file without its meta entry is an agent whose first start stopped
        // before the entry was written: it is the store's agent.
        if (secret_file_present(file)) {
            auto agent = read_key_file(file);
            if (!agent) return std::unexpected(agent.error());
            if (auto put = point_at_file(db); !put) return std::unexpected(put.error());
            return finish_agent(std::move(*agent));
        }
        Agent agent = Agent::generate(std::string(migration_agent_name));
        if (!agent.private_key) return fail("A new agent has a private key");
        if (auto written = write_agent_secret_file(file.string(), agent); !written) {
            return std::unexpected(written.error());
        }
        if (auto put = point_at_file(db); !put) return std::unexpected(put.error());
        return finish_agent(std::move(agent));
    }

    const Bytes& value = **stored;
    if (value == to_bytes(migration_agent_in_file)) {
        auto agent = read_key_file(file);
        if (!agent) return std::unexpected(agent.error());
        return finish_agent(std::move(*agent));
    }

    // The plain form of earlier versions.
    if (auto problem = utf8_problem(value)) return fail("Unreadable chat migration agent: " + *problem);
    auto agent = from_key_text(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    if (!agent) return std::unexpected(agent.error());
    // Moved into the file; the meta table keeps only the pointer. A failed
    // move leaves the plain key where it was and is tried again next start.
    Result<void> moved = secret_file_present(file) ? Result<void>{} : write_agent_secret_file(file.string(), *agent);
    if (moved && secret_file_present(file)) {
        auto check = read_key_file(file);
        if (check && check->public_key == agent->public_key) {
            moved = point_at_file(db);
        } else {
            moved = fail("the secret file holds another key");
        }
    }
    if (!moved) {
        log_event(spdlog::level::warn, target, "Could not move the chat migration agent's key out of the store",
                  {{"error", moved.error().message}});
    }
    return finish_agent(std::move(*agent));
}

}  // namespace velvary::zorbin::db
