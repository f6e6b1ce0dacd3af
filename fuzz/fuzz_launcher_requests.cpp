// What reaches the launcher from outside: the first byte picks the reader.
// 0: a browser request file's text; 1: a play link; 2: the command line,
// arguments split at NUL bytes (the update framework's invocations, then the
// start options).
#include "fuzz_support.hpp"

#include <string>
#include <vector>

#include "velvary/launcher/browser.hpp"
#include "velvary/launcher/play_links.hpp"
#include "velvary/launcher/start_flow.hpp"
#include "velvary/platform/update_framework.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            if (launcher::is_allowed_browser_url(text)) {
                fuzz::check(text == launcher::host_lobby_url() || text == launcher::host_lobby_recovery_url() ||
                                text.starts_with(std::string(launcher::cloud_play_page) + "#desktop="),
                            "allowed address outside the allow-list", std::string(text), "");
            }
            break;
        case 1:
            if (auto id = launcher::parse_play_link(text)) {
                fuzz::check(std::string(launcher::play_link_prefix) + std::string(*id) == text,
                            "play link id is not the rest of the link", std::string(text), std::string(*id));
                fuzz::check(!id->empty() && id->size() <= 80, "play link id length", std::string(text), "");
            }
            break;
        default: {
            std::vector<std::string> args;
            std::size_t start = 0;
            for (;;) {
                const auto end = text.find('\0', start);
                args.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
                if (end == std::string_view::npos) break;
                start = end + 1;
            }
            // The update framework's invocations are read first; hooks left empty.
            if (platform::run_framework_startup(args, {})) {
                fuzz::check(args.size() == 3 && args[0] == platform::framework_hook_flag,
                            "framework invocation of another shape", std::string(text), "");
            }
            if (auto options = launcher::read_start_options(args)) {
                fuzz::check(options->port != 0, "port zero accepted", std::string(text), "");
            }
            break;
        }
    }
    return 0;
}
