// The typed JSON form of values: {"<variant name>": payload}, read straight
// from the text with the scanner so errors carry their position.

#include <limits>

#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/json_records.hpp"
#include "velvary/zorbin/typed_json.hpp"

namespace velvary::zorbin {

namespace {

// The result of each reader here: the value, or a scanner error. Failures travel as values, so
// every step is checked before the next one touches the scanner.
template <typename T>
using JResult = json::Result<T>;

// Turns a failed result of one type into the error of another: a JResult<Bytes> does not convert
// to a JResult<Value>, but the bare std::unexpected converts to either. Call it only on a failed
// result, since error() needs one.
template <typename T>
std::unexpected<json::Error> pass(const JResult<T>& r) {
    return std::unexpected(r.error());
}

// Opens the one-entry object of an enumeration and reads its variant name.
// A bare string is a unit variant, which no variant here is.
template <typename Kind, typename ByName>
JResult<Kind> open_envelope(json::Scanner& sc, ByName by_name) {
    // The scanner is left just after the colon on success, so the caller must read the payload and
    // then call end_object to close the envelope.
    json::Token token = sc.peek_token();
    if (token == json::Token::end) {
        return std::unexpected(sc.error_next("EOF while parsing a value", json::Category::eof));
    }
    // The name is looked up before the string is refused, so an unknown name gives the lookup's
    // error and a known one the unit variant error. Both paths fail.
    if (token == json::Token::string) {
        auto name = sc.read_string();
        if (!name) return pass(name);
        auto kind = by_name(*name);
        // The lookup knows only the name, not the text, so its error gets its position from the
        // scanner here.
        if (!kind) return std::unexpected(sc.locate(kind.error()));
        return std::unexpected(sc.error_here("invalid type: unit variant, expected newtype variant"));
    }
    if (token != json::Token::object) return std::unexpected(sc.error_next("expected value"));
    if (auto r = sc.begin_object(); !r) return pass(r);
    if (sc.at_end()) return std::unexpected(sc.error_next("EOF while parsing an object", json::Category::eof));
    // An empty object names no variant. It is caught before next_key, which would take the brace
    // as an ordinary end of the object.
    if (sc.peek() == '}') return std::unexpected(sc.error_next("expected value"));
    auto key = sc.next_key();
    if (!key) return pass(key);
    if (!*key) return std::unexpected(sc.error_here("expected value"));
    auto kind = by_name(**key);
    if (!kind) return std::unexpected(sc.locate(kind.error()));
    if (auto r = sc.expect_colon(); !r) return pass(r);
    return kind;
}

// Checks the token before reading, so a string or an object is refused without being consumed as a
// value.
JResult<std::int64_t> read_i64(json::Scanner& sc) {
    if (sc.peek_token() != json::Token::number) return std::unexpected(sc.invalid_type_here("i64"));
    auto v = sc.read_value();
    if (!v) return pass(v);
    if (v->kind() == json::Kind::signed_int) return v->as_i64();
    if (v->kind() == json::Kind::unsigned_int) {
        // Non-negative numbers can arrive as unsigned and must fit the signed range:
        // 9223372036854775807 passes, while 9223372036854775808 is an invalid value.
        if (v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(v->as_u64());
        }
        return std::unexpected(sc.locate(json::invalid_value(*v, "i64")));
    }
    // Numbers of neither integer kind end here, so a fraction such as 1.5 is a type error and is
    // not rounded.
    return std::unexpected(sc.locate(json::invalid_type(*v, "i64")));
}

// Bytes come as a list of numbers: [0, 255] gives two bytes and [] gives none. One bad element
// fails the whole list.
JResult<Bytes> read_byte_list(json::Scanner& sc) {
    if (sc.peek_token() != json::Token::array) return std::unexpected(sc.invalid_type_here("a sequence"));
    if (auto r = sc.begin_array(); !r) return pass(r);
    Bytes out;
    for (;;) {
        auto more = sc.next_element();
        if (!more) return pass(more);
        if (!*more) break;
        if (sc.peek_token() != json::Token::number) return std::unexpected(sc.invalid_type_here("u8"));
        auto v = sc.read_value();
        if (!v) return pass(v);
        if (v->kind() == json::Kind::unsigned_int && v->as_u64() <= 255) {
            out.push_back(static_cast<std::uint8_t>(v->as_u64()));
        } else if (v->is_integer()) {
            // An integer outside 0 to 255, such as 256 or -1, has the right type but a wrong
            // value; 1.5 falls to the branch below as a wrong type.
            return std::unexpected(sc.locate(json::invalid_value(*v, "u8")));
        } else {
            return std::unexpected(sc.locate(json::invalid_type(*v, "u8")));
        }
    }
    return out;
}

JResult<LocalizedText> read_localized_text(json::Scanner& sc) {
    if (sc.peek_token() != json::Token::object) return std::unexpected(sc.invalid_type_here("a map"));
    if (auto r = sc.begin_object(); !r) return pass(r);
    LocalizedText out;
    for (;;) {
        auto key = sc.next_key();
        if (!key) return pass(key);
        if (!*key) break;
        if (auto r = sc.expect_colon(); !r) return pass(r);
        auto text = sc.read_string();
        if (!text) return pass(text);
        // A repeated key keeps its last text: {"en": "a", "en": "b"} yields "b" for "en".
        out.insert_or_assign(std::move(**key), std::move(*text));
    }
    return out;
}

// The record rules of the library's other JSON records, so a member that
// names no field is skipped the same way: at any depth, without recursion.
JResult<UnsupportedValue> read_unsupported(json::Scanner& sc) {
    return protocol::read_record_text<UnsupportedValue>(sc, library_text_options);
}

}  // namespace

// Each member's value is itself an envelope, so this calls Value::deserialize_json, which comes
// back here for nested resources. The scanner is left after the closing brace, ready for the
// caller's end_object or finish.
JResult<PropVals> read_typed_propvals_json(json::Scanner& sc) {
    if (sc.peek_token() != json::Token::object) return std::unexpected(sc.invalid_type_here("a map"));
    if (auto r = sc.begin_object(); !r) return pass(r);
    PropVals out;
    for (;;) {
        auto key = sc.next_key();
        if (!key) return pass(key);
        if (!*key) break;
        if (auto r = sc.expect_colon(); !r) return pass(r);
        auto value = Value::deserialize_json(sc);
        if (!value) return pass(value);
        // As with localized texts, the last of several equal keys wins. The earlier value must
        // still have parsed, or the read has already failed.
        out.insert_or_assign(std::move(**key), std::move(*value));
    }
    return out;
}


JResult<SubResource> SubResource::deserialize_json(json::Scanner& sc) {
    auto kind = open_envelope<Kind>(sc, &SubResource::variant_from_name);
    if (!kind) return pass(kind);
    // Empty until one of the branches fills it; each branch either assigns it or returns an error,
    // so the dereference at the end holds.
    std::optional<SubResource> item;
    if (*kind == Kind::Nested) {
        auto propvals = read_typed_propvals_json(sc);
        if (!propvals) return pass(propvals);
        item = nested(std::move(*propvals));
    } else {
        auto text = sc.read_string();
        if (!text) return pass(text);
        item = subject(Subject::parse(*text));
    }
    // Reading the payload does not consume the envelope's own closing brace, so it is taken here,
    // after either branch.
    if (auto r = sc.end_object(); !r) return pass(r);
    return std::move(*item);
}

JResult<Value> Value::deserialize_json(json::Scanner& sc) {
    auto kind = open_envelope<Kind>(sc, [](std::string_view name) { return Value::variant_from_name(name); });
    if (!kind) return pass(kind);
    // A placeholder that each case below replaces or returns past. A Kind added without a case
    // would surface as this error.
    JResult<Value> value = std::unexpected(json::error("unread"));
    // Shared by the variants whose payload is a string; they differ only in the maker that
    // receives the text.
    auto text = [&](auto make) -> JResult<Value> {
        auto t = sc.read_string();
        if (!t) return pass(t);
        return make(std::move(*t));
    };
    switch (*kind) {
        case Kind::ZorbinUrl: value = text([](std::string t) { return zorbin_url(Subject::parse(t)); }); break;
        case Kind::Date: value = text(&Value::date); break;
        case Kind::Markdown: value = text(&Value::markdown); break;
        case Kind::Slug: value = text(&Value::slug); break;
        case Kind::String: value = text(&Value::string); break;
        case Kind::Uri: value = text(&Value::uri); break;
        case Kind::Integer:
        // Both carry a signed 64-bit number, so one reader serves them and only the maker differs.
        case Kind::Timestamp: {
            auto n = read_i64(sc);
            if (!n) return pass(n);
            value = *kind == Kind::Integer ? integer(*n) : timestamp(*n);
            break;
        }
        case Kind::Float: {
            if (sc.peek_token() != json::Token::number) return std::unexpected(sc.invalid_type_here("f64"));
            auto v = sc.read_value();
            if (!v) return pass(v);
            // Whole numbers are accepted too: 3 becomes 3.0. Integers beyond 2^53 may lose
            // precision, so 9007199254740993 becomes 9007199254740992.
            double d = v->kind() == json::Kind::unsigned_int ? static_cast<double>(v->as_u64())
                       : v->kind() == json::Kind::signed_int ? static_cast<double>(v->as_i64())
                                                             : v->as_f64();
            value = floating(d);
            break;
        }
        case Kind::Boolean: {
            if (sc.peek_token() != json::Token::boolean) return std::unexpected(sc.invalid_type_here("a boolean"));
            auto v = sc.read_value();
            if (!v) return pass(v);
            value = boolean(v->as_bool());
            break;
        }
        case Kind::ResourceArray: {
            auto items = read_resource_array_json(sc);
            if (!items) return pass(items);
            value = resource_array(std::move(*items));
            break;
        }
        case Kind::NestedResource: {
            auto item = SubResource::deserialize_json(sc);
            if (!item) return pass(item);
            value = nested_resource(std::move(*item));
            break;
        }
        case Kind::Json: {
            auto v = sc.read_value();
            if (!v) return pass(v);
            // Any JSON value is allowed as payload. Keys are sorted, so texts differing only in
            // member order give the same value: {"b": 1, "a": 2} is held as {"a": 2, "b": 1}.
            value = json_value(json::sort_keys(std::move(*v)));
            break;
        }
        case Kind::LoroDoc: {
            auto bytes = read_byte_list(sc);
            if (!bytes) return pass(bytes);
            value = loro_doc(std::move(*bytes));
            break;
        }
        case Kind::LocalizedText: {
            auto map = read_localized_text(sc);
            if (!map) return pass(map);
            value = localized_text(std::move(*map));
            break;
        }
        case Kind::Unsupported: {
            auto record = read_unsupported(sc);
            if (!record) return pass(record);
            value = make<Kind::Unsupported>(std::move(*record));
            break;
        }
    }
    if (auto r = sc.end_object(); !r) return pass(r);
    return value;
}

// Items keep the order of the text and duplicates stay. Each is an envelope of its own, so
// subjects and nested resources can be mixed in one array.
JResult<ResourceArray> read_resource_array_json(json::Scanner& sc) {
    if (sc.peek_token() != json::Token::array) return std::unexpected(sc.invalid_type_here("a sequence"));
    if (auto r = sc.begin_array(); !r) return pass(r);
    ResourceArray items;
    for (;;) {
        auto more = sc.next_element();
        if (!more) return pass(more);
        if (!*more) break;
        auto item = SubResource::deserialize_json(sc);
        if (!item) return pass(item);
        items.push_back(std::move(*item));
    }
    return items;
}

JResult<PropVals> parse_typed_propvals_json(std::string_view text) {
    json::Scanner sc(text);
    auto propvals = read_typed_propvals_json(sc);
    if (!propvals) return propvals;
    // The reader stops at the closing brace, so what follows it in the text is checked only here.
    if (auto r = sc.finish(); !r) return pass(r);
    return propvals;
}

JResult<std::vector<std::string>> parse_string_list_json(std::string_view text) {
    return read_library_json<std::vector<std::string>>(text);
}

// For a text that holds one value and nothing else; within a larger text, Value::deserialize_json
// is used directly and leaves the scanner where the value ends.
JResult<Value> value_from_typed_json(std::string_view text) {
    json::Scanner sc(text);
    auto value = Value::deserialize_json(sc);
    if (!value) return value;
    if (auto r = sc.finish(); !r) return pass(r);
    return value;
}

}  // namespace velvary::zorbin
