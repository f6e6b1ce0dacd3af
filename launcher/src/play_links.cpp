#include "velvary/launcher/play_links.hpp"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "velvary/launcher/files.hpp"
#include "velvary/platform/instance_lock.hpp"
#include "velvary/platform/process.hpp"
#include "velvary/platform/read_file.hpp"

namespace velvary::launcher {

std::expected<void, std::string> forward_play_link(const fs::path& data_dir, std::string_view game_id) {
    std::string text = "{\"game\":";
    json::write_escaped_json_string(text, game_id);
    text += '}';
    return write_file_replacing(data_dir / "catalog-request.json", text,
                                fmt::format("catalog-request-{}.tmp", ::getpid()));
}

namespace {

// A quoted argument of a desktop entry's Exec key. Two layers of escapes:
// inside the double quotes `"`, `` ` ``, `$` and `\` take a backslash, and the
// key's value as a whole is a string whose backslashes, line breaks, tabs and
// carriage returns are escaped again; '%' is doubled as field codes need.
std::string exec_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
            case '`':
            case '$': out += "\\\\"; out += c; break;
            case '\\': out += "\\\\\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

// The Exec line of this executable's entry, which also tells an entry of
// ours from one another program (or another copy of this one) wrote.
std::string exec_line(const fs::path& executable) {
    return "Exec=" + exec_quoted(executable.string()) + " --open-url %u";
}

}  // namespace

std::string desktop_entry(const fs::path& executable) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Velvary\n"
        "{}\n"
        "MimeType=x-scheme-handler/velvary;\n"
        "NoDisplay=true\n"
        "Terminal=false\n",
        exec_line(executable));
}

std::expected<fs::path, std::string> applications_dir(const LauncherConfig& config) {
    auto data_home = platform::xdg_data_home(config.xdg_data_home, config.home);
    if (!data_home) return std::unexpected(data_home.error());
    return *data_home / "applications";
}

std::expected<void, std::string> register_link_scheme(const LinkRegistration& registration) {
    std::error_code ec;
    fs::create_directories(registration.applications, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", registration.applications.string(), ec.message()));
    auto written = write_file_replacing(registration.applications / desktop_file_name,
                                        desktop_entry(registration.executable));
    if (!written) return written;
    platform::SpawnOptions command;
    command.program = registration.xdg_mime;
    command.args = {"default", std::string(desktop_file_name), "x-scheme-handler/velvary"};
    command.stdin_stream = platform::Stdio::null();
    command.stdout_stream = platform::Stdio::null();
    auto child = platform::spawn(command);
    if (!child) return std::unexpected(fmt::format("{}: {}", registration.xdg_mime, child.error().message));
    auto status = child->wait();
    if (!status || !status->success()) return std::unexpected(std::string("Could not register Velvary links"));
    return {};
}

std::expected<void, std::string> unregister_link_scheme(const LinkRegistration& registration) {
    const fs::path entry = registration.applications / desktop_file_name;
    std::error_code ec;
    if (!fs::exists(entry, ec)) {
        if (ec) return std::unexpected(fmt::format("{}: {}", entry.string(), ec.message()));
        return {};
    }
    auto read = platform::read_whole_file(entry);
    if (!read) return std::unexpected(fmt::format("{}: could not be read", entry.string()));
    const std::string& text = *read;
    // Another program's entry, or one naming another copy of Velvary, stays.
    const std::string own = exec_line(registration.executable);
    bool ours = false;
    std::string_view rest = text;
    while (!rest.empty() && !ours) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        ours = line == own;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (!ours) return {};
    fs::remove(entry, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", entry.string(), ec.message()));
    return {};
}

namespace {

std::optional<LinkRegistration> this_registration(const LauncherConfig& config) {
    auto executable = platform::current_executable();
    auto applications = applications_dir(config);
    if (!executable || !applications) return std::nullopt;
    return LinkRegistration{*executable, *applications};
}

}  // namespace

void register_links_hook(const LauncherConfig& config) {
    if (auto registration = this_registration(config)) (void)register_link_scheme(*registration);
}

void unregister_links_hook(const LauncherConfig& config) {
    if (auto registration = this_registration(config)) (void)unregister_link_scheme(*registration);
}

}  // namespace velvary::launcher
