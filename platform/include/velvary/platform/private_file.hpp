#pragma once
// Files of the daemon's own that hold secrets (the resume file with its
// profile texts and cloud session): written for the owner only, and so that
// a reader sees the old file or the whole new one, never a part.

#include "velvary/protocol/records/saved.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velvary::platform {

// The one temporary name a write of `path` goes through: "<path>.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Writes the bytes under the temporary name beside `path` (created 0600;
// one left by a write that was cut short is replaced), flushes them to disk,
// renames the file over `path` and flushes the folder so the new name
// survives a power loss. On failure `path` is untouched and no temporary
// file stays; the error names the path and the cause.
std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// The resume file: one Resume record in its compact form, owner only.
std::expected<void, std::string> save_resume_file(const std::filesystem::path& path, const protocol::Resume& resume);

}  // namespace velvary::platform
