#pragma once
// A stored value's Json members are written with object keys sorted and the
// later of repeated keys winning; two values that differ only there are the
// same stored value. stored_form gives each Json member that shape.

#include "velvary/zorbin/binary.hpp"

namespace velvary::fuzz {

inline json::Value stored_json(const json::Value& value) {
    zorbin::BinaryWriter writer;
    writer.json_value(value);
    zorbin::BinaryReader reader(writer.bytes());
    auto back = reader.read_json();
    return back ? std::move(*back) : value;
}

inline zorbin::Value stored_form(const zorbin::Value& value);

inline zorbin::PropVals stored_form(const zorbin::PropVals& propvals) {
    zorbin::PropVals out;
    for (const auto& [key, item] : propvals) out.insert_or_assign(key, stored_form(item));
    return out;
}

inline zorbin::SubResource stored_form(const zorbin::SubResource& item) {
    if (item.kind() == zorbin::SubResource::Kind::Nested) return zorbin::SubResource::nested(stored_form(item.propvals()));
    return item;
}

inline zorbin::Value stored_form(const zorbin::Value& value) {
    using K = zorbin::Value::Kind;
    switch (value.kind()) {
        case K::Json: return zorbin::Value::json_value(stored_json(value.get<K::Json>()));
        case K::NestedResource: return zorbin::Value::nested_resource(stored_form(*value.get<K::NestedResource>()));
        case K::ResourceArray: {
            zorbin::ResourceArray items;
            for (const auto& item : value.get<K::ResourceArray>()) items.push_back(stored_form(item));
            return zorbin::Value::resource_array(std::move(items));
        }
        default: return value;
    }
}

// The same stored value: equal, or (floats that are NaN compare unequal)
// the same text and the same bytes.
inline bool same_stored_value(const zorbin::Value& read, const zorbin::Value& original) {
    zorbin::Value expected = stored_form(original);
    if (read == expected) return true;
    auto a = zorbin::value_to_binary(read);
    auto b = zorbin::value_to_binary(expected);
    return read.fmt() == expected.fmt() && a && b && *a == *b;
}

}  // namespace velvary::fuzz
