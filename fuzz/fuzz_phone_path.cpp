// Request paths of a game's phone-screen files, as they come off the network
// after percent-decoding: whatever they name, the answer is a regular file
// inside the declared folder or nothing, and its content type is one of the
// table's.
#include "fuzz_support.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "velvary/local_web/server/phone_files.hpp"

using namespace velvary;
namespace fs = std::filesystem;

namespace {

struct Tree {
    fs::path base;
    fs::path root;
    Tree() {
        base = fs::temp_directory_path() / ("velvary-fuzz-phone-" + std::to_string(::getpid()));
        root = base / "game" / "phone";
        fs::create_directories(root / "a");
        fs::create_directories(root / "dir" / "index.html");
        std::ofstream(root / "index.html") << "root";
        std::ofstream(root / "a" / "page.js") << "page";
        std::ofstream(base / "game" / "secret.txt") << "secret";
        std::error_code ec;
        fs::create_symlink(base / "game" / "secret.txt", root / "leak.txt", ec);
        fs::create_symlink(root / "a", root / "inside", ec);
        root = fs::canonical(root);
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Tree tree;
    std::string_view text = fuzz::as_text(data, size);
    auto type = local_web::content_type_for_path(fs::path(std::string(text)));
    fuzz::check(!type.empty(), "no content type", text);
    auto found = local_web::resolve_phone_file(tree.root.string(), text);
    if (!found) return 0;
    auto rel = found->lexically_relative(tree.root);
    fuzz::check(!rel.empty() && *rel.begin() != "..", "file outside the root", text, found->string());
    fuzz::check(fs::is_regular_file(*found), "not a regular file", text, found->string());
    fuzz::check(fs::canonical(*found) == *found, "not canonical", text, found->string());
    return 0;
}
