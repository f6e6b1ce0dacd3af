// Downloaded archives (zip, tar.gz) unpacked into a staging directory: nothing
// may land outside it, and no link inside it may point out of it.
#include "fuzz_support.hpp"

#include "velvary/installer/archive.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace velvary;
namespace fs = std::filesystem;

namespace {

// Unpacks each input as an archive and then inspects the disk for anything that escaped. The
// initializer makes one temporary directory for the whole process, and each run puts the archive
// file and a fresh staging directory in it. Whether unpacking succeeded is ignored, since a
// refused archive must not leave files outside either.
fs::path root;

bool inside(const fs::path& path, const fs::path& dir) {
    // Comparing path components avoids the trap of a string prefix: against /r/staging, the path
    // /r/staging/a gives "a", while /r/staging2 gives "../staging2" and counts as outside.
    auto rel = path.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (fs::temp_directory_path() / "velvary-fuzz-archive-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a mutable buffer.
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    // Removed when the fuzzer exits normally.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::error_code ec;
    const fs::path input = root / "download";
    const fs::path staging = root / "staging";
    fs::remove_all(staging, ec);
    fs::create_directory(staging);
    {
        // The inner scope closes the stream, so the whole archive is on disk before it is
        // unpacked.
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    catalog::Download download;
    download.url = data[0] % 2 ? "https://h.example/game.zip" : "https://h.example/game.tar.gz";
    (void)installer::install_archive(download, input, staging);

    for (const auto& item : fs::directory_iterator(root)) {
        const auto name = item.path().filename();
        fuzz::check(name == "download" || name == "staging", "archive wrote outside its staging directory",
                    item.path().string());
    }
    // The temporary directory may itself lie behind a link, so the base is resolved just as the
    // link targets are.
    const fs::path real_staging = fs::canonical(staging);
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        fs::path resolved = fs::weakly_canonical(it->path(), ec);
        if (ec) continue;
        fuzz::check(inside(resolved, real_staging) || resolved == real_staging, "archive link points outside",
                    it->path().string(), resolved.string());
    }
    return 0;
}
