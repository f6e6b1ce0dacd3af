// The install record beside an installed game, and the entry file a
// catalogue download names (which must stay inside the install directory).
#include "fuzz_support.hpp"

#include "velvary/installer/records.hpp"
#include "velvary/local_web/install_check.hpp"

#include <filesystem>

using namespace velvary;

namespace {

void check_inside(const std::optional<std::filesystem::path>& entry, std::string_view text) {
    if (!entry) return;
    fuzz::check(!entry->empty() && entry->is_relative() && !entry->has_root_path(), "entry file is not relative", text);
    for (const auto& step : *entry) fuzz::check(step != "..", "entry file steps out of its directory", text);
    const std::filesystem::path dir("/install/game");
    std::string joined = (dir / *entry).lexically_normal().string();
    fuzz::check(joined.starts_with("/install/game/") || joined == "/install/game", "entry file lies outside", text,
                joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            auto marker = installer::read_marker_json(text);
            if (!marker) return 0;
            fuzz::check_text_round_trip(*marker, [](std::string_view written) { return installer::read_marker_json(written); });
            return 0;
        }
        case 1: check_inside(local_web::entry_file_of({"https://h.example/g.zip", "00", text}), text); return 0;
        default: check_inside(local_web::entry_file_of({text, "00", std::nullopt}), text); return 0;
    }
}
