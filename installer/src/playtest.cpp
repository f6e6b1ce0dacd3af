/*
 * Installs playtest builds with the ordinary catalogue installer, under a root of their own below
 * the install folder. playtest_form_problem checks the fields that become paths or addresses and
 * returns the first problem as text, or nothing. install_playtest_build does not call it, so a
 * caller that wants that answer asks first.
 */
#include "velvary/installer/playtest.hpp"

#include "velvary/catalog/validate.hpp"

namespace velvary::installer {

namespace fs = std::filesystem;

namespace {

bool is_https(std::string_view url) { return url.starts_with("https://"); }

}  // namespace

fs::path playtest_root(const fs::path& install_dir) { return install_dir / std::string(playtests_dir_name); }

std::optional<std::string> playtest_form_problem(const catalog::CatalogEntry& entry) {
    if (!catalog::is_kebab_case(entry.id)) return "the build's id is not kebab-case";
    const catalog::Download* download = entry.download_for(install_platform);
    if (!download) return "the build has no download for this platform";
    if (!catalog::is_sha256(download->sha256)) return "the build's sha256 is not 64 hexadecimal digits";
    if (!is_https(download->url)) return "the build's download is not an https address";
    // A missing entrypoint is accepted, because relative_entry then takes the file name from the
    // URL. The runtime's entrypoint below has no such fallback and is always checked.
    if (download->entrypoint && !catalog::is_relative_archive_path(*download->entrypoint))
        return "the build's entrypoint is not a relative path inside its archive";
    if (const auto& rt = download->runtime) {
        if (!catalog::is_kebab_case(rt->id)) return "the build's runtime id is not kebab-case";
        if (!catalog::is_sha256(rt->sha256)) return "the build's runtime sha256 is not 64 hexadecimal digits";
        if (!is_https(rt->url)) return "the build's runtime download is not an https address";
        if (!catalog::is_relative_archive_path(rt->entrypoint))
            return "the build's runtime entrypoint is not a relative path inside its archive";
    }
    return std::nullopt;
}

std::expected<InstalledGame, InstallError> install_playtest_build(const catalog::CatalogEntry& entry, const fs::path& install_dir,
                                                                  StatusSink sink, const DownloadLimits& limits) {
    // Only the root differs from a normal install.
    return install_catalog_entry(entry, playtest_root(install_dir), std::move(sink), limits);
}

}  // namespace velvary::installer
