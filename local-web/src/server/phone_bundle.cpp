/*
 * Packs a folder of web files into one JSON value, with each file as base64 text under its path
 * relative to the root. pack_phone_bundle checks and resolves the root, then walk_folder descends
 * through it, adding to a single Walk. The first error ends the whole walk, so a partial bundle is
 * never returned. Only after the walk is the declared entry looked up among the packed files.
 */
#include "velvary/local_web/server/phone_bundle.hpp"

#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "velvary/platform/read_file.hpp"
#include "velvary/protocol/base64.hpp"

namespace velvary::local_web {

namespace fs = std::filesystem;

namespace {

using Failure = std::unexpected<std::string>;

// Shared by every level of the recursion, so the size and file limits cover the whole tree and not
// one folder. The listing is held by reference and must outlive the walk.
struct Walk {
    explicit Walk(const installer::OpenListing& listing) : open(listing) {}
    const installer::OpenListing& open;
    fs::path root;
    json::Object files;
    std::size_t total = 0;
};

std::expected<void, std::string> walk_folder(Walk& walk, const fs::path& folder) {
    std::error_code ec;
    const fs::path relative_folder = folder.lexically_relative(walk.root);
    // The root relative to itself is ".", which passes; a path that climbs out starts with "..".
    if (relative_folder.empty() || *relative_folder.begin() == "..") return Failure("Invalid bundle directory");
    std::size_t depth = 0;
    for (const auto& piece : relative_folder) {
        // Skipping "." puts the root at depth 0 and "a/b" at 2. The limit is tested before the
        // folder is opened.
        if (piece != ".") ++depth;
    }
    if (depth > bundle_max_depth) return Failure("Phone bundle nesting too deep");

    auto listing = walk.open(folder);
    if (!listing || !*listing) return Failure("Cannot read phone bundle");
    for (;;) {
        // A listing that breaks off would pack part of the folder as if it
        // were all of it.
        auto item = (*listing)->next();
        if (!item) return Failure("Cannot read phone bundle entry");
        if (!*item) break;
        const fs::path& path = **item;
        // Reads the entry itself without following a link, so links are refused before the walk
        // could leave the root or circle back. This comes ahead of the type filter, so a link with
        // an unpacked type fails the bundle too.
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec) return Failure("Cannot read phone bundle entry");
        if (fs::is_symlink(status)) return Failure("Phone bundles cannot contain symlinks");
        if (fs::is_directory(status)) {
            if (auto walked = walk_folder(walk, path); !walked) return walked;
            continue;
        }
        const fs::path relative_path = path.lexically_relative(walk.root);
        if (relative_path.empty()) return Failure("Invalid bundle path");
        const std::string relative = relative_path.generic_string();
        // Other types are skipped before the name check: "my notes.txt" is ignored, but "my
        // icon.png" fails the bundle for its space.
        if (!is_bundle_file_type(relative)) continue;
        if (!is_valid_bundle_name(relative)) return Failure("Invalid bundle filename");
        // A pipe or device would never end.
        if (!fs::is_regular_file(status)) return Failure("Cannot read phone bundle file");
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) return Failure("Cannot read phone bundle file");
        if (size > bundle_max_file_bytes) return Failure("Phone bundle file too large");
        // The file may have grown since it was listed.
        auto bytes = platform::read_whole_file(path, bundle_max_file_bytes);
        if (!bytes) {
            return Failure(bytes.error().kind == platform::ErrorKind::invalid_data ? "Phone bundle file too large"
                                                                                   : "Cannot read phone bundle file");
        }
        std::string encoded = protocol::encode_base64(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        // Counts the encoded text, not the file bytes: 300 bytes add 400.
        walk.total += encoded.size();
        if (walk.total > bundle_max_encoded_bytes || walk.files.size() >= bundle_max_files)
            return Failure("Phone bundle too large");
        walk.files.emplace_back(relative, json::Value(std::move(encoded)));
    }
    return {};
}

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

// Takes what follows the last dot, case-sensitively: "app.min.js" is packed, "LOGO.PNG" is not.
// With no dot the whole path is compared.
bool is_bundle_file_type(std::string_view relative) {
    static constexpr std::string_view packed[] = {"js", "css", "svg", "png", "jpg", "html", "json", "jpeg", "webp", "woff2"};
    const auto dot = relative.rfind('.');
    const std::string_view type = dot == std::string_view::npos ? relative : relative.substr(dot + 1);
    for (auto t : packed) {
        if (t == type) return true;
    }
    return false;
}

// Each piece between slashes must be non-empty, so a leading, trailing or doubled slash fails, as
// does "css/../app.js".
bool is_valid_bundle_name(std::string_view relative) {
    if (relative.size() > bundle_max_path_bytes) return false;
    std::size_t start = 0;
    for (;;) {
        const auto slash = relative.find('/', start);
        const std::string_view piece =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        for (char c : piece) {
            if (!is_name_byte(c)) return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::expected<json::Value, std::string> pack_phone_bundle(const protocol::CompanionScreen& screen,
                                                          std::string_view session, std::string_view title,
                                                          const installer::OpenListing& open) {
    if (!screen.root) return Failure("No phone bundle root");
    // A NUL would end the path where the system reads it.
    if (screen.root->empty() || screen.root->front() != '/' || screen.root->find('\0') != std::string::npos)
        return Failure("Phone bundle root must be absolute");
    std::error_code ec;
    Walk walk(open);
    // Resolves links in the root path itself, so the root may be reached through a link although
    // links inside it are refused.
    walk.root = fs::canonical(fs::path(*screen.root), ec);
    if (ec) return Failure("Cannot resolve phone bundle");
    if (auto walked = walk_folder(walk, walk.root); !walked) return Failure(std::move(walked.error()));
    if (!screen.entry) return Failure("No web phone screen declared");
    bool found = false;
    // An exact text match with the relative path: "index.html" is found, "./index.html" is not.
    for (const auto& [key, value] : walk.files) found = found || key == *screen.entry;
    if (!found) return Failure("Phone bundle entry is missing");
    json::Object bundle;
    bundle.emplace_back("entry", json::Value(*screen.entry));
    bundle.emplace_back("files", json::Value(std::move(walk.files)));
    bundle.emplace_back("game", json::Value(screen.game));
    bundle.emplace_back("session", json::Value(std::string(session)));
    bundle.emplace_back("title", json::Value(std::string(title)));
    return json::sort_keys(json::Value(std::move(bundle)));
}

}  // namespace velvary::local_web
