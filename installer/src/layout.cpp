/*
 * Turns catalogue values into paths: the install root, then a folder per id and digest beneath it,
 * then the entry file inside that folder. Digests are lower-cased before they become folder names,
 * so two spellings of one digest share a folder. The folder builders join ids unchecked, while
 * relative_entry does its own checking.
 */
#include "velvary/installer/layout.hpp"

#include "velvary/platform/home_dir.hpp"

namespace velvary::installer {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> resolve_install_dir_from(const char* install_variable, const char* appdata,
                                                              const char* xdg_data_home,
                                                              const std::expected<fs::path, std::string>& home) {
    // Used exactly as given; the two fallbacks add velvary/games.
    if (install_variable) return fs::path(install_variable);
    if (appdata) return fs::path(appdata) / "velvary" / "games";
    // A Linux desktop has no APPDATA: its per-user data folder, never the
    // working directory.
    auto data_home = platform::xdg_data_home(
        xdg_data_home ? std::optional<std::string_view>(xdg_data_home) : std::nullopt, home);
    if (!data_home) {
        return std::unexpected("Cannot locate the install folder: none of VELVARY_INSTALL_DIR, APPDATA or an "
                               "absolute XDG_DATA_HOME is set, and " + data_home.error());
    }
    return *data_home / "velvary" / "games";
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool same_digest(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

bool is_plain_component(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    // The explicit length 3 keeps the NUL byte in the set; a plain literal would end before it.
    return text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Callers pass id and digest through is_plain_component first, or a value such as ".." would leave
// the install folder.
fs::path game_version_dir(const fs::path& install_dir, std::string_view game_id, const catalog::Download& download) {
    return install_dir / fs::path(std::string(game_id)) / fs::path(ascii_lower(download.sha256));
}

fs::path resolve_runtimes_dir(const fs::path& install_dir, const catalog::RuntimeDownload& runtime) {
    return install_dir / fs::path(std::string(runtimes_dir_name)) / fs::path(runtime.id) / fs::path(ascii_lower(runtime.sha256));
}

// A URL ending in "/a/pong.bin" gives "pong.bin"; one ending in a slash gives "game".
std::string single_file_name(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
    if (name.empty()) name = "game";
    return name;
}

std::optional<fs::path> relative_entry(const catalog::Download& download) {
    const fs::path relative(download.entrypoint ? *download.entrypoint : single_file_name(download.url));
    if (relative.empty() || relative.has_root_path()) return std::nullopt;
    for (const auto& step : relative) {
        // Refuses "bin/../run" too, although it would stay inside the folder.
        if (step == "..") return std::nullopt;
    }
    return relative;
}

std::optional<fs::path> entry_path(const fs::path& dir, const catalog::Download& download) {
    auto relative = relative_entry(download);
    if (!relative) return std::nullopt;
    return dir / *relative;
}

}  // namespace velvary::installer
