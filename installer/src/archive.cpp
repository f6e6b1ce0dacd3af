#include "velvary/installer/archive.hpp"

#include <cerrno>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "velvary/catalog/validate.hpp"
#include "velvary/installer/layout.hpp"
#include "velvary/platform/unique_fd.hpp"

namespace velvary::installer {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> pieces_of(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool starts_absolute(std::string_view path) {
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return true;
    // "C:..." names a drive on Windows.
    const auto first = path.substr(0, path.find_first_of("/\\"));
    return first.find(':') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> archive_entry_path(std::string_view path) {
    if (starts_absolute(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    for (const auto piece : pieces_of(path)) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += piece;
    }
    return out;
}

namespace {

// Follows the target's pieces, split at any of `separators`, from the folder holding the link.
bool walk_stays_inside(std::string_view link_path, std::string_view target, std::string_view separators) {
    std::vector<std::string_view> where = pieces_of(link_path);
    // The link's own name; a link is followed from the directory holding it.
    if (!where.empty()) where.pop_back();
    std::erase_if(where, [](std::string_view p) { return p.empty() || p == "."; });
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find_first_of(separators, start);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view piece = target.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (where.empty()) return false;
            where.pop_back();
        } else {
            where.push_back(piece);
        }
    }
    return true;
}

}  // namespace

bool link_stays_inside(std::string_view link_path, std::string_view target) {
    if (target.empty() || starts_absolute(target) || target.find('\0') != std::string_view::npos) return false;
    // The target is stored as given: here only "/" separates its pieces, on
    // Windows "\" does too, and it has to stay inside under both readings
    // ("x\y/../.." climbs one level above the link's folder here, none there).
    return walk_stays_inside(link_path, target, "/\\") && walk_stays_inside(link_path, target, "/");
}

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string reader_text(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text && *text ? std::string(text) : std::string(fallback);
}

bool inside(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// After unpacking, every link must still resolve inside the staging
// directory; a chain of links can lead out where each one alone did not.
std::expected<void, InstallError> check_links(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const fs::path resolved = fs::weakly_canonical(it->path(), ec);
        if (ec || !inside(root, resolved)) {
            return std::unexpected(InstallError::extract_failed(
                fmt::format("link leaves the staging directory: {}", it->path().lexically_relative(root).generic_string())));
        }
    }
    if (ec) return std::unexpected(InstallError::extract_failed(ec.message()));
    return {};
}

// The reader turns the names an archive stores as UTF-8 (zip's UTF-8 flag,
// pax headers) into the thread's locale, and gives none for a name it cannot
// convert; the daemon runs in the "C" locale, where every name beyond ASCII
// would be lost. So the unpack switches its own thread, never the process,
// to a UTF-8 locale and puts the thread's old one back when done. On a host
// without one, such names fail the unpack rather than disappear.
class Utf8Names {
public:
    Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (utf8_) previous_ = ::uselocale(utf8_);
    }
    ~Utf8Names() {
        if (!utf8_) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

std::expected<void, InstallError> unpack(int fd, bool zip, const fs::path& staging) {
    const Utf8Names names;
    std::error_code ec;
    const fs::path root = fs::canonical(staging, ec);
    if (ec) return std::unexpected(InstallError::io(ec));

    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!in || !out) return std::unexpected(InstallError::extract_failed("could not create the archive reader"));
    if (zip) {
        archive_read_support_format_zip_seekable(in.get());
    } else {
        archive_read_support_filter_gzip(in.get());
        archive_read_support_format_tar(in.get());
    }
    // The staging path is canonical, so the secure checks see no link above it.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_fd(in.get(), fd, 65536) != ARCHIVE_OK) {
        return std::unexpected(InstallError::extract_failed(reader_text(in.get(), "could not read the archive")));
    }

    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(in.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next < ARCHIVE_WARN) return std::unexpected(InstallError::extract_failed(reader_text(in.get(), "damaged archive")));

        const char* raw = archive_entry_pathname(entry);
        // A name the reader could not convert is an entry that cannot be
        // written where it belongs; skipping it would install a game with
        // files missing.
        if (!raw) {
            return std::unexpected(InstallError::extract_failed(
                fmt::format("an entry's name cannot be read: {}", reader_text(in.get(), "the name is not valid text"))));
        }
        const std::string name = raw;
        const auto relative = archive_entry_path(name);
        if (!relative) return std::unexpected(InstallError::extract_failed(fmt::format("entry path leaves the staging directory: {}", name)));
        if (relative->empty()) continue;

        const auto type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            const auto target = archive_entry_path(hardlink);
            if (!target || target->empty()) {
                return std::unexpected(InstallError::extract_failed(fmt::format("link leaves the staging directory: {}", name)));
            }
            archive_entry_set_hardlink(entry, (root / *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*relative, target)) {
                return std::unexpected(InstallError::extract_failed(fmt::format("link leaves the staging directory: {}", name)));
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(InstallError::extract_failed(fmt::format("unsupported entry type: {}", name)));
        }
        archive_entry_set_pathname(entry, (root / *relative).c_str());

        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return std::unexpected(InstallError::extract_failed(reader_text(out.get(), "could not write an entry")));
        }
        if (!hardlink && type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int r = archive_read_data_block(in.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) return std::unexpected(InstallError::extract_failed(reader_text(in.get(), "damaged archive")));
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
                    return std::unexpected(InstallError::extract_failed(reader_text(out.get(), "could not write an entry")));
                }
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return std::unexpected(InstallError::extract_failed(reader_text(out.get(), "could not write an entry")));
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return std::unexpected(InstallError::extract_failed(reader_text(out.get(), "could not finish the unpack")));
    }
    return check_links(root);
}

}  // namespace

std::expected<void, InstallError> install_archive(const catalog::Download& download, const fs::path& file, const fs::path& staging) {
    if (catalog::is_supported_archive(download)) {
        platform::UniqueFd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0) return std::unexpected(InstallError::io(std::error_code(errno, std::system_category())));
        return unpack(in.fd, ascii_lower(download.url).ends_with(".zip"), staging);
    }
    const std::string name = single_file_name(download.url);
    // The name comes from outside: it must stay one level inside staging.
    if (!is_plain_component(name)) return std::unexpected(InstallError::io(fmt::format("Download name is not a plain file name: {}", name)));
    std::error_code ec;
    fs::copy_file(file, staging / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(InstallError::io(ec));
    return {};
}

}  // namespace velvary::installer
