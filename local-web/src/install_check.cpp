#include "velvary/local_web/install_check.hpp"

#include "velvary/protocol/text_reader.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace velvary::local_web {

namespace {

bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::filesystem::path> entry_file_of(const InstallSource& download) {
    std::string entry;
    if (download.entrypoint) {
        entry = std::string(*download.entrypoint);
    } else {
        const std::string_view url = download.url;
        const std::size_t slash = url.rfind('/');
        entry = std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
        if (entry.empty()) entry = "game";
    }
    // Joined to the install directory, an absolute path or a `..` step would
    // name a file outside it.
    const std::filesystem::path relative(entry);
    if (relative.empty() || relative.is_absolute() || relative.has_root_path()) return std::nullopt;
    for (const auto& step : relative) {
        if (step == "..") return std::nullopt;
    }
    return relative;
}

std::optional<std::filesystem::path> read_install_record(const std::filesystem::path& install_dir,
                                                         const InstallSource& download) {
    const auto text = read_whole(install_dir / std::string(install_record_name));
    if (!text) return std::nullopt;
    const auto marker = protocol::from_json_text<Marker>(*text);
    if (!marker) return std::nullopt;
    const auto entry = entry_file_of(download);
    if (!entry) return std::nullopt;
    if (!same_digest(marker->sha256, download.sha256)) return std::nullopt;
    std::filesystem::path file = install_dir / *entry;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

}  // namespace velvary::local_web
