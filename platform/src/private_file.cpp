#include "velvary/platform/private_file.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "velvary/logging/logging.hpp"

namespace velvary::platform {

namespace {

// One temporary name per file: writes from this process take turns.
std::mutex& writes() {
    static std::mutex m;
    return m;
}

// Flushes a folder, so that a rename in it is on disk. Filesystems that
// cannot sync a folder (EINVAL) have nothing to flush.
int sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) err = errno;
    ::close(fd);
    return err;
}

// Replaced by tests only; taken under writes().
FolderSync& folder_sync() {
    static FolderSync sync = sync_folder;
    return sync;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

std::string FileWriteError::text() const {
    return fmt::format("cannot write {}: {}: {}", target.string(), step, code.message());
}

Error FileWriteError::error() const { return Error{ErrorKind::os, code.value(), text()}; }

namespace {

enum class Existing { replace, keep };

std::expected<void, FileWriteError> write_through_temporary(const std::filesystem::path& path, std::string_view bytes,
                                                            const TemporaryName& temporary, Existing existing) {
    std::lock_guard lock(writes());
    const std::filesystem::path temp = temporary.path.empty() ? temporary_path_for(path) : temporary.path;
    auto failed = [&](const std::filesystem::path& file, std::string_view step, int err) {
        return std::unexpected(FileWriteError{path, file, step, std::error_code(err, std::generic_category())});
    };

    // A temporary file left by a write that was killed goes first; the new
    // one is created afresh, so a link planted under that name is never followed.
    if (!temporary.fresh && ::unlink(temp.c_str()) != 0 && errno != ENOENT) return failed(temp, "remove", errno);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return failed(temp, "create", errno);
    auto abandon = [&](std::string_view step) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(temp, step, err);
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
        // A write that takes nothing would be asked again for ever: a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return abandon("write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("sync");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(temp, "close", err);
    }
    if (existing == Existing::keep) {
        // link() never replaces a file already there; the temporary name goes either way.
        const int linked = ::link(temp.c_str(), path.c_str());
        const int err = errno;
        ::unlink(temp.c_str());
        if (linked != 0) return failed(path, "link", err);
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(path, "rename", err);
    }
    // The new file is in place and readers see it whole: the write is done.
    // Only its survival of a power loss is in doubt, which is told, not failed.
    const std::filesystem::path folder = folder_of(path);
    if (const int err = folder_sync()(folder); err != 0) {
        const FileWriteError unsynced{path, folder, "sync folder", std::error_code(err, std::generic_category())};
        logging::warn("wrote the file but could not sync its folder",
                              {logging::field("path", path.string()), logging::field("error", unsynced.text())});
    }
    return {};
}

}  // namespace

FolderSync replace_folder_sync(FolderSync sync) {
    std::lock_guard lock(writes());
    FolderSync before = std::move(folder_sync());
    folder_sync() = sync ? std::move(sync) : FolderSync(sync_folder);
    return before;
}

std::expected<void, FileWriteError> replace_owner_only_file(const std::filesystem::path& path, std::string_view bytes,
                                                            const TemporaryName& temporary) {
    return write_through_temporary(path, bytes, temporary, Existing::replace);
}

std::expected<void, FileWriteError> create_owner_only_file(const std::filesystem::path& path, std::string_view bytes,
                                                           const TemporaryName& temporary) {
    return write_through_temporary(path, bytes, temporary, Existing::keep);
}

std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    auto written = replace_owner_only_file(path, bytes);
    if (!written) return std::unexpected(written.error().text());
    return {};
}

Result<void> save_resume_file(const std::filesystem::path& path, const protocol::Resume& resume) {
    auto written = replace_owner_only_file(path, protocol::write_resume_text(resume));
    if (!written) return std::unexpected(written.error().error());
    return {};
}

}  // namespace velvary::platform
