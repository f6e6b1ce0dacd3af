// What the host lobby and onboarding read from outside: the selected-lobby
// file, the onboarding file, a catalogue request and the Host header the
// host guard judges. The first byte picks the reader.
#include "fuzz_support.hpp"

#include "velvary/local_web/server/host_guard.hpp"
#include "velvary/local_web/server/lobby_list.hpp"
#include "velvary/local_web/server/onboarding.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            auto id = lw::read_selected_lobby_id(text);
            if (!id) return 0;
            // What a save writes for this id selects it again.
            std::string written = "{\"id\":";
            json::write_escaped_json_string(written, *id);
            written += "}";
            auto again = lw::read_selected_lobby_id(written);
            fuzz::check(again && *again == *id, "selected lobby id does not survive its own file", written);
            break;
        }
        case 1: {
            auto value = json::parse(text);
            if (!value) return 0;
            (void)lw::onboarding_file_complete(*value);
            if (auto game = lw::onboarding_file_game(*value)) {
                auto written = json::to_string(lw::onboarding_started_form(*game));
                auto reread = json::parse(written);
                fuzz::check(reread && lw::onboarding_file_game(*reread) == game, "onboarding game does not round-trip",
                            written);
                fuzz::check(!lw::onboarding_file_complete(*reread), "started form reads as complete", written);
            }
            break;
        }
        case 2: {
            if (auto game = lw::catalog_request_game(text)) {
                fuzz::check(lw::is_acceptable_requested_game(*game), "unacceptable game taken", *game);
            }
            break;
        }
        default: {
            if (lw::is_loopback_host(text)) {
                fuzz::check(!text.empty() && text.find('/') == std::string_view::npos, "odd loopback host", text);
            }
            break;
        }
    }
    return 0;
}
