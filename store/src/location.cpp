/*
 * Works out where the per-user data and the store live, and narrows the store's files to their
 * owner. Paths come from the environment through the lookup passed in, and nothing here creates
 * the folders. Tightening goes on past a failure, so one file that refuses does not leave the
 * others open, and the first error is what the caller gets.
 */
#include "velvary/store/location.hpp"

#include "velvary/platform/read_file.hpp"

#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "velvary/platform/home_dir.hpp"

namespace velvary::store {

std::expected<std::filesystem::path, std::string> data_dir(const EnvLookup& env) {
    // Taken first and as it stands; the XDG and home lookups run only without it.
    if (auto local = env("LOCALAPPDATA")) return std::filesystem::path(*local);
    const auto home = env("HOME");
    auto data_home = platform::xdg_data_home(env("XDG_DATA_HOME"), platform::home_dir(home));
    if (!data_home) {
        return std::unexpected("Cannot locate the per-user data folder: neither LOCALAPPDATA nor an absolute "
                               "XDG_DATA_HOME is set, and " + data_home.error());
    }
    return std::move(*data_home);
}

std::expected<std::filesystem::path, std::string> store_dir(const EnvLookup& env) {
    // Used whole, with no subfolder added, and before data_dir is asked, so it works even where no
    // home folder can be found.
    if (auto store = env("VELVARY_STORE")) return std::filesystem::path(*store);
    auto data = data_dir(env);
    if (!data) return data;
    return *data / "velvary/store";
}

std::optional<std::string> keep_store_owner_only(const std::filesystem::path& dir, std::string_view store_file,
                                                 std::initializer_list<std::string_view> other_files, bool own_folder) {
    namespace fs = std::filesystem;
    // Still empty at the end means that no step noted an error.
    std::optional<std::string> first_error;
    auto note = [&](const fs::path& path, const std::string& error) {
        if (!first_error) first_error = path.string() + ": " + error;
    };
    if (own_folder) {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) note(dir, ec.message());
    }
    // Made here, owner-only, so no other user can read it between its
    // creation and the first tightening.
    const fs::path file = dir / store_file;
    // The mode applies only to a file created here; an existing one keeps its content, as nothing
    // truncates it, and is tightened in the loop below. O_NOFOLLOW makes the open fail on a
    // symbolic link, which is then noted.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else {
        note(file, std::strerror(errno));
    }
    // Only the store's own names: the folder may hold files of others
    // (VELVARY_STORE can name any folder), and those keep their modes.
    std::vector<std::string> own;
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal", ".lock"}) {
        own.push_back(std::string(store_file) + std::string(suffix));
    }
    for (std::string_view name : other_files) own.emplace_back(name);
    for (const auto& name : own) {
        const fs::path path = dir / name;
        // Links are left alone: a chmod would go to what they point at.
        std::error_code type_ec;
        // A missing file is not of regular type either, so absent side files are skipped without
        // an error.
        if (fs::symlink_status(path, type_ec).type() != fs::file_type::regular) continue;
        std::error_code perm_ec;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, perm_ec);
        if (perm_ec) note(path, perm_ec.message());
    }
    return first_error;
}

std::expected<std::filesystem::path, std::string> legacy_settings_path(const EnvLookup& env) {
    auto data = data_dir(env);
    if (!data) return data;
    return *data / "velvary/player-settings.json";
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    // Every read failure becomes nullopt, so callers cannot tell a missing file from an unreadable
    // one.
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace velvary::store
