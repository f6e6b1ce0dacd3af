/*
 * Installs a catalogue entry, and the runtime it may need, by download, digest check, unpacking
 * into a staging directory and a rename into place. install_catalog_entry calls
 * install_catalog_game for the runtime first and then for the game. Each call takes the target's
 * lock, returns early if a matching install record is there, and otherwise works under names
 * beside the target that are removed at its end. The record is written into staging just before
 * the rename, so a directory placed here carries it from the moment it appears. Progress goes to
 * the reporter's sink, and the last report is installed or failed.
 */
#include "velvary/installer/install.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "file_ops.hpp"
#include "velvary/installer/archive.hpp"
#include "velvary/installer/install_lock.hpp"
#include "velvary/installer/layout.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::installer {

namespace fs = std::filesystem;
using protocol::InstallState;

// Without a sink this does nothing, so callers report freely. A missing percent means that the
// progress is not known.
void InstallReporter::report(InstallState state, std::optional<std::uint8_t> percent, std::optional<std::string> label) const {
    if (sink) sink(protocol::InstallStatus{game, title, state, percent, std::move(label)});
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// A run's working names are held by a lock on each of them (flock on the
// file and on the directory) for as long as the run lasts. An install that
// starts removes what an earlier run left behind in its parent directory,
// but never a name whose lock is held: a run still going, in this process
// (another version of the game) or in another one.
class HeldName {
public:
    HeldName() = default;
    HeldName(const HeldName&) = delete;
    HeldName& operator=(const HeldName&) = delete;
    ~HeldName() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Makes the name (a file, or a directory) and locks it; a name that
    // cannot be made or locked is left unheld and the run finds out when it
    // writes there.
    void make(const fs::path& path, bool directory) {
        if (directory) {
            // mkdir fails on a name that already exists, so this run does not take over a
            // directory made by another; O_EXCL does the same for the file below.
            if (::mkdir(path.c_str(), 0755) != 0) return;
            fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        } else {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        }
        // The lock lasts as long as this descriptor is open, and the kernel drops it even if the
        // process dies. That is how a later run can tell a leftover from a name in use.
        if (fd_ >= 0) (void)::flock(fd_, LOCK_EX | LOCK_NB);
    }

private:
    int fd_ = -1;
};

// Whether a run holds `path` now; a name that cannot be opened is not held.
bool held_by_a_run(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that happens to bear a matching name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    // flock belongs to the open file, not to the process, so this second open conflicts even with
    // a lock taken in the same process. If the lock is obtained here, the close gives it up at
    // once.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void remove_leftovers(const fs::path& parent) {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) return;
    // Collected first and removed after the walk, since it is unspecified whether an iterator sees
    // changes made to its directory meanwhile.
    std::vector<fs::path> stale;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!name.starts_with(download_prefix) && !name.starts_with(staging_prefix)) continue;
        if (!held_by_a_run(it->path())) stale.push_back(it->path());
    }
    // Best effort: what cannot be removed stays for a later install and does not fail this one.
    for (const auto& p : stale) fs::remove_all(p, ec);
}

// The run's download file and staging directory: each made and held from
// when the run first needs it to its end, both removed then whatever the
// result.
struct WorkingNames {
    fs::path download;
    fs::path staging;
    HeldName download_held;
    HeldName staging_held;

    // Only the download file is made here; for staging, just the name is chosen. Both names lie in
    // the target's parent, so that the final rename stays within one directory.
    explicit WorkingNames(const fs::path& parent)
        : download(parent / fmt::format("{}{}", download_prefix, json::Uuid::random_v4().to_string())),
          staging(parent / fmt::format("{}{}", staging_prefix, json::Uuid::random_v4().to_string())) {
        download_held.make(download, false);
    }
    // Made when the archive is unpacked, not before.
    void make_staging() { staging_held.make(staging, true); }
    // This body runs before the HeldName members are destroyed, so the names disappear while their
    // locks are still held. After a successful install, staging has been renamed to the target,
    // and remove_all finds nothing under the old name.
    ~WorkingNames() {
        std::error_code ec;
        fs::remove(download, ec);
        fs::remove_all(staging, ec);
    }
    WorkingNames(const WorkingNames&) = delete;
    WorkingNames& operator=(const WorkingNames&) = delete;
};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The download file and the hash fed with every chunk written to it.
class Sink {
public:
    explicit Sink(const InstallReporter& reporter) : reporter_(reporter) {}
    ~Sink() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Must run before chunk and digest_hex, as it opens the file and makes the hash context. With
    // a known length it reports 0 percent, which is why chunk reports only values above 0.
    std::expected<void, InstallError> begin(const fs::path& file, std::optional<std::uint64_t> length) {
        length_ = length;
        reporter_.report(InstallState::downloading, length ? std::optional<std::uint8_t>(0) : std::nullopt);
        // Opens the file that HeldName has already made. O_TRUNC keeps the same file, so the lock
        // still covers it, and O_CREAT serves the case where HeldName could not make it.
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return std::unexpected(InstallError::io(last_error()));
        digest_.reset(EVP_MD_CTX_new());
        if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
            return std::unexpected(InstallError::io("Could not start the SHA-256 computation"));
        }
        return {};
    }

    // The hash takes the bytes as they arrive, so the digest needs no second pass over the file.
    std::expected<void, InstallError> chunk(std::span<const char> bytes) {
        EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size());
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(InstallError::io(last_error()));
            }
            if (n == 0) return std::unexpected(InstallError::io("failed to write whole buffer"));
            done += static_cast<std::size_t>(n);
        }
        received_ += bytes.size();
        // An unknown length gives no percentage, and a length of 0 would divide by zero.
        if (length_ && *length_ != 0) {
            // The product is taken in 128 bits because a 64-bit one could wrap for huge lengths.
            // With 2048 bytes announced, 512 received give 25; if 2050 arrive, min holds the value
            // at 100, so it fits the 8-bit percent.
            const auto shown = static_cast<unsigned __int128>(std::min(received_, *length_)) * 100 / *length_;
            const auto percent = static_cast<std::uint8_t>(shown);
            // Reports only when the whole percent rises, so many small chunks cause at most 100
            // reports.
            if (percent > last_percent_) {
                last_percent_ = percent;
                reporter_.report(InstallState::downloading, percent);
            }
        }
        return {};
    }

    bool started() const { return fd_ >= 0; }

    // fd_ is cleared first so that the destructor does not close the descriptor again. Unlike the
    // destructor, this passes on a write error that shows up only at close.
    std::expected<void, InstallError> close() {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0) return std::unexpected(InstallError::io(last_error()));
        return {};
    }

    // Ends the hash, so it is called once, after the last chunk.
    std::string digest_hex() {
        std::uint8_t out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(digest_.get(), out, &size);
        return protocol::hex_text(std::span<const std::uint8_t>(out, size));
    }

private:
    // Held by reference: the reporter must outlive the sink.
    const InstallReporter& reporter_;
    int fd_ = -1;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
    std::optional<std::uint64_t> length_;
    std::uint64_t received_ = 0;
    std::uint8_t last_percent_ = 0;
};

// Looks at the name itself without following a link, so a dangling symlink counts as existing and
// is moved aside like other damaged targets.
bool exists_at_all(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Moves staging to the target and returns the entry file's path there. If a matching install is
// already present, that one is returned and staging is left for WorkingNames to remove.
std::expected<fs::path, InstallError> place(const catalog::Download& download, const fs::path& target,
                                            const fs::path& parent, const fs::path& staging) {
    if (exists_at_all(target)) {
        if (auto installed = read_install_record(target, download)) return *installed;
        // Damaged: kept for good under a new name, never deleted.
        std::error_code ec;
        fs::rename(target, parent / fmt::format("{}{}", damaged_prefix, json::Uuid::random_v4().to_string()), ec);
        if (ec) return std::unexpected(InstallError::io(ec));
    }
    std::error_code ec;
    // A rename does not replace a directory that has files in it, so two installs cannot be mixed.
    fs::rename(staging, target, ec);
    if (ec) {
        // Another run may have placed the same download since the check above; its install then
        // counts as this one's result.
        if (auto installed = read_install_record(target, download)) return *installed;
        return std::unexpected(InstallError::io(ec));
    }
    // Dereferenced without a test because run has already refused a download whose entry path has
    // no value under staging.
    return *entry_path(target, download);
}

// Takes one download from its URL to the target. Each step returns on its first error, and the
// caller's WorkingNames clears up whatever was made until then.
std::expected<fs::path, InstallError> run(const catalog::Download& download, const fs::path& target, const fs::path& parent,
                                          WorkingNames& names, const InstallReporter& reporter,
                                          const DownloadLimits& limits) {
    Sink sink(reporter);
    FetchHandlers handlers{
        [&](std::optional<std::uint64_t> length) { return sink.begin(names.download, length); },
        [&](std::span<const char> bytes) { return sink.chunk(bytes); },
    };
    if (auto fetched = fetch(download.url, limits, handlers); !fetched) return std::unexpected(fetched.error());
    // Closed before verifying, so that a late write error is reported as an io error and the
    // archive is not read from an incomplete file.
    if (auto closed = sink.close(); !closed) return std::unexpected(closed.error());

    reporter.report(InstallState::verifying);
    const std::string actual = sink.digest_hex();
    // Stands before the unpacking, so the archive code is given only a download whose digest
    // matched the catalogue.
    if (!same_digest(actual, download.sha256)) return std::unexpected(InstallError::sha256_mismatch(download.sha256, actual));

    reporter.report(InstallState::extracting);
    names.make_staging();
    std::error_code ec;
    // An existing directory is no error here, so this normally changes nothing; it makes the
    // directory when make_staging could not.
    fs::create_directories(names.staging, ec);
    if (ec) return std::unexpected(InstallError::io(ec));
    // An exception from the unpacking, such as std::bad_alloc, becomes an ordinary error here, so
    // the caller still gets to report the failure.
    try {
        if (auto unpacked = install_archive(download, names.download, names.staging); !unpacked) {
            return std::unexpected(unpacked.error());
        }
    } catch (const std::exception& failure) {
        return std::unexpected(InstallError::extract_failed(failure.what()));
    }

    const auto entry = entry_path(names.staging, download);
    if (!entry) return std::unexpected(InstallError::extract_failed("Declared entrypoint is outside the install directory"));
    if (!fs::is_regular_file(*entry, ec)) return std::unexpected(InstallError::extract_failed("Declared entrypoint is missing"));
    // A single download is written 0644 and a zip entry without a Unix mode
    // unpacks so too; the entry file is what a launch runs, so its owner may
    // run it. No other file's mode changes.
    fs::permissions(*entry, fs::perms::owner_exec, fs::perm_options::add, ec);
    if (ec) {
        return std::unexpected(InstallError::io(fmt::format("Could not make the entry file executable: {}", os_error_text(ec))));
    }

    std::string record;
    write_marker_json(Marker{download.sha256, download.url}, record);
    // Written after the unpacking and the entry checks. If it came earlier, a failure in one of
    // those steps could leave a record beside incomplete files.
    if (auto written = detail::write_whole_file(names.staging / std::string(install_record_name), record); !written) {
        return std::unexpected(InstallError::io(written.error()));
    }
    return place(download, target, parent, names.staging);
}

// The texts tested here go into directory names. An empty result means that the name may be used.
std::optional<InstallError> unsafe_name(std::string_view text) {
    if (is_plain_component(text)) return std::nullopt;
    return InstallError::io(fmt::format("Not a plain directory name: {}", text));
}

}  // namespace

std::expected<fs::path, InstallError> install_catalog_game(const catalog::Download& download, const fs::path& target,
                                                           const InstallReporter& reporter, const DownloadLimits& limits) {
    // Held for the whole install. A second caller given the same lock waits here, then finds the
    // record below and downloads nothing.
    const auto lock = install_lock(target);
    std::lock_guard held(*lock);

    if (auto installed = read_install_record(target, download)) return *installed;
    const fs::path parent = target.parent_path();
    if (parent.empty()) return std::unexpected(InstallError::io("Missing install parent"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(InstallError::io(ec));
    // Runs before this run makes its own names; those of other runs still going are spared by
    // their locks.
    remove_leftovers(parent);

    // Declared after the lock, so it is destroyed first and the clean-up happens while the target
    // is still locked.
    WorkingNames names(parent);
    return run(download, target, parent, names, reporter, limits);
}

std::expected<InstalledGame, InstallError> install_catalog_entry(const catalog::CatalogEntry& entry, const fs::path& root,
                                                                 StatusSink sink, const DownloadLimits& limits) {
    // The runtime and the game share this reporter, so both downloads appear under the game's id
    // and title, and the percentage starts again for the second.
    const InstallReporter reporter{entry.id, entry.title, std::move(sink)};
    // Called on the spot, so that each early return inside still reaches the single final report
    // below.
    auto result = [&]() -> std::expected<InstalledGame, InstallError> {
        const catalog::Download* download = entry.download_for(install_platform);
        if (!download) return std::unexpected(InstallError::not_eligible());
        if (auto bad = unsafe_name(entry.id)) return std::unexpected(*bad);
        if (auto bad = unsafe_name(download->sha256)) return std::unexpected(*bad);

        std::optional<InstalledRuntime> runtime;
        if (download->runtime) {
            const auto& rt = *download->runtime;
            if (auto bad = unsafe_name(rt.id)) return std::unexpected(*bad);
            if (auto bad = unsafe_name(rt.sha256)) return std::unexpected(*bad);
            // Done before the game: if the runtime fails, the game is not downloaded. If the game
            // fails later, the runtime stays in place, and the next attempt finds it by its
            // record.
            auto installed = install_catalog_game(rt.to_download(), resolve_runtimes_dir(root, rt), reporter, limits);
            if (!installed) return std::unexpected(installed.error());
            runtime = InstalledRuntime{std::move(*installed), rt.argument};
        }

        const fs::path dir = game_version_dir(root, entry.id, *download);
        auto game = install_catalog_game(*download, dir, reporter, limits);
        if (!game) return std::unexpected(game.error());
        // Also reached when the game was already installed, since install_catalog_game then
        // returns the existing path as a success.
        write_entry_marker(dir, entry);
        return InstalledGame{dir, std::move(*game), std::move(runtime)};
    }();
    if (result) {
        reporter.report(InstallState::installed);
    } else {
        reporter.report(InstallState::failed, std::nullopt, install_error_display(result.error()));
    }
    return result;
}

}  // namespace velvary::installer
