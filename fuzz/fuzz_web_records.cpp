// Files and cloud replies the web server reads: the player memory, profiles,
// tickets, the live-control token file and the cloud lobby's records. The
// first byte picks the record.
#include "fuzz_support.hpp"

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/profile.hpp"
#include "velvary/local_web/web_records.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

namespace {

// Reads one record, chosen by the first byte modulo 5, and requires an accepted one to survive
// writing and reading again. Three choices share this helper, which starts a fresh scanner for
// each reading, and profiles are compared by hand through their own writer. The last choice uses a
// second byte to pick among the types read by read_json_text.
template <class T, class Read>
void read_one(std::string_view text, Read read) {
    json::Scanner scanner(text);
    auto value = read(scanner);
    if (!value) return;
    fuzz::check_text_round_trip(*value, [&](std::string_view written) {
        json::Scanner again(written);
        return read(again);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: read_one<lw::Memory>(text, [](json::Scanner& sc) { return lw::read_memory_json(sc); }); return 0;
        case 1: {
            json::Scanner scanner(text);
            auto profile = lw::read_profile_json(scanner);
            if (!profile) return 0;
            std::string written = lw::write_profile(*profile);
            json::Scanner again(written);
            auto back = lw::read_profile_json(again);
            fuzz::check(back.has_value() && *back == *profile, "profile changed on a round trip", written);
            return 0;
        }
        case 2: read_one<lw::Ticket>(text, [](json::Scanner& sc) { return lw::read_ticket_json(sc); }); return 0;
        case 3: read_one<lw::TokenFile>(text, [](json::Scanner& sc) { return lw::read_token_file_json(sc); }); return 0;
        default: break;
    }
    // The second byte is a selector as well, so it must exist before data[1] is read, and it is
    // removed from the text, which began at data + 1. Input of 4, 7 and then "{}" leaves "{}" as
    // the text.
    if (size < 2) return 0;
    text.remove_prefix(1);
    fuzz::with_type<lw::Registration, lw::Ticket, lw::CloudSeat, lw::CloudProfile, lw::Update, lw::GameCommand,
                    lw::Selection, lw::Playtest, lw::ZorbinDrives, lw::Updates>(data[1], [&]<class T>() {
        auto value = lw::read_json_text<T>(text);
        // This leaves only the lambda; refused text is no failure.
        if (!value) return;
        fuzz::check_text_round_trip(*value, [](std::string_view written) { return lw::read_json_text<T>(written); });
    });
    return 0;
}
