#include "velvary/daemon/restarts/resume.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "velvary/logging/logging.hpp"
#include "velvary/platform/private_file.hpp"
#include "velvary/platform/read_file.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;

std::optional<protocol::Resume> read_resume_file(const fs::path& path, fs::file_time_type now) {
    std::error_code ec;
    auto modified = fs::last_write_time(path, ec);
    bool fresh = !ec && modified <= now && now - modified < resume_freshness;

    auto bytes = platform::read_whole_file(path);
    if (!bytes && platform::is_missing_file(bytes.error())) return std::nullopt;
    // Whatever was read, the file goes; a folder of that name is not the
    // resume file and stays.
    if (bytes || bytes.error().os_code != EISDIR) {
        std::error_code removed;
        fs::remove(path, removed);
    }

    auto warn = [&](std::string_view why) {
        logging::warn("resume file ignored", {logging::field("path", path.string()), logging::field("reason", why)});
    };
    if (!bytes) {
        warn(fmt::format("could not be read: {}", bytes.error().message));
        return std::nullopt;
    }
    auto record = protocol::read_resume_text(*bytes);
    if (!record) {
        // The reader's message may quote the file's content; only its place is logged.
        const auto& error = record.error();
        warn(error.has_position() ? fmt::format("not a resume record (line {} column {})", error.line, error.column)
                                  : std::string("not a resume record"));
        return std::nullopt;
    }
    if (!fresh) {
        logging::info("stale resume file ignored", {logging::field("path", path.string())});
        return std::nullopt;
    }
    return std::move(*record);
}

platform::Result<void> hand_back_web_state(const fs::path& path, const WebStateCapture& capture) {
    // Nothing to hand over when the restart wrote no file.
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return {};
    auto record = protocol::read_resume_text(*bytes);
    if (!record) {
        // The reader's message may quote the file's content; only its place is told.
        const auto& error = record.error();
        return std::unexpected(platform::other_error(
            error.has_position()
                ? fmt::format("the resume file is no resume record (line {} column {})", error.line, error.column)
                : std::string("the resume file is no resume record")));
    }
    auto web = capture();
    if (!web) return std::unexpected(platform::other_error(web.error()));
    record->web = std::move(*web);
    if (auto written = write_resume_file(*record, path); !written) {
        platform::Error error = written.error();
        error.message = "could not hand the web state over: " + error.message;
        return std::unexpected(std::move(error));
    }
    return {};
}

platform::Result<void> write_resume_file(const protocol::Resume& resume, const fs::path& path) {
    return platform::save_resume_file(path, resume);
}

}  // namespace velvary::daemon
