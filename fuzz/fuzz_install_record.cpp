// The install record beside an installed game, read as every install and
// every start-up scan reads it, over a real directory: a download counts as
// installed only when the record names its digest and its entry file (the
// entrypoint, else the URL's last path segment) is a regular file inside the
// directory. A file waits just outside it, for any name that would climb out.
#include "fuzz_support.hpp"

#include "velvary/installer/layout.hpp"
#include "velvary/installer/records.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace velvary;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view digest = "00ab";
fs::path root;
fs::path dir;

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<fs::path> installed(std::string_view record, catalog::Download download) {
    write(dir / std::string(installer::install_record_name), record);
    download.sha256 = std::string(digest);
    auto found = installer::read_install_record(dir, download);
    if (!found) return found;
    fuzz::check(found == installer::entry_path(dir, download), "installed entry is not the download's entry file",
                found->string());
    std::error_code ec;
    fuzz::check(fs::is_regular_file(*found, ec), "installed entry is no regular file", found->string());
    const auto relative = found->lexically_normal().lexically_relative(dir);
    fuzz::check(!relative.empty() && *relative.begin() != ".." && !relative.has_root_path(),
                "installed entry lies outside its directory", found->string());
    return found;
}

catalog::Download at(std::string url, std::optional<std::string> entrypoint = std::nullopt) {
    catalog::Download d;
    d.url = std::move(url);
    d.entrypoint = std::move(entrypoint);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (fs::temp_directory_path() / "velvary-fuzz-install-record-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    dir = root / "quiz" / std::string(digest);
    fs::create_directories(dir / "bin");
    write(dir / "game", "game");
    write(dir / "bin" / "game", "game");
    write(root / "quiz" / "outside", "outside");
    write(root / "outside", "outside");
    // Removed when the fuzzer exits normally.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    const std::string matching = "{\"sha256\":\"" + std::string(digest) + "\",\"url\":\"u\"}";
    switch (data[0] % 3) {
        case 0: {
            // The record's text, for a download whose entry file is there.
            const auto marker = installer::read_marker_json(text);
            if (marker) {
                fuzz::check_text_round_trip(*marker, [](std::string_view written) { return installer::read_marker_json(written); });
            }
            const bool names_digest = marker && installer::same_digest(marker->sha256, digest);
            fuzz::check(installed(text, at("https://h.example/dl/game")).has_value() == names_digest,
                        "a record was judged against another digest", text);
            return 0;
        }
        case 1: installed(matching, at("https://h.example/g.zip", std::string(text))); return 0;
        default: installed(matching, at(std::string(text))); return 0;
    }
}
