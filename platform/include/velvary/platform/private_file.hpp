#pragma once
// Every file the programs replace goes through here: written for the owner
// only (some hold secrets: the resume file with its profile texts and cloud
// session, the store's agent secret), and so that a reader, in this process or
// another, sees the old file or the whole new one, never a part.

#include "velvary/platform/error.hpp"
#include "velvary/protocol/records/saved.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace velvary::platform {

// The one temporary name a write of `path` goes through: "<path>.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Where a replacement failed: the file it replaces, the file the failing step
// worked on (the temporary or the file), the step ("remove", "create",
// "chmod", "write", "sync", "close", "rename" or "link") and the system's
// error. A folder that cannot be synced once the new name is in place fails
// nothing: the write is done, and the folder's failure ("sync folder") is
// logged as a warning.
struct FileWriteError {
    std::filesystem::path target;
    std::filesystem::path file;
    std::string_view step;
    std::error_code code;

    // "cannot write <target>: <step>: <the system's text>".
    std::string text() const;
    // An os error with the system's code and text() as its message.
    Error error() const;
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

// What flushes a folder after a rename: 0, or the errno of its failure.
using FolderSync = std::function<int(const std::filesystem::path& folder)>;
// For tests, to make the folder's sync fail: puts `sync` in place (nothing
// puts the real one back) and gives back the one it replaces.
FolderSync replace_folder_sync(FolderSync sync);

// The resume file: one Resume record in its compact form, owner only.
Result<void> save_resume_file(const std::filesystem::path& path, const protocol::Resume& resume);

}  // namespace velvary::platform
