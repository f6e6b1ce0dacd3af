#pragma once
// Small blocking file helpers shared by the installer's sources.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velvary::installer::detail {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);
// Creates or truncates the file and writes all of `bytes`.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velvary::installer::detail
