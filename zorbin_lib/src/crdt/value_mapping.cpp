/*
 * Turns ontology values into CRDT document entries and back. Writing goes through value_to_crdt: a
 * datatype name, where the kind needs one, goes into one root map, then the value itself into the
 * properties root map under the same key. Reading through crdt_to_value tries the stored name
 * first and falls back to the shape of the stored value when there is no name or it does not fit.
 * JSON arrays and objects become list and map containers through functions that call each other,
 * while nested resources are kept as JSON text that carries a datatype for each property.
 */
#include "velvary/zorbin/crdt/value_mapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "velvary/protocol/white_space.hpp"
#include "velvary/zorbin/ontology.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {
namespace {

using crdt::ContainerId;
using crdt::ContainerKind;
namespace dt = crdt_datatype;

std::unexpected<ZorbinError> step_failed(std::string_view step, const std::string& cause) {
    return fail(fmt::format("{}: {}", step, cause));
}

// A JSON number as the document keeps it: an integer when it fits, else a float.
crdt::CrdtValue json_number(const json::Value& v) {
    switch (v.kind()) {
    case json::Kind::unsigned_int:
        // Unsigned numbers up to 9223372036854775807 stay integers; 9223372036854775808 no longer
        // fits the signed type and is kept as a double.
        if (v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v.as_u64());
        return static_cast<double>(v.as_u64());
    case json::Kind::signed_int: return v.as_i64();
    default: return v.as_f64();
    }
}

// Used for numbers in lists, where integers are turned into floats as well: 3 is pushed as 3.0,
// while json_number keeps the same 3 an integer when it sits in an object or stands alone.
double json_float(const json::Value& v) {
    switch (v.kind()) {
    case json::Kind::unsigned_int: return static_cast<double>(v.as_u64());
    case json::Kind::signed_int: return static_cast<double>(v.as_i64());
    default: return v.as_f64();
    }
}

Subject subject_of(std::string_view text) { return Subject::parse(normalize_did_subject(text)); }

// Items that are not text are skipped. The result is always set, even for a list without text, so
// a caller that wants to refuse an empty array has to look inside it.
std::optional<Value> resource_array_of(const crdt::CrdtList& list) {
    ResourceArray out;
    for (const auto& item : list)
        if (auto t = item.if_text()) out.push_back(SubResource::subject(subject_of(*t)));
    return Value::resource_array(std::move(out));
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::optional<json::Value> parse_json(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

// ---------------------------------------------------------------- nested resources

json::Value typed_record(const Value& value);

json::Value typed_object(const PropVals& propvals) {
    json::Object out;
    for (const auto& [k, v] : propvals) out.emplace_back(k, typed_record(v));
    return out;
}

// Builds one record with a value and a datatype. A nested resource has an object as its value,
// built through typed_object, which calls back here for each property; everything else has text.
// read_typed_object tells the two apart by that difference, so both sides must keep it.
json::Value typed_record(const Value& value) {
    json::Object record;
    if (value.kind() == Value::Kind::NestedResource && value.get<Value::Kind::NestedResource>()->kind() ==
                                                           SubResource::Kind::Nested) {
        record.emplace_back("value", typed_object(value.get<Value::Kind::NestedResource>()->propvals()));
        record.emplace_back("datatype", ontology_url("/datatypes/resource"));
        return record;
    }
    std::string text;
    if (value.kind() == Value::Kind::ResourceArray) {
        json::Array items;
        for (const auto& item : value.get<Value::Kind::ResourceArray>()) items.emplace_back(item.fmt());
        text = json::to_string(json::Value(std::move(items)));
    } else {
        text = value.fmt();
    }
    record.emplace_back("value", std::move(text));
    record.emplace_back("datatype", value.datatype().url());
    return record;
}

// All or nothing: one record without a value, without a text datatype, or with a value that does
// not parse rejects the whole object, so callers never get half a resource. The outermost object
// has depth 0, so up to 33 levels are read and a deeper one is refused, which bounds the
// recursion.
std::optional<PropVals> read_typed_object(const json::Value& object, int depth) {
    if (!object.is_object() || depth > 32) return std::nullopt;
    PropVals out;
    for (const auto& [k, record] : object.as_object()) {
        const json::Value* value = record.find("value");
        const json::Value* datatype = record.find("datatype");
        if (!record.is_object() || !value || !datatype || !datatype->is_string()) return std::nullopt;
        if (value->is_object()) {
            auto nested = read_typed_object(*value, depth + 1);
            if (!nested) return std::nullopt;
            out.insert_or_assign(k, Value::nested_resource(SubResource::nested(std::move(*nested))));
            continue;
        }
        if (!value->is_string()) return std::nullopt;
        auto v = Value::new_value(value->as_string(), datatype_from_url(datatype->as_string()));
        if (!v) return std::nullopt;
        out.insert_or_assign(k, std::move(*v));
    }
    return out;
}

// ---------------------------------------------------------------- writing

Result<void> put_json(crdt::Document& doc, const ContainerId& map, std::string_view key, const json::Value& v,
                      std::string_view set_step) {
    switch (v.kind()) {
    case json::Kind::null: {
        auto r = doc.map_set(map, key, crdt::CrdtValue{});
        if (!r) return step_failed(set_step, r.error());
        return {};
    }
    case json::Kind::boolean:
    case json::Kind::string:
    case json::Kind::unsigned_int:
    case json::Kind::signed_int:
    case json::Kind::floating: {
        crdt::CrdtValue plain = v.is_bool() ? crdt::CrdtValue(v.as_bool()) : v.is_string() ? crdt::CrdtValue(v.as_string()) : json_number(v);
        auto r = doc.map_set(map, key, std::move(plain));
        if (!r) return step_failed(set_step, r.error());
        return {};
    }
    case json::Kind::array: {
        auto list = doc.map_set_container(map, key, ContainerKind::list);
        if (!list) return step_failed("inserting a list container failed", list.error());
        for (const auto& item : v.as_array())
            if (auto r = push_json_item(doc, *list, item); !r) return r;
        return {};
    }
    case json::Kind::object: {
        auto child = doc.map_set_container(map, key, ContainerKind::map);
        if (!child) return step_failed("inserting a map container failed", child.error());
        return write_json_object_entries(doc, *child, v.as_object());
    }
    }
    return {};
}

Result<void> set_plain(crdt::Document& doc, std::string_view property, crdt::CrdtValue v) {
    auto r = doc.map_set(crdt_roots::properties, property, std::move(v));
    if (!r) return step_failed("setting the property failed", r.error());
    return {};
}

// Gives the name that crdt_to_value needs to tell apart kinds that are stored alike, such as a
// slug and a date, which are both text. Integers, floats and booleans get none, since
// crdt_value_fallback reads them from the kind of the stored value.
std::optional<std::string> datatype_name(const Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
    case K::ZorbinUrl: return std::string(dt::zorbin_url);
    case K::Date: return std::string(dt::date);
    case K::Markdown: return std::string(dt::markdown);
    case K::ResourceArray: return std::string(dt::resource_array);
    case K::Slug: return std::string(dt::slug);
    case K::String: return std::string(dt::string);
    case K::Timestamp: return std::string(dt::timestamp);
    case K::NestedResource: return std::string(dt::resource);
    case K::Uri: return std::string(dt::uri);
    case K::Json: return std::string(dt::json);
    case K::LoroDoc: return std::string(dt::loro_doc);
    case K::LocalizedText: return std::string(dt::localized_text);
    case K::Unsupported:
        // The original datatype follows the prefix, so crdt_to_value can cut the prefix off and
        // give the same datatype back.
        return std::string(dt::unsupported_prefix) + value.get<K::Unsupported>().datatype;
    case K::Integer:
    case K::Float:
    case K::Boolean: return std::nullopt;
    }
    return std::nullopt;
}

Result<void> write_value(crdt::Document& doc, std::string_view property, const Value& value) {
    using K = Value::Kind;
    // Name and value go into two root maps under the same property key. The name is written first,
    // and if that fails the value is not written.
    if (auto name = datatype_name(value)) {
        auto r = doc.map_set(crdt_roots::datatypes, property, std::move(*name));
        if (!r) return step_failed("writing the datatype name failed", r.error());
    }
    switch (value.kind()) {
    case K::ZorbinUrl: return set_plain(doc, property, value.get<K::ZorbinUrl>().fmt());
    case K::Date:
    case K::Markdown:
    case K::Slug:
    case K::String:
    case K::Uri:
    case K::LoroDoc:
    case K::Unsupported: return set_plain(doc, property, value.fmt());
    case K::Integer: return set_plain(doc, property, value.get<K::Integer>());
    case K::Float: return set_plain(doc, property, value.get<K::Float>());
    // Stored as a bare integer; only the datatype name separates it from K::Integer on reading.
    case K::Timestamp: return set_plain(doc, property, value.get<K::Timestamp>());
    case K::Boolean: return set_plain(doc, property, value.get<K::Boolean>());
    case K::NestedResource: {
        const auto& item = *value.get<K::NestedResource>();
        // Nested properties are kept as one JSON text and not as a container, so a change to one
        // of them replaces the whole text.
        return set_plain(doc, property,
                         item.kind() == SubResource::Kind::Nested ? crdt_typed_propvals_json(item.propvals())
                                                                  : item.fmt());
    }
    case K::ResourceArray: {
        auto list = doc.map_set_container(crdt_roots::properties, property, ContainerKind::list);
        if (!list) return step_failed("inserting a list container failed", list.error());
        for (const auto& item : value.get<K::ResourceArray>()) {
            std::string text = item.kind() == SubResource::Kind::Nested ? crdt_typed_propvals_json(item.propvals())
                                                                        : item.fmt();
            if (auto r = doc.list_push(*list, std::move(text)); !r)
                return step_failed("pushing onto a list failed", r.error());
        }
        return {};
    }
    case K::LocalizedText: {
        auto map = doc.map_set_container(crdt_roots::properties, property, ContainerKind::map);
        if (!map) return step_failed("inserting a map container failed", map.error());
        for (const auto& [lang, text] : value.get<K::LocalizedText>())
            if (auto r = doc.map_set(*map, lang, text); !r) return step_failed("inserting into a map failed", r.error());
        return {};
    }
    case K::Json: {
        const auto& j = value.get<K::Json>();
        // Arrays and objects become containers, filled item by item; the other JSON kinds are set
        // as a single value. crdt_to_value needs no marker for this: it parses text as JSON and
        // converts the rest with crdt_value_to_json.
        if (j.is_array()) {
            auto list = doc.map_set_container(crdt_roots::properties, property, ContainerKind::list);
            if (!list) return step_failed("inserting a list container failed", list.error());
            for (const auto& item : j.as_array())
                if (auto r = push_json_item(doc, *list, item); !r) return r;
            return {};
        }
        if (j.is_object()) {
            auto map = doc.map_set_container(crdt_roots::properties, property, ContainerKind::map);
            if (!map) return step_failed("inserting a map container failed", map.error());
            return write_json_object_entries(doc, *map, j.as_object());
        }
        if (j.is_null()) return set_plain(doc, property, crdt::CrdtValue{});
        if (j.is_bool()) return set_plain(doc, property, j.as_bool());
        // As JSON text, so that a string such as "123" or "[1]" reads back as that string.
        if (j.is_string()) return set_plain(doc, property, json::to_string(j));
        return set_plain(doc, property, json_number(j));
    }
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- public

std::string crdt_typed_propvals_json(const PropVals& propvals) { return json::to_string(typed_object(propvals)); }

// Counterpart of crdt_typed_propvals_json. Text that is not JSON and JSON that does not have the
// record shape both give nullopt, so crdt_value_fallback can try this on any text starting with a
// brace and still treat it as a plain string.
std::optional<PropVals> parse_crdt_typed_propvals_json(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    return read_typed_object(*parsed, 0);
}

Result<void> write_json_object_entries(crdt::Document& doc, const ContainerId& map, const json::Object& object) {
    // Key order; of repeated keys the last one counts.
    std::vector<const json::Member*> members;
    for (const auto& m : object) members.push_back(&m);
    // The sort must be stable to keep repeated keys in their given order: for {"a":1,"a":2} first
    // 1 and then 2 is set, and 2 remains.
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* m : members) {
        // A null member leaves no key behind, so {"x":1,"y":null} is stored with x alone.
        if (m->second.is_null()) continue;
        if (auto r = put_json(doc, map, m->first, m->second, "inserting into a map failed"); !r) return r;
    }
    return {};
}

// Nulls are dropped, which shortens the list: [1,null,2] is stored as two items, 1.0 and 2.0.
// Arrays and objects are pushed as empty containers and then filled, with this function and
// write_json_object_entries handling the deeper levels.
Result<void> push_json_item(crdt::Document& doc, const ContainerId& list, const json::Value& item) {
    switch (item.kind()) {
    case json::Kind::null: return {};
    case json::Kind::array: {
        auto child = doc.list_push_container(list, ContainerKind::list);
        if (!child) return step_failed("pushing a list container failed", child.error());
        for (const auto& v : item.as_array())
            if (auto r = push_json_item(doc, *child, v); !r) return r;
        return {};
    }
    case json::Kind::object: {
        auto child = doc.list_push_container(list, ContainerKind::map);
        if (!child) return step_failed("pushing a map container failed", child.error());
        return write_json_object_entries(doc, *child, item.as_object());
    }
    default: {
        crdt::CrdtValue plain = item.is_bool() ? crdt::CrdtValue(item.as_bool())
                          : item.is_string() ? crdt::CrdtValue(item.as_string())
                                             : crdt::CrdtValue(json_float(item));
        auto r = doc.list_push(list, std::move(plain));
        if (!r) return step_failed("pushing onto a list failed", r.error());
        return {};
    }
    }
}

Result<void> value_to_crdt(const CrdtDoc& doc, std::string_view property, const Value& value) {
    return doc.with([&](crdt::Document& d) { return write_value(d, property, value); });
}

// Binary data gives null, as do NaN and the infinities, which JSON numbers cannot express. Lists
// and maps are converted recursively, so one such item turns null in place and the others keep
// their positions.
json::Value crdt_value_to_json(const crdt::CrdtValue& value) {
    switch (value.kind()) {
    case crdt::CrdtValue::Kind::null:
    case crdt::CrdtValue::Kind::binary: return json::Value{};
    case crdt::CrdtValue::Kind::boolean: return *value.if_bool();
    case crdt::CrdtValue::Kind::integer: return json::Value(*value.if_int());
    case crdt::CrdtValue::Kind::floating: {
        double d = *value.if_float();
        return std::isfinite(d) ? json::Value(d) : json::Value{};
    }
    case crdt::CrdtValue::Kind::text: return *value.if_text();
    case crdt::CrdtValue::Kind::list: {
        json::Array out;
        for (const auto& item : *value.if_list()) out.push_back(crdt_value_to_json(item));
        return out;
    }
    case crdt::CrdtValue::Kind::map: {
        json::Object out;
        for (const auto& [k, item] : *value.if_map()) out.emplace_back(k, crdt_value_to_json(item));
        return out;
    }
    }
    return json::Value{};
}

// Picks a value by shape alone when no datatype name settles it. Text is tested from the most
// specific form to the least: JSON array of strings, typed nested resource, subject or web URL,
// and last plain string. nullopt means there is no mapping.
std::optional<Value> crdt_value_fallback(const crdt::CrdtValue& value) {
    switch (value.kind()) {
    case crdt::CrdtValue::Kind::boolean: return Value::boolean(*value.if_bool());
    case crdt::CrdtValue::Kind::floating: return Value::floating(*value.if_float());
    case crdt::CrdtValue::Kind::integer: return Value::integer(*value.if_int());
    case crdt::CrdtValue::Kind::text: {
        const std::string& t = *value.if_text();
        if (starts_with(t, "[")) {
            // Only an array made of strings counts: ["a","b"] gives two subjects, [1,2] goes on
            // and ends as a plain string, and [] passes the test with no items and gives an empty
            // resource array.
            if (auto j = parse_json(t); j && j->is_array() &&
                                        std::all_of(j->as_array().begin(), j->as_array().end(),
                                                    [](const json::Value& v) { return v.is_string(); })) {
                ResourceArray out;
                for (const auto& s : j->as_array()) out.push_back(SubResource::subject(subject_of(s.as_string())));
                return Value::resource_array(std::move(out));
            }
        }
        if (starts_with(t, "{"))
            if (auto nested = parse_crdt_typed_propvals_json(t))
                return Value::nested_resource(SubResource::nested(std::move(*nested)));
        if (is_did_subject(t) || starts_with(t, "http://") || starts_with(t, "https://"))
            return Value::zorbin_url(Subject::parse(t));
        return Value::string(t);
    }
    case crdt::CrdtValue::Kind::list: {
        const auto& list = *value.if_list();
        if (list.empty()) return Value::resource_array({});
        const auto& first = list.front();
        if (auto t = first.if_text()) {
            // The first item decides for the whole list. If it looks like JSON, every text item is
            // parsed, and those that fail or are not text are dropped: a list of the texts {"a":1}
            // and oops gives a JSON array with one object. Otherwise the text items are taken as
            // subjects.
            const std::string_view lead = protocol::trim_leading_white_space(*t);
            if (starts_with(lead, "{") || starts_with(lead, "[")) {
                json::Array kept;
                for (const auto& item : list)
                    if (auto it = item.if_text())
                        if (auto j = parse_json(*it)) kept.push_back(std::move(*j));
                if (kept.empty()) return std::nullopt;
                return Value::json_value(json::Value(std::move(kept)));
            }
            auto arr = resource_array_of(list);
            if (arr->get<Value::Kind::ResourceArray>().empty()) return std::nullopt;
            return arr;
        }
        if (first.if_binary()) return std::nullopt;
        return Value::json_value(crdt_value_to_json(value));
    }
    case crdt::CrdtValue::Kind::map: return Value::json_value(crdt_value_to_json(value));
    case crdt::CrdtValue::Kind::null:
    case crdt::CrdtValue::Kind::binary: return std::nullopt;
    }
    return std::nullopt;
}

// The name is applied only if the stored kind and content fit it. What does not fit falls through
// the checks to crdt_value_fallback, so a date name on an integer gives an integer value and no
// error.
std::optional<Value> crdt_to_value(const crdt::CrdtValue& value, std::optional<std::string_view> datatype) {
    if (!datatype) return crdt_value_fallback(value);
    const std::string_view name = *datatype;
    const std::string* text = value.if_text();
    if (text) {
        if (name == dt::uri) return Value::uri(*text);
        if (name == dt::slug) return Value::slug(*text);
        if (name == dt::date) return Value::date(*text);
        if (name == dt::markdown) return Value::markdown(*text);
        if (name == dt::string) return Value::string(*text);
        if (name == dt::zorbin_url) return Value::zorbin_url(subject_of(*text));
        // Text that is not typed JSON, such as the plain subject write_value stores for a resource
        // that is not nested, falls through and is read by the fallback.
        if (name == dt::resource)
            if (auto nested = parse_crdt_typed_propvals_json(*text))
                return Value::nested_resource(SubResource::nested(std::move(*nested)));
        if (name == dt::loro_doc)
            if (auto bytes = decode_base64_strict(*text)) return Value::loro_doc(std::move(*bytes));
        if (starts_with(name, dt::unsupported_prefix))
            return Value::unsupported(*text, std::string(name.substr(dt::unsupported_prefix.size())));
    }
    // The integer 1700000000000 becomes a timestamp with this name and would be a plain integer
    // without it.
    if (name == dt::timestamp)
        if (auto i = value.if_int()) return Value::timestamp(*i);
    if (name == dt::resource_array)
        if (auto list = value.if_list()) return resource_array_of(*list);
    if (name == dt::json) {
        // Stored text is parsed first, so "123" with its quotes gives a string and a bare 123
        // would give a number. Text that does not parse is not lost but becomes a JSON string as
        // it stands.
        if (text)
            if (auto j = parse_json(*text)) return Value::json_value(std::move(*j));
        return Value::json_value(crdt_value_to_json(value));
    }
    if (name == dt::localized_text) {
        std::optional<json::Value> j = text ? parse_json(*text) : std::optional(crdt_value_to_json(value));
        if (j)
            if (auto lt = parse_localized_text(*j)) return std::move(*lt);
    }
    return crdt_value_fallback(value);
}

}  // namespace velvary::zorbin
