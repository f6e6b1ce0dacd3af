/*
 * Reads or writes a whole file in one blocking call and reports failure as a std::error_code.
 */
#include "file_ops.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "velvary/platform/read_file.hpp"
#include "velvary/platform/unique_fd.hpp"

namespace velvary::installer::detail {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (bytes) return std::move(*bytes);
    const auto& error = bytes.error();
    // A FIFO or a device where a record should be reads as an invalid one.
    return std::unexpected(std::error_code(error.kind == platform::ErrorKind::os ? error.os_code : EINVAL,
                                           std::system_category()));
}

// The file is emptied before the first write, so an error part-way leaves a short file under its
// name. The installer calls this inside its staging directory, before the rename that makes the
// result visible.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    platform::UniqueFd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return std::unexpected(last_error());
    // A write may take only part: if 6 of 10 bytes go out, the next round sends the other 4.
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // Without this, a write that makes no progress would loop for ever.
        if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Taken out of its owner first so that it is closed only once. The result matters because some
    // file systems report a failed write only at close.
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace velvary::installer::detail
