#pragma once
// The restart hand-off: the three paths the launcher gives, and the resume
// file that carries the party into the next daemon.

#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>

#include "velvary/platform/error.hpp"
#include "velvary/protocol/records/saved.hpp"

namespace velvary::daemon {

struct HandOffPaths {
    std::filesystem::path update_ready_file;
    std::filesystem::path resume_file;
    std::filesystem::path update_splash_file;
};

// A file last changed this long ago or earlier is stale.
inline constexpr std::chrono::seconds resume_freshness{900};

// Reads the record and always deletes the file. Nothing when the file is
// missing, unreadable, not a record, or not fresh at `now`; a file that is
// there but unusable is reported with a warning saying why.
std::optional<protocol::Resume> read_resume_file(
    const std::filesystem::path& path,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Temporary name beside the file, then a rename; owner-only permissions.
platform::Result<void> write_resume_file(const protocol::Resume& resume, const std::filesystem::path& path);

// The web server's carried state as the resume file's `web` value, or why it cannot be.
using WebStateCapture = std::function<std::expected<json::Value, std::string>()>;

// Once a restart has saved the party: puts the web server's carried state
// (taken with `capture` only then) in place of the file's `web` value,
// keeping the party and the next lobby, and writes the file again as
// write_resume_file does. A file that cannot be read (no restart was saved)
// is left alone; one that is no resume record is an error, and so are a
// state that cannot be captured (both other errors) and a failed write (its
// os error).
platform::Result<void> hand_back_web_state(const std::filesystem::path& path, const WebStateCapture& capture);

}  // namespace velvary::daemon
