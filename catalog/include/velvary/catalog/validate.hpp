#pragma once
// The value rules of catalogue entries. Validation never stops at the first
// fault: it returns every problem, in a fixed order, as lower-case texts
// without a final full stop. An empty list means valid.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/catalog/entry.hpp"

namespace velvary::catalog {

using Problems = std::vector<std::string>;

// `hosted` selects the rules for published catalogues; it only changes the
// rules on paid games.
Problems validate_catalog_entry(const CatalogEntry& entry, std::string_view file_name, bool hosted);
Problems validate_local_catalog_entry(const CatalogEntry& entry, std::string_view file_name);

// The games of a published catalogue: each entry's own rules plus ids that
// are repeated or protected and downloads without HTTPS. Nothing when all pass.
std::optional<Problems> check_hosted_entry(std::span<const CatalogEntry> games);

// Lower-case letters, digits and "-", at least one.
bool is_kebab_case(std::string_view text);
// Exactly 64 hexadecimal digits, either case.
bool is_sha256(std::string_view text);

// Whether the download's URL names an archive the installer unpacks
// (".zip", ".tgz" or ".tar.gz" at the very end, letter case ignored).
bool is_supported_archive(const Download& download);

// A relative path that cannot leave the archive: no empty, "." or ".."
// piece, no ":" and no "\".
bool is_relative_archive_path(std::string_view path);

// The PNG bytes of a "data:image/png;base64," text within the size and
// pixel limits of catalogue art, or nothing.
std::optional<std::vector<std::uint8_t>> decode_png_data_uri(std::string_view text);

}  // namespace velvary::catalog
