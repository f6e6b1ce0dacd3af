#include "velvary/launcher/update_cover.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "velvary/platform/fd_wait.hpp"
#include "velvary/platform/instance_lock.hpp"
#include "velvary/platform/process.hpp"

namespace velvary::launcher {

namespace {

std::string failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return fmt::format("{} {}: {}", what, path.string(), ec.message());
}

// A copy running from a folder that show_update_cover made: owned by us,
// owner-only, named with the prefix, directly under the temporary folder.
bool is_own_cover_folder(const fs::path& folder) {
    if (!folder.filename().string().starts_with(cover_folder_prefix)) return false;
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700;
}

}  // namespace

std::string opening_lobby_title(std::string_view lobby) { return fmt::format("Opening {}\u2026", lobby); }

std::expected<fs::path, std::string> show_update_cover(const fs::path& marker, std::string_view title,
                                                       const CoverStart& start) {
    fs::path executable = start.executable;
    if (executable.empty()) {
        auto found = platform::current_executable();
        if (!found) return std::unexpected(found.error().message);
        executable = *found;
    }
    const fs::path package_dir = executable.parent_path();
    if (package_dir.empty()) return std::unexpected(std::string("No package directory"));

    // Never a fixed name in the shared temporary folder: another user could
    // have put a folder or a program there first.
    const fs::path base = start.temp_dir.empty() ? fs::path("/tmp") : start.temp_dir;
    std::string pattern = (base / (std::string(cover_folder_prefix) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        return std::unexpected(fmt::format("cannot create the cover folder in {}: {}", base.string(),
                                           std::strerror(errno)));
    }
    const fs::path folder(name.data());
    // A folder nothing runs from is not left behind: each cover has its own name.
    auto fail = [&](std::string error) -> std::expected<fs::path, std::string> {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return std::unexpected(std::move(error));
    };

    std::error_code ec;
    for (fs::directory_iterator it(package_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != library_extension) continue;
        const bool is_file = it->is_regular_file(ec);
        if (ec) break;
        if (!is_file) continue;
        fs::copy_file(path, folder / path.filename(), fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(failure("cannot copy", path, ec));
    }
    if (ec) return fail(failure("cannot read", package_dir, ec));

    const fs::path program = folder / cover_program_name;
    fs::copy_file(executable, program, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(failure("cannot copy", executable, ec));

    {
        std::ofstream out(marker, std::ios::binary | std::ios::trunc);
        out << cover_marker_text;
        out.close();
        if (!out) return fail(fmt::format("cannot write {}", marker.string()));
    }

    platform::SpawnOptions options;
    options.program = program.string();
    options.args = {std::string(cover_flag), marker.string(), std::string(title)};
    options.cwd = folder;
    options.stdin_stream = platform::Stdio::null();
    options.stdout_stream = platform::Stdio::null();
    options.stderr_stream = platform::Stdio::null();
    options.new_process_group = true;
    options.parent_death_signal = 0;
    auto child = platform::spawn(options);
    if (!child) return fail(child.error().message);
    // Not waited for here; an owned thread reaps it, so no zombie stays while
    // the launcher lives on. When the launcher ends first the cover is let go
    // running: it closes on its own.
    auto cover = std::make_shared<platform::Child>(std::move(*child));
    std::expected<void, std::string> reaping = std::unexpected(std::string("no reaper"));
    if (start.reapers) {
        reaping = start.reapers->start("cover-reaper", [cover](std::stop_token stop, platform::Wakeup&) {
            if (platform::wait_readable(cover->pidfd(), stop) == platform::FdWait::readable) {
                (void)cover->wait();
            } else {
                cover->release();
            }
        });
    }
    if (!reaping) cover->release();
    return folder;
}

void run_update_cover_window(const std::optional<fs::path>& marker, std::string_view title,
                             const platform::CoverClock& clock) {
    // A window that cannot be made ends the cover; nothing else reports it.
    (void)platform::run_cover_window(marker, title, clock);
    auto executable = platform::current_executable();
    if (!executable || executable->filename() != cover_program_name) return;
    const fs::path folder = executable->parent_path();
    if (!is_own_cover_folder(folder)) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

std::string fatal_error_text(std::string_view error) {
    return fmt::format("Velvary could not start or close.\n\n{}", error);
}

void show_fatal_error(std::string_view error, const platform::ErrorDialog& dialog) {
    dialog("Velvary", fatal_error_text(error));
}

}  // namespace velvary::launcher
