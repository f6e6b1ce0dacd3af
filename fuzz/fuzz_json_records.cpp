// The library's JSON records: collection filter parameters, decoded agent
// secrets, index migration progress and sync diffs. The first byte picks one.
#include "fuzz_support.hpp"

#include "velvary/zorbin/json_records.hpp"

using namespace velvary;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            if (auto params = zorbin::parse_filter_param_json(text)) {
                fuzz::check_text_round_trip(*params, [](std::string_view t) { return zorbin::parse_filter_param_json(t); });
            }
            break;
        case 1:
            if (auto secret = zorbin::parse_decoded_secret_json(bytes_of(text))) {
                // Subjects are made of any text, not all of which reads back the same: written once only.
                (void)fuzz::write_text(*secret);
            }
            break;
        case 2:
            if (auto state = zorbin::parse_progress_state_json(bytes_of(text))) {
                fuzz::check_text_round_trip(
                    *state, [](std::string_view t) { return zorbin::parse_progress_state_json(bytes_of(t)); });
            }
            break;
        default:
            if (auto diff = zorbin::parse_diff_json(bytes_of(text))) {
                fuzz::check_text_round_trip(*diff, [](std::string_view t) { return zorbin::parse_diff_json(bytes_of(t)); });
            }
            break;
    }
    return 0;
}
