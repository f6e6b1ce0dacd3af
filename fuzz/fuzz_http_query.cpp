// Query strings of the web server's routes.
#include "fuzz_support.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/web_records.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view query = fuzz::as_text(data, size);
    json::Value object = lw::query_object(query);
    fuzz::check(object.is_object(), "query is not an object");
    // Written back with every component percent-encoded, the pairs read the same.
    std::string written;
    for (const auto& [key, value] : object.as_object()) {
        fuzz::check(value.is_string(), "query value is not a text");
        if (!written.empty()) written += '&';
        written += velvary::protocol::percent_encode(key, velvary::protocol::uri_component_set);
        written += '=';
        written += velvary::protocol::percent_encode(value.as_string(), velvary::protocol::uri_component_set);
    }
    json::Value again = lw::query_object(written);
    fuzz::check(again == object, "query pairs changed on a round trip", json::to_string(object), json::to_string(again));
    (void)lw::read_companion_query(query);
    (void)lw::read_query<lw::dev_catalog::Request>(query);
    // The room's read routes: a query that reads names the profile it was given.
    if (auto room = lw::read_room_query(query)) {
        fuzz::check(object.find("profile") != nullptr, "room query read without a profile pair");
    } else {
        fuzz::check(room.error().status == 400, "room query refused with another status");
    }
    return 0;
}
