#include "velvary/platform/instance_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velvary::platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error(errno, path.string()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Any failure to lock means someone else owns the directory.
        ::close(fd);
        return std::optional<FileLock>{};
    }
    return std::optional<FileLock>{FileLock(fd)};
}

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(os_error(ec.value(), "find the program's path"));
    return path;
}

}  // namespace velvary::platform
