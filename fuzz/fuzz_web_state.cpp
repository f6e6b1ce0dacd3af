// Records read from parsed documents with the web side's rules: its carried
// state and moves, and profiles, playlist snapshots and carried settings.
#include "fuzz_support.hpp"

#include "velvary/protocol/records/web_state.hpp"

using namespace velvary;

namespace {

// Checks records that are read from an already parsed JSON value rather than from text. The entry
// point parses the input once, picks a record type by the first byte modulo 6, and hands the value
// here. An accepted record is written as text, parsed again and passed to the same reader, so both
// readings follow the same options.
template <class T, class Read>
void read_parsed(const json::Value& value, Read read) {
    auto record = read(value);
    if (!record) return;
    // The return type has to be spelled out: std::unexpected and the reader's result are different
    // types, so it could not be deduced from the two returns.
    fuzz::check_text_round_trip(*record, [&](std::string_view text) -> json::Result<T> {
        auto parsed = json::parse(text);
        if (!parsed) return std::unexpected(parsed.error());
        return read(*parsed);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Text that is not valid JSON ends the run before any record reader is reached.
    auto value = json::parse(fuzz::as_text(data + 1, size - 1));
    if (!value) return 0;
    switch (data[0] % 6) {
        case 0: read_parsed<protocol::WebCarry>(*value, [](json::Value v) { return protocol::read_web_carry(v); }); break;
        case 1:
            read_parsed<protocol::Profile>(
                *value, [](json::Value v) { return protocol::read<protocol::Profile>(v, protocol::parsed_value_options); });
            break;
        case 2:
            read_parsed<protocol::MoveRequest>(*value, [](json::Value v) { return protocol::read_move_request(v); });
            break;
        case 3:
            read_parsed<protocol::PlaylistSnapshot>(
                *value, [](json::Value v) { return protocol::read<protocol::PlaylistSnapshot>(v, protocol::parsed_value_options); });
            break;
        case 4:
            read_parsed<protocol::PlaylistEntry>(
                *value, [](json::Value v) { return protocol::read<protocol::PlaylistEntry>(v, protocol::parsed_value_options); });
            break;
        default:
            read_parsed<protocol::CarriedPlayerSettings>(
                *value, [](json::Value v) { return protocol::read<protocol::CarriedPlayerSettings>(v, protocol::parsed_value_options); });
            break;
    }
    return 0;
}
