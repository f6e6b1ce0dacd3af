/*
 * Reads a regular file into a string, with an optional cap on its size, and classifies the errors
 * that mean the path does not exist. The type checks run on the opened descriptor, so they
 * describe the very file that is then read.
 */
#include "velvary/platform/read_file.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "velvary/platform/unique_fd.hpp"

namespace velvary::platform {

Result<std::string> read_whole_file(const std::filesystem::path& path, std::optional<std::size_t> limit) {
    const std::string name = path.string();
    // Non-blocking, so that opening a FIFO does not wait for a writer; a
    // regular file reads the same either way.
    UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return std::unexpected(os_error(errno, name));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(os_error(errno, name));
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR, name));
    if (!S_ISREG(info.st_mode)) return std::unexpected(invalid_input(fmt::format("{}: not a regular file", name)));
    std::string bytes;
    // The reported size only reserves memory. The loop below reads to the end, so a file that grew
    // or reports size 0 still comes back whole.
    if (info.st_size > 0 && (!limit || static_cast<std::size_t>(info.st_size) <= *limit)) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno, name));
        }
        if (n == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        // Counts the bytes really read: with a limit of 10, a 10-byte file passes and an 11-byte
        // file fails.
        if (limit && bytes.size() > *limit) {
            return std::unexpected(invalid_data(fmt::format("{}: larger than {} bytes", name, *limit)));
        }
    }
    return bytes;
}

bool is_missing_file(const Error& error) {
    // ENOTDIR counts too: a parent that is a plain file means the path cannot exist.
    return error.kind == ErrorKind::os && (error.os_code == ENOENT || error.os_code == ENOTDIR);
}

}  // namespace velvary::platform
