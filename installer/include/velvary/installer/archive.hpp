#pragma once
// Unpacking a download into its staging directory. The archive kind comes
// from the URL alone: ".zip", ".tgz" or ".tar.gz" (any letter case) are
// unpacked, anything else is one file copied under the URL's last piece.
// Nothing is ever written outside the staging directory: entries with an
// absolute path or a ".." step, links that lead out of it, writes through a
// link and special files (devices, pipes, sockets) are refused, and the
// whole unpack fails.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/catalog/entry.hpp"
#include "velvary/installer/error.hpp"

namespace velvary::installer {

// An archive entry's path as a relative path inside the staging directory,
// "/"-separated, without empty or "." pieces ("" for the directory itself).
// None when it is absolute, names a drive, or holds a ".." piece ("\"
// counts as a separator here too: the same archive is unpacked on Windows).
std::optional<std::string> archive_entry_path(std::string_view path);

// Whether a symbolic link stored at `link_path` (as given by
// archive_entry_path) with the target text `target` points inside the
// staging directory when its pieces are followed by name.
bool link_stays_inside(std::string_view link_path, std::string_view target);

// Unpacks or copies `file` (the download's bytes) into `staging`, which
// exists. Io for files that cannot be opened or copied; ExtractFailed with
// the reader's or the refusal's text otherwise.
std::expected<void, InstallError> install_archive(const catalog::Download& download, const std::filesystem::path& file,
                                                  const std::filesystem::path& staging);

}  // namespace velvary::installer
