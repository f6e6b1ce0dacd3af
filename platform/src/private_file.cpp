#include "velvary/platform/private_file.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velvary::platform {

namespace {

std::string failure(const std::filesystem::path& path, std::string_view what, int err) {
    return fmt::format("cannot write {}: {}: {}", path.string(), what, std::strerror(err));
}

// One temporary name per file: writes from this process take turns.
std::mutex& writes() {
    static std::mutex m;
    return m;
}

// Flushes the folder holding `path`, so that a rename in it is on disk.
// Filesystems that cannot sync a folder (EINVAL) have nothing to flush.
int sync_folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) err = errno;
    ::close(fd);
    return err;
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    std::lock_guard lock(writes());
    const std::filesystem::path temp = temporary_path_for(path);

    // A temporary file left by a write that was killed goes first; the new
    // one is created afresh, so a link planted under that name is never followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(failure(path, "remove", errno));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return std::unexpected(failure(path, "create", errno));
    auto abandon = [&](std::string_view what) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(failure(path, what, err));
    };
    // The mode given to open() is narrowed by the umask only; make it exact.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return abandon("chmod");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("sync");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(failure(path, "close", err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(failure(path, "rename", err));
    }
    if (const int err = sync_folder_of(path); err != 0) return std::unexpected(failure(path, "sync folder", err));
    return {};
}

std::expected<void, std::string> save_resume_file(const std::filesystem::path& path, const protocol::Resume& resume) {
    return write_owner_only_file(path, protocol::write_resume_text(resume));
}

}  // namespace velvary::platform
