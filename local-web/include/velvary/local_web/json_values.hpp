#pragma once
// Party records as JSON values, for views that combine them before
// answering. A record becomes an object whose members are ordered by key;
// the members and the ones left out are exactly those of the record's text
// form, since both come from the same declaration.

#include "velvary/protocol/record.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::local_web {

using json::Value;

// Any declared value (record, list, text, integer, UUID, enumeration, optional) as a JSON value.
// A record whose text does not read back (a text that is not UTF-8) gives
// the reader's error.
template <class T>
json::Result<Value> to_json_value(const T& value) {
    // The compact writer already knows every kind and every left-out field;
    // reading its text back gives the value, and sort_keys orders the keys.
    auto parsed = json::parse(protocol::to_json(value));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return json::sort_keys(std::move(*parsed));
}

// Stores a member under `key`, keeping the object's members ordered by key;
// a member already under that key is replaced.
void put_member(json::Object& object, std::string_view key, Value value);

// Converts `value` and stores it under `key`; nothing is stored when it does not convert.
template <class T>
json::Result<void> put_field(json::Object& object, std::string_view key, const T& value) {
    auto converted = to_json_value(value);
    if (!converted) return std::unexpected(std::move(converted.error()));
    put_member(object, key, std::move(*converted));
    return {};
}

// Texts as an array of text values, in order.
Value texts_to_array(std::span<const std::string> texts);

}  // namespace velvary::local_web
