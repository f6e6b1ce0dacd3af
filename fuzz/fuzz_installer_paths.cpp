// What the installer takes from outside as names: archive entry paths, link
// targets, download names and entrypoints, and the install record beside a
// game. None may name a place outside the directory it belongs to.
#include "fuzz_support.hpp"

#include "velvary/installer/archive.hpp"
#include "velvary/installer/layout.hpp"
#include "velvary/installer/records.hpp"

#include <filesystem>

using namespace velvary;
namespace fs = std::filesystem;

namespace {

void check_relative(const fs::path& path, std::string_view text) {
    fuzz::check(path.is_relative() && !path.has_root_path(), "path is not relative", text, path.string());
    for (const auto& step : path) fuzz::check(step != "..", "path steps out of its directory", text, path.string());
    std::string joined = (fs::path("/d/x") / path).lexically_normal().string();
    fuzz::check(joined == "/d/x" || joined == "/d/x/" || joined.starts_with("/d/x/"), "path lies outside", text,
                joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            auto marker = installer::read_marker_json(text);
            if (!marker) return 0;
            std::string written;
            installer::write_marker_json(*marker, written);
            auto again = installer::read_marker_json(written);
            fuzz::check(again && *again == *marker, "install record changed on a round trip", written);
            return 0;
        }
        case 1: {
            auto path = installer::archive_entry_path(text);
            if (path) check_relative(fs::path(*path), text);
            return 0;
        }
        case 2: {
            // The link's own path, then a NUL, then its target.
            std::size_t cut = text.find('\0');
            if (cut == std::string_view::npos) return 0;
            auto link = installer::archive_entry_path(text.substr(0, cut));
            if (!link) return 0;
            std::string_view target = text.substr(cut + 1);
            if (!installer::link_stays_inside(*link, target) || target.find('\0') != std::string_view::npos) return 0;
            fuzz::check(!target.empty() && target.front() != '/', "absolute link target accepted", target);
            // Followed by name from the link's folder, the target stays inside.
            fs::path where = fs::path(*link).parent_path() / fs::path(target);
            int depth = 0;
            for (const auto& step : where) {
                if (step == "..") --depth;
                else if (step != "." && !step.empty()) ++depth;
                fuzz::check(depth >= 0, "link target steps out", *link, target);
            }
            return 0;
        }
        default: {
            catalog::Download download;
            download.url = "https://h.example/" + std::string(text);
            if (auto entry = installer::relative_entry(download)) check_relative(*entry, text);
            download.entrypoint = std::string(text);
            if (auto entry = installer::relative_entry(download)) check_relative(*entry, text);
            return 0;
        }
    }
}
