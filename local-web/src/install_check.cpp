/*
 * Answers where a download's entry file lies and what its install record says, by passing both
 * questions to the installer in the installer's own type.
 */
#include "velvary/local_web/install_check.hpp"

#include "velvary/installer/layout.hpp"
#include "velvary/installer/records.hpp"

namespace velvary::local_web {

namespace {

// The installer judges installs; this only carries the fields across.
catalog::Download as_download(const InstallSource& source) {
    // The source's text fields are copied into owned strings; an absent entrypoint leaves the
    // field as default-constructed, so the installer can tell it from a given one.
    catalog::Download download;
    download.url = std::string(source.url);
    download.sha256 = std::string(source.sha256);
    if (source.entrypoint) download.entrypoint = std::string(*source.entrypoint);
    return download;
}

}  // namespace

std::optional<std::filesystem::path> entry_file_of(const InstallSource& download) {
    return installer::relative_entry(as_download(download));
}

std::optional<std::filesystem::path> read_install_record(const std::filesystem::path& install_dir,
                                                         const InstallSource& download) {
    return installer::read_install_record(install_dir, as_download(download));
}

}  // namespace velvary::local_web
