/*
 * Keeps the player's device id, main profile and remembered profiles in one JSON file.
 * load_player_memory reads the file, or starts empty when there is none, and makes sure a device
 * id exists. Changes to profiles are made on a copy, and save_copy puts that copy in place of the
 * caller's memory only once it is written, or at once when saving is deferred.
 */
#include "velvary/local_web/player_memory.hpp"

#include "velvary/platform/home_dir.hpp"
#include "velvary/platform/private_file.hpp"
#include "velvary/protocol/hex_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace velvary::local_web {

namespace fs = std::filesystem;

// The first setting present wins. The first is taken as the full file path, while the other two
// name a base folder: a LOCALAPPDATA of "/data" gives "/data/velvary/players.json".
std::expected<fs::path, std::string> player_memory_path(const MemoryPathEnv& env) {
    if (env.player_memory) return fs::path(*env.player_memory);
    if (env.local_app_data) return fs::path(*env.local_app_data) / "velvary" / "players.json";
    auto base = platform::xdg_data_home(env.xdg_data_home, env.home);
    if (!base) {
        return std::unexpected("Cannot locate players.json: none of VELVARY_PLAYER_MEMORY, LOCALAPPDATA or an "
                               "absolute XDG_DATA_HOME is set, and " + base.error());
    }
    return *base / "velvary" / "players.json";
}

Result<Memory> parse_player_memory(std::string_view text) { return read_json_text<Memory>(text); }

std::string write_player_memory(const Memory& memory) { return protocol::to_json(memory); }

std::string generate_device_id() {
    // Two version-4 UUIDs as 64 hex digits, without hyphens.
    std::string id;
    // Two UUIDs of 16 bytes, two digits a byte: 2 * 16 * 2 = 64.
    id.reserve(64);
    for (int n = 0; n < 2; ++n) protocol::append_hex(id, json::Uuid::random_v4().bytes);
    return id;
}

namespace {

// missing is kept apart from failed because load_player_memory starts a new memory for the first
// and must not do so for the second, or an unreadable file would be taken for a first run.
enum class ReadOutcome { read, missing, failed };

ReadOutcome read_whole(const fs::path& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ReadOutcome::missing;
        error = fmt::format("cannot read {}: {}", path.string(), std::strerror(errno));
        return ReadOutcome::failed;
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt the read before any data came; nothing is lost, so it is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is built before close, which may change errno.
            error = fmt::format("cannot read {}: {}", path.string(), std::strerror(errno));
            ::close(fd);
            return ReadOutcome::failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::read;
}

// On a failed write the caller's memory stays as it was, so memory and file do not drift apart. In
// deferred mode nothing is written here; changes goes up by one instead, counted from the current
// memory and not from the copy.
std::expected<void, std::string> save_copy(PlayerMemory& memory, PlayerMemory copy) {
    if (memory.deferred) {
        copy.changes = memory.changes + 1;
        memory = std::move(copy);
        return {};
    }
    if (auto saved = save_player_memory(copy); !saved) return saved;
    memory = std::move(copy);
    return {};
}

}  // namespace

std::expected<PlayerMemory, std::string> load_player_memory(const fs::path& path) {
    PlayerMemory memory;
    std::string text;
    std::string error;
    switch (read_whole(path, text, error)) {
        case ReadOutcome::failed: return std::unexpected(std::move(error));
        case ReadOutcome::missing: break;
        case ReadOutcome::read: {
            auto parsed = parse_player_memory(text);
            // The reader's text can quote a profile: only the place is told.
            if (!parsed) return std::unexpected(fmt::format("{} is not a valid player memory", path.string()));
            memory.data = std::move(*parsed);
            break;
        }
    }
    // Must be set before the save below: without a path save_player_memory reports success and
    // writes nothing.
    memory.path = path;
    // Holds for a new memory and for a file without a device id. The id is saved at once so that
    // the next load finds the same one; if that fails, the load fails too.
    if (memory.data.device.empty()) {
        memory.data.device = generate_device_id();
        if (auto saved = save_player_memory(memory); !saved) return std::unexpected(std::move(saved.error()));
    }
    return memory;
}

std::expected<void, std::string> save_player_memory(const PlayerMemory& memory) {
    // A memory without a path lives only in the process, and saving it succeeds.
    if (!memory.path) return {};
    const fs::path& path = *memory.path;
    // A bare file name such as "players.json" has no parent folder to create. Folders that already
    // exist are no error.
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(fmt::format("cannot create {}: {}", parent.string(), ec.message()));
    }
    return platform::write_owner_only_file(path, write_player_memory(memory.data));
}

// main_initialized is set even when on is false, so a "no" counts as a decision and
// remember_joined_profile does not come back here. Turning off a profile that is not the main one
// changes nothing else.
std::expected<void, std::string> set_main_profile(PlayerMemory& memory, const Profile& profile, bool on) {
    PlayerMemory copy = memory;
    copy.data.main_initialized = true;
    if (on) {
        copy.data.main_profile = profile.id;
        copy.data.profiles.insert_or_assign(profile.id, profile);
    } else if (copy.data.main_profile == profile.id) {
        copy.data.main_profile.reset();
        copy.data.profiles.erase(profile.id);
    }
    return save_copy(memory, std::move(copy));
}

std::expected<void, std::string> remember_profile(PlayerMemory& memory, const Profile& profile, bool on) {
    PlayerMemory copy = memory;
    if (on) {
        copy.data.profiles.insert_or_assign(profile.id, profile);
    } else {
        copy.data.profiles.erase(profile.id);
        // Otherwise main_profile would go on naming a profile that was just erased.
        if (copy.data.main_profile == profile.id) copy.data.main_profile.reset();
    }
    return save_copy(memory, std::move(copy));
}

// The first join decides the main profile, and no answer counts as yes. Later joins without an
// answer change nothing, and with one they touch only the remembered profiles, plus the main one
// if it is the profile being forgotten.
std::expected<void, std::string> remember_joined_profile(PlayerMemory& memory, const Profile& profile,
                                                         std::optional<bool> remember) {
    if (!memory.data.main_initialized) return set_main_profile(memory, profile, remember.value_or(true));
    if (!remember) return {};
    return remember_profile(memory, profile, *remember);
}

std::optional<std::string> profile_owner_key(std::string_view profile_id) {
    if (profile_id.empty()) return std::nullopt;
    // Tested before the shorter prefix, which guests share: "cloud_guest7" has no owner key,
    // "cloud_42" gives "account:42", and "abc" gives "local:abc".
    if (profile_id.starts_with("cloud_guest")) return std::nullopt;
    if (profile_id.starts_with("cloud_")) return "account:" + std::string(profile_id.substr(6));
    return "local:" + std::string(profile_id);
}

}  // namespace velvary::local_web
