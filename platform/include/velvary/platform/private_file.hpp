#pragma once
// Every file the programs replace goes through here: written for the owner
// only (some hold secrets: the resume file with its profile texts and cloud
// session, the store's agent secret), and so that a reader, in this process or
// another, sees the old file or the whole new one, never a part.

#include "velvary/protocol/records/saved.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velvary::platform {

// The one temporary name a write of `path` goes through: "<path>.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Where a replacement failed: the file it replaces, the file the failing step
// worked on (the temporary, the file or its folder), the step ("remove",
// "create", "chmod", "write", "sync", "close", "rename" or "link", "sync folder") and
// the system's error.
struct FileWriteError {
    std::filesystem::path target;
    std::filesystem::path file;
    std::string_view step;
    std::error_code code;

    // "cannot write <target>: <step>: <the system's text>".
    std::string text() const;
};

// Where a file has a temporary name of its own (beside it): a fixed one whose
// leftover is replaced, or a fresh random one that must not exist yet (a file
// already there fails the write at "create" and is left as it is).
struct TemporaryName {
    std::filesystem::path path;
    bool fresh = false;
};

// write_owner_only_file below, through `temporary` where it is given.
std::expected<void, FileWriteError> replace_owner_only_file(const std::filesystem::path& path, std::string_view bytes,
                                                            const TemporaryName& temporary = {});

// The same for a file that must not be replaced once there (a key): the
// whole file appears at `path` or nothing does, and a file already there is
// kept and fails the write at "link" with EEXIST.
std::expected<void, FileWriteError> create_owner_only_file(const std::filesystem::path& path, std::string_view bytes,
                                                           const TemporaryName& temporary = {});

// Writes the bytes under the temporary name beside `path` (created 0600;
// one left by a write that was cut short is replaced), flushes them to disk,
// renames the file over `path` and flushes the folder so the new name
// survives a power loss. On failure `path` is untouched and no temporary
// file stays; the error names the path and the cause.
std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// The resume file: one Resume record in its compact form, owner only.
std::expected<void, std::string> save_resume_file(const std::filesystem::path& path, const protocol::Resume& resume);

}  // namespace velvary::platform
