#pragma once
// The update cover: a copy of the launcher, started from a private folder of
// its own, that covers the screen while the party moves from one daemon to
// the next; and the dialog that ends a failed start.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/platform/cover_window.hpp"
#include "velvary/platform/error_dialog.hpp"
#include "velvary/platform/owned_thread.hpp"

namespace velvary::launcher {

namespace fs = std::filesystem;

inline constexpr std::string_view cover_flag = "--update-cover";
inline constexpr std::string_view default_cover_title = "Updating Velvary\u2026";
inline constexpr std::string_view restarting_cover_title = "Restarting Velvary\u2026";
// The marker's content while the cover is up.
inline constexpr std::string_view cover_marker_text = "updating";
// Every cover gets a fresh folder "<prefix>XXXXXX" under the temporary folder.
inline constexpr std::string_view cover_folder_prefix = "VelvaryUpdateCover-";

// The copy of the launcher inside the cover folder, and the extension of the
// package's libraries that go beside it.
#ifdef _WIN32
inline constexpr std::string_view cover_program_name = "VelvaryUpdateCover.exe";
inline constexpr std::string_view library_extension = ".dll";
#else
inline constexpr std::string_view cover_program_name = "VelvaryUpdateCover";
inline constexpr std::string_view library_extension = ".so";
#endif

std::string opening_lobby_title(std::string_view lobby);

struct CoverStart {
    // The running launcher (empty: this process's executable).
    fs::path executable;
    // Where the cover folder is made (the configuration's temporary folder;
    // empty: /tmp).
    fs::path temp_dir;
    // Where the thread that reaps the cover runs; none: the cover is let go
    // running, and the process that inherits it reaps it.
    platform::OwnedThreads* reapers = nullptr;
};

// Copies the launcher and the package's libraries into a fresh owner-only
// folder, writes the marker and starts the copy with --update-cover, without
// waiting for it. Gives the cover folder.
std::expected<fs::path, std::string> show_update_cover(const fs::path& marker, std::string_view title,
                                                       const CoverStart& start = {});

// The --update-cover mode: the window until it closes; then a copy running
// from its own cover folder removes that folder.
void run_update_cover_window(const std::optional<fs::path>& marker, std::string_view title,
                             const platform::CoverClock& clock = {});

// "Velvary could not start or close.", an empty line, the error.
std::string fatal_error_text(std::string_view error);
void show_fatal_error(std::string_view error, const platform::ErrorDialog& dialog);

}  // namespace velvary::launcher
