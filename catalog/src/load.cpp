#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "velvary/protocol/utf8.hpp"
#include "velvary/catalog/load.hpp"

namespace velvary::catalog {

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

bool names_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The final component as text; empty when it is not valid text.
std::string file_name_of(const fs::path& path) {
    std::string name = path.filename().string();
    return protocol::is_valid_utf8(name) ? name : std::string();
}

// The published catalogue's games, or nothing when it is to be ignored.
std::optional<std::vector<CatalogEntry>> read_published(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    auto doc = PublishedCatalog::read_json(*text);
    if (!doc || doc->schema != 1) return std::nullopt;
    if (check_hosted_entry(doc->games)) return std::nullopt;
    return std::move(doc->games);
}

void merge_published(std::vector<CatalogEntry>& entries, std::vector<CatalogEntry>&& published) {
    for (auto& game : published) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const CatalogEntry& e) { return e.id == game.id; });
        if (it == entries.end()) {
            entries.push_back(std::move(game));
            continue;
        }
        // Published art wins; what it lacks comes from the package entry.
        if (!game.cover) game.cover = std::move(it->cover);
        if (!game.icon) game.icon = std::move(it->icon);
        if (!game.screenshot) game.screenshot = std::move(it->screenshot);
        *it = std::move(game);
    }
}

}  // namespace

std::optional<fs::path> current_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

fs::path source_tree_catalog_dir() { return fs::path(VELVARY_CATALOG_MODULE_DIR) / "../../catalog/games"; }

fs::path resolve_catalog_dir_from(const char* catalog_variable, const std::optional<fs::path>& executable) {
    if (catalog_variable != nullptr) return fs::path(catalog_variable);
    if (executable && executable->has_parent_path()) {
        const fs::path dir = executable->parent_path();
        for (const char* candidate : {"../Resources/catalog/games", "../catalog/games", "catalog/games"}) {
            fs::path joined = dir / candidate;
            if (names_directory(joined)) return joined;
        }
    }
    return source_tree_catalog_dir();
}

fs::path resolve_catalog_dir() { return resolve_catalog_dir_from(std::getenv("VELVARY_CATALOG"), current_executable()); }

CatalogLoad load_catalog(const fs::path& dir, const std::optional<fs::path>& published) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(Problems{fmt::format("cannot read {}: {}", dir.string(), ec.message())});

    std::vector<fs::path> paths;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing that breaks off part way would leave games out and still
        // look like a whole catalogue.
        if (ec) return std::unexpected(Problems{fmt::format("cannot read {}: {}", dir.string(), ec.message())});
        const fs::path& path = it->path();
        if (path.extension() == ".json") paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());

    Problems problems;
    std::vector<CatalogEntry> entries;
    for (const auto& path : paths) {
        const std::string name = file_name_of(path);
        auto text = read_text_file(path);
        if (!text) {
            problems.push_back(fmt::format("{}: unreadable: {}", name, text.error()));
            continue;
        }
        auto entry = CatalogEntry::read_json(*text);
        if (!entry) {
            problems.push_back(fmt::format("{}: {}", name, entry.error().text()));
            continue;
        }
        for (const auto& problem : validate_local_catalog_entry(*entry, name)) {
            problems.push_back(fmt::format("{}: {}", name, problem));
        }
        entries.push_back(std::move(*entry));
    }
    std::set<std::string> ids;
    for (const auto& entry : entries) {
        if (!ids.insert(entry.id).second) problems.push_back(fmt::format("duplicate id '{}'", entry.id));
    }
    if (!problems.empty()) return std::unexpected(std::move(problems));

    if (published) {
        if (auto games = read_published(*published)) merge_published(entries, std::move(*games));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CatalogEntry& a, const CatalogEntry& b) { return a.id < b.id; });
    return entries;
}

CatalogLoad load_published_catalog(const fs::path& dir) {
    std::optional<fs::path> published;
    if (const char* value = std::getenv("VELVARY_PUBLISHED_CATALOG")) published = fs::path(value);
    return load_catalog(dir, published);
}

}  // namespace velvary::catalog
