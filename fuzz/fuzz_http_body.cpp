// Bodies of the web server's routes; the first byte picks the route's record.
#include "fuzz_support.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/room_requests.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

// Reads the rest of the input as the picked record in three ways: as a JSON request body, as JSON
// text, and from an already parsed value. Where the text and value readers both accept, they must
// agree. A record read from the text must also survive being written and read again, by the text
// reader and by the body reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view body = fuzz::as_text(data + 1, size - 1);
    fuzz::with_type<lw::JoinSessionRequest, lw::Join, lw::PhoneSeat, lw::Remember, lw::MainPlayer, lw::LobbySelection,
                    lw::Recovery, lw::dev_catalog::Request, lw::Request, lw::QueueRequest, lw::NextRequest,
                    lw::ActionRequest, lw::PlayerSettingRequest, lw::SettingsRequest, lw::MoveRequest>(
        data[0], [&]<class T>() {
            auto answer = lw::read_body<T>(std::string_view("application/json"), body);
            if (!answer) {
                fuzz::check(answer.error().status == 400 || answer.error().status == 422, "unexpected body status",
                            answer.error().text);
            }
            auto whole = lw::read_json_text<T>(body);
            if (auto parsed = json::parse(body)) {
                // Repeated keys read differently (last one wins here); where both accept, they agree.
                auto from_value = lw::from_json_value<T>(*parsed);
                // One reader refusing what the other accepts is no failure; only two differing
                // records are.
                if (whole && from_value) {
                    fuzz::check(*whole == *from_value, "text and parsed readers disagree", fuzz::write_text(*whole),
                                fuzz::write_text(*from_value));
                }
            }
            // Leaves only the lambda. The checks below need a record to write, so refused text
            // ends here.
            if (!whole) return;
            fuzz::check_text_round_trip(*whole, [](std::string_view text) { return lw::read_json_text<T>(text); });
            std::string text = fuzz::write_text(*whole);
            // The body reader gets the written form, not the input, so here a refusal counts as a
            // failure too.
            auto through_body = lw::read_body<T>(std::string_view("application/json"), text);
            fuzz::check(through_body.has_value() && *through_body == *whole, "written body does not read as a body",
                        text);
        });
    return 0;
}
