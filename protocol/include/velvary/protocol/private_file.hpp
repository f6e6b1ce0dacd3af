#pragma once
// Files of the daemon's own that hold secrets (the resume file with its
// profile texts and cloud session): written for the owner only, and so that
// a reader sees the old file or the whole new one, never a part.

#include "velvary/protocol/records/saved.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velvary::protocol {

// Writes the bytes under a temporary name beside `path` (created 0600),
// flushes them to disk and renames the file over `path`. On failure nothing
// is left behind and `path` is untouched; the error names the path and the cause.
std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// The resume file: one Resume record in its compact form, owner only.
std::expected<void, std::string> save_resume_file(const std::filesystem::path& path, const Resume& resume);

}  // namespace velvary::protocol
