#include "velvary/installer/playtest.hpp"

#include "velvary/catalog/validate.hpp"

namespace velvary::installer {

namespace fs = std::filesystem;

namespace {

bool is_https(std::string_view url) { return url.starts_with("https://"); }

}  // namespace

fs::path playtest_root(const fs::path& install_dir) { return install_dir / std::string(playtests_dir_name); }

bool playtest_form_ok(const catalog::CatalogEntry& entry) {
    if (!catalog::is_kebab_case(entry.id)) return false;
    const catalog::Download* download = entry.download_for(install_platform);
    if (!download || !catalog::is_sha256(download->sha256) || !is_https(download->url)) return false;
    if (download->entrypoint && !catalog::is_relative_archive_path(*download->entrypoint)) return false;
    if (const auto& rt = download->runtime) {
        if (!catalog::is_kebab_case(rt->id) || !catalog::is_sha256(rt->sha256) || !is_https(rt->url)) return false;
        if (!catalog::is_relative_archive_path(rt->entrypoint)) return false;
    }
    return true;
}

std::expected<InstalledGame, InstallError> install_playtest_build(const catalog::CatalogEntry& entry, const fs::path& install_dir,
                                                                  StatusSink sink, const DownloadLimits& limits) {
    return install_catalog_entry(entry, playtest_root(install_dir), std::move(sink), limits);
}

}  // namespace velvary::installer
