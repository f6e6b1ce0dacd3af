#pragma once
// A game's phone-screen folder packed into one JSON object, every servable
// file as base64 text, for showing the screen on phones outside the LAN.
// Strict limits on depth, names, sizes and count; no links at all. A bundle
// is complete or not made: any broken limit fails it with one text.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "velvary/installer/catalog_files.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/companion.hpp"

namespace velvary::local_web {

inline constexpr std::size_t bundle_max_depth = 12;
inline constexpr std::size_t bundle_max_path_bytes = 200;
inline constexpr std::uintmax_t bundle_max_file_bytes = 393216;
inline constexpr std::size_t bundle_max_encoded_bytes = 2097152;
inline constexpr std::size_t bundle_max_files = 128;

// Whether a file of that relative path (`/` separators) is packed at all, by
// the text after its last dot (the whole text without one).
bool is_bundle_file_type(std::string_view relative);
// A packed file's relative path: at most 200 bytes, pieces of ASCII letters,
// digits, `-`, `.` and `_`, none empty, `.` or `..`.
bool is_valid_bundle_name(std::string_view relative);

// {"entry","files","game","session","title"}, or the failure's text. A
// folder listing that cannot be opened or breaks off part way fails the
// bundle. `open` lists a folder (the file system's listing but in tests).
std::expected<json::Value, std::string> pack_phone_bundle(
    const protocol::CompanionScreen& screen, std::string_view session, std::string_view title,
    const installer::OpenListing& open = installer::open_directory_listing);

}  // namespace velvary::local_web
