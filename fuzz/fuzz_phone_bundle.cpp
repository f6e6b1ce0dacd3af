// A phone-screen folder packed into a bundle. The input lays out a small
// tree: lines of "path<TAB>content" (a path ending in '/' is a folder, one
// starting with '@' a link to the rest of the line). A bundle that is made
// holds only packed types under valid names, within every limit, and each
// value decodes to the file's bytes.
#include "fuzz_support.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "velvary/local_web/server/phone_bundle.hpp"
#include "velvary/protocol/base64.hpp"

using namespace velvary;
namespace fs = std::filesystem;

namespace {

// Only plain pieces, so that the tree stays inside its folder.
bool safe_relative(std::string_view path) {
    // Joining an absolute path to the root would replace the root, and an empty path would name
    // the root itself, so both are refused.
    if (path.empty() || path.front() == '/' || path.size() > 300) return false;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Pieces are compared whole: "a/../b" is refused at its second piece, while "..a" passes.
        // A NUL would cut the name short at the system call.
        if (piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    (void)local_web::is_bundle_file_type(text);
    (void)local_web::is_valid_bundle_name(text);

    const fs::path root = fs::temp_directory_path() / ("velvary-fuzz-bundle-" + std::to_string(::getpid()));
    std::error_code ec;
    // The folder name is the same for each input this process runs, so files left by an earlier
    // one must go first.
    fs::remove_all(root, ec);
    fs::create_directories(root);
    std::string entry;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        auto tab = line.find('\t');
        // Without a tab, substr up to npos keeps the whole line, so "a.html" alone gives an empty
        // file.
        std::string_view path = line.substr(0, tab);
        std::string_view content = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
        bool link = !path.empty() && path.front() == '@';
        if (link) path.remove_prefix(1);
        bool folder = !path.empty() && path.back() == '/';
        if (folder) path.remove_suffix(1);
        // Runs after the '@' and the last '/' are stripped, so a bare "@" or "/" is now empty and
        // skipped.
        if (!safe_relative(path)) continue;
        const fs::path target = root / fs::path(std::string(path));
        fs::create_directories(target.parent_path(), ec);
        if (link) {
            // The link's aim is fixed inside the tree, so a later line that writes through it
            // still lands under the root.
            fs::create_symlink(root / "index.html", target, ec);
        } else if (folder) {
            fs::create_directories(target, ec);
        } else {
            // The temporary stream closes at the end of this statement, so the content is on disk
            // before packing starts. A repeated path overwrites the earlier content.
            std::ofstream(target, std::ios::binary) << content;
            // Only the first file line names the entry; folders and links never do.
            if (entry.empty()) entry = std::string(path);
        }
    }

    protocol::CompanionScreen screen{"quiz", entry.empty() ? std::nullopt : std::optional(entry), root.string(),
                                     std::nullopt};
    auto bundle = local_web::pack_phone_bundle(screen, "s", "t");
    if (bundle) {
        const auto& files = bundle->find("files")->as_object();
        fuzz::check(files.size() <= local_web::bundle_max_files, "too many files", text);
        std::size_t total = 0;
        for (const auto& [name, value] : files) {
            fuzz::check(local_web::is_bundle_file_type(name) && local_web::is_valid_bundle_name(name), "bad name", name);
            // Counts the base64 text rather than the file's bytes: a three-byte file adds four.
            total += value.as_string().size();
            auto bytes = protocol::decode_base64_strict(value.as_string());
            fuzz::check(bytes.has_value(), "value is not base64", name);
            std::ifstream in(root / name, std::ios::binary);
            std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The file is read again through its bundle name, so this also proves that the name
            // leads back to the right file from the root.
            fuzz::check(std::string(bytes->begin(), bytes->end()) == on_disk, "bytes changed", name);
        }
        fuzz::check(total <= local_web::bundle_max_encoded_bytes, "bundle too large", text);
        fuzz::check(bundle->find("entry")->as_string() == entry, "entry changed", text);
    }
    fs::remove_all(root, ec);
    return 0;
}
