#pragma once
// The install check over the install record kept beside an installed game
// or runtime: the installer's own, for callers holding only the download's
// texts. The restart file's records are the daemon's (saved.hpp).

#include "velvary/installer/layout.hpp"
#include "velvary/protocol/records/marker.hpp"
#include "velvary/protocol/records/saved.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::local_web {

using protocol::PlayerId;

using protocol::Marker;
using protocol::PartyCarry;
using protocol::Resume;
using protocol::SavedPlayerData;

inline constexpr std::string_view install_record_name = installer::install_record_name;

// The parts of a catalogue download the install check looks at.
struct InstallSource {
    std::string_view url;
    std::string_view sha256;
    std::optional<std::string_view> entrypoint;
};

// The entry file a download runs, relative to its install directory: the
// entrypoint, else the last piece of the URL, else "game". None when it
// would lie outside the install directory (absolute, or a `..` step).
std::optional<std::filesystem::path> entry_file_of(const InstallSource& download);

// The installed entry file's path when the install record reads, its digest
// equals the download's (ASCII case ignored) and the entry file is a
// regular file; otherwise none. Blocking: run it off the event loop.
std::optional<std::filesystem::path> read_install_record(const std::filesystem::path& install_dir,
                                                         const InstallSource& download);

template <class Download>
    requires requires(const Download& d) {
        d.url;
        d.sha256;
        d.entrypoint;
    }
std::optional<std::filesystem::path> read_install_record(const std::filesystem::path& install_dir,
                                                         const Download& download) {
    InstallSource source{download.url, download.sha256, std::nullopt};
    if (download.entrypoint) source.entrypoint = std::string_view(*download.entrypoint);
    return read_install_record(install_dir, source);
}

}  // namespace velvary::local_web
