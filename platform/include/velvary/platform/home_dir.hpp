#pragma once
// The user's home folder, which the per-user default locations (the
// launcher's data folder, the player store, players.json, the install
// folder, the desktop entry) lie under. A program started with a clean
// environment has no HOME, yet its user still has a home: the password
// database names it. Read once, where a program reads its configuration;
// the functions that build the locations take the result as a value.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace velvary::platform {

// The home folder, or the text that says why there is none.
using HomeDir = std::expected<std::filesystem::path, std::string>;

// From the values alone: HOME when it is an absolute path, else the password
// database's home of the user (`passwd_home`, none when it has no entry or
// the entry names no absolute folder), else an error naming what is missing.
HomeDir home_dir_from(std::optional<std::string_view> home_variable, std::optional<std::string_view> passwd_home,
                      uid_t uid);

// HOME as the program's environment holds it, else the password database's
// entry for the real user id (getpwuid_r).
HomeDir home_dir(std::optional<std::string_view> home_variable);

// The per-user data folder of the XDG layout: XDG_DATA_HOME when it is an
// absolute path (a relative one is to be ignored), else <home>/.local/share;
// the home's error when it is needed and missing.
std::expected<std::filesystem::path, std::string> xdg_data_home(std::optional<std::string_view> xdg_data_home_variable,
                                                                const HomeDir& home);

}  // namespace velvary::platform
