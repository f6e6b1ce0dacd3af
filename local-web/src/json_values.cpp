/*
 * Builds JSON values for the other views, with object members kept in key order whatever order
 * they are put in.
 */
#include "velvary/local_web/json_values.hpp"

#include "velvary/local_web/cloud_records.hpp"

#include <algorithm>

namespace velvary::local_web {

void put_member(json::Object& object, std::string_view key, Value value) {
    // The binary search needs an object already sorted by key, so start from an empty one and add
    // through this function alone. Putting "b", "a", "b" leaves "a" and then the second "b".
    auto at = std::lower_bound(object.begin(), object.end(), key,
                               [](const json::Member& m, std::string_view k) { return m.first < k; });
    if (at != object.end() && at->first == key) {
        at->second = std::move(value);
    } else {
        object.emplace(at, std::string(key), std::move(value));
    }
}

Value texts_to_array(std::span<const std::string> texts) {
    json::Array array;
    array.reserve(texts.size());
    for (const auto& text : texts) array.emplace_back(text);
    return Value(std::move(array));
}

Value cloud_seat_value(const CloudSeat& seat) {
    // Built by hand: the three fields always convert, so no text round trip can fail.
    json::Object out;
    put_member(out, "index", Value(unsigned{seat.index}));
    put_member(out, "player", Value(seat.player));
    put_member(out, "revision", Value(seat.revision));
    return Value(std::move(out));
}

// Seats keep the order given, and an empty span gives an empty array.
Value cloud_seats_value(std::span<const CloudSeat> seats) {
    json::Array array;
    array.reserve(seats.size());
    for (const auto& seat : seats) array.push_back(cloud_seat_value(seat));
    return Value(std::move(array));
}

}  // namespace velvary::local_web
