#include "velvary/daemon/restarts/resume.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "velvary/logging/logging.hpp"
#include "velvary/platform/private_file.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;

std::optional<protocol::Resume> read_resume_file(const fs::path& path, fs::file_time_type now) {
    std::error_code ec;
    auto modified = fs::last_write_time(path, ec);
    bool fresh = !ec && modified <= now && now - modified < resume_freshness;

    std::ifstream in(path, std::ios::binary);
    bool opened = static_cast<bool>(in);
    std::string bytes;
    if (opened) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bool read_failed = !opened || in.bad();
    in.close();

    std::error_code removed;
    bool existed = fs::remove(path, removed);
    if (!opened && !existed) return std::nullopt;

    auto warn = [&](std::string_view why) {
        logging::warn("resume file ignored", {logging::field("path", path.string()), logging::field("reason", why)});
    };
    if (read_failed) {
        warn("could not be read");
        return std::nullopt;
    }
    auto record = protocol::read_resume_text(bytes);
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
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return {};
    in.close();
    auto record = protocol::read_resume_text(bytes);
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
