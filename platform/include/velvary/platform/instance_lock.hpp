#pragma once
// One instance per user: an exclusive lock over a whole file, taken without
// waiting and held while the handle lives.

#include <filesystem>
#include <optional>

#include "velvary/platform/error.hpp"

namespace velvary::platform {

class FileLock {
public:
    FileLock() = default;
    explicit FileLock(int fd) : fd_(fd) {}
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    int fd_ = -1;
};

// Opens the file for writing (created when missing, never truncated) and
// tries the lock. None when another holder has it; an error when the file
// cannot be opened.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

// The running program's own file.
Result<std::filesystem::path> current_executable();

}  // namespace velvary::platform
