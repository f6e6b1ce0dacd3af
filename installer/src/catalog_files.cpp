/*
 * Turns a directory of .json files, plus an optional published document, into one catalogue load.
 * The directory comes from an override, from a candidate near the executable or from the source
 * tree. load_catalog drains a listing of it, sorts the paths and hands each file's text or read
 * error to catalog::build_catalog. The listing comes from an opener passed in as a parameter, so
 * the walk itself is not tied to the real file system. A failure of the listing ends the load,
 * while a single unreadable file travels on as its own error.
 */
#include "velvary/installer/catalog_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "velvary/protocol/utf8.hpp"

namespace velvary::installer {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int code) { return std::error_code(code, std::system_category()).message(); }

std::expected<std::string, std::string> read_text_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may set errno itself.
            const int code = errno;
            ::close(fd);
            return std::unexpected(os_error_text(code));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!protocol::is_valid_utf8(text)) return std::unexpected(std::string("file is not valid UTF-8"));
    return text;
}

// An error also gives false, so a candidate that cannot be examined is passed over like a missing
// one.
bool names_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The final component as text; empty when it is not valid text.
std::string file_name_of(const fs::path& path) {
    std::string name = path.filename().string();
    return protocol::is_valid_utf8(name) ? name : std::string();
}

}  // namespace

// A set variable wins without a check that its directory exists. Otherwise the candidates are
// tried in array order beside the executable, and the first that is a directory is taken.
fs::path resolve_catalog_dir_from(const char* catalog_variable, const std::optional<fs::path>& executable) {
    if (catalog_variable != nullptr) return fs::path(catalog_variable);
    if (executable && executable->has_parent_path()) {
        const fs::path dir = executable->parent_path();
        for (const auto candidate : catalog::catalog_dir_candidates) {
            fs::path joined = dir / candidate;
            if (names_directory(joined)) return joined;
        }
    }
    return catalog::source_tree_catalog_dir();
}

namespace {

class FileSystemListing final : public DirectoryListing {
public:
    explicit FileSystemListing(fs::directory_iterator it) : it_(std::move(it)) {}

    std::expected<std::optional<fs::path>, std::error_code> next() override {
        // A new iterator already stands on the first entry, so the first call must not advance or
        // that entry would be lost. Callers stop at the first empty result, because an end
        // iterator may not be incremented.
        if (started_) {
            // A failed step leaves the iterator at its end: the error is
            // what tells a broken listing from a finished one.
            std::error_code ec;
            it_.increment(ec);
            if (ec) return std::unexpected(ec);
        }
        started_ = true;
        if (it_ == fs::directory_iterator()) return std::optional<fs::path>();
        return std::optional<fs::path>(it_->path());
    }

private:
    fs::directory_iterator it_;
    bool started_ = false;
};

}  // namespace

std::expected<std::unique_ptr<DirectoryListing>, std::error_code> open_directory_listing(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(ec);
    return std::make_unique<FileSystemListing>(std::move(it));
}

catalog::CatalogLoad load_catalog(const fs::path& dir, const std::optional<fs::path>& published, const OpenListing& open) {
    auto cannot_read = [&](const std::error_code& ec) {
        return std::unexpected(catalog::Problems{fmt::format("cannot read {}: {}", dir.string(), ec.message())});
    };
    auto listing = open(dir);
    if (!listing) return cannot_read(listing.error());

    std::vector<fs::path> paths;
    for (;;) {
        auto item = (*listing)->next();
        if (!item) return cannot_read(item.error());
        if (!*item) break;
        // The match is exact: "a.json" is taken, "a.JSON" is not, and a file named just ".json"
        // has no extension and is skipped.
        if ((*item)->extension() == ".json") paths.push_back(std::move(**item));
    }
    // Directory order is unspecified; sorting gives build_catalog the same order on each load.
    std::sort(paths.begin(), paths.end());

    std::vector<catalog::CatalogFile> files;
    files.reserve(paths.size());
    for (const auto& path : paths) files.push_back(catalog::CatalogFile{file_name_of(path), read_text_file(path)});
    std::optional<std::string> published_text;
    if (published) {
        // An unreadable published catalogue is left out, as one that does not read.
        if (auto text = read_text_file(*published)) published_text = std::move(*text);
    }
    return catalog::build_catalog(files, published_text);
}

}  // namespace velvary::installer
