/*
 * Replaces a file with one that only its owner may read or write. The bytes go to a temporary file
 * beside the target, which is synced, closed and then renamed over it, so that a reader opening
 * the path finds the old contents or the new, not a part. A failure after creation removes the
 * temporary file.
 */
#include "velvary/protocol/private_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velvary::protocol {

namespace {

std::string failure(const std::filesystem::path& path, std::string_view what, int err) {
    return fmt::format("cannot write {}: {}: {}", path.string(), what, std::strerror(err));
}

}  // namespace

std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = path;
    // The process id and the counter keep writers in different processes and threads on separate
    // names; staying in the target's directory lets rename replace it in one step.
    temp += fmt::format(".tmp.{}.{}", ::getpid(), counter.fetch_add(1));

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return std::unexpected(failure(path, "create", errno));
    auto abandon = [&](std::string_view what) {
        // Saved first, since close and unlink may overwrite errno.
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
        // A write may take less than asked: after 4 of 10 bytes, the next call offers the
        // remaining 6.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("sync");
    // Not handed to abandon, which would close the descriptor a second time.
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
    return {};
}

std::expected<void, std::string> save_resume_file(const std::filesystem::path& path, const Resume& resume) {
    return write_owner_only_file(path, write_resume_text(resume));
}

}  // namespace velvary::protocol
