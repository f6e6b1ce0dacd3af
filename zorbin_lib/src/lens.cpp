/*
 * Translates property values between pairs of properties by small reversible rules, and ties each
 * rule to an ID hashed from its content. A stored resource goes through lens_from_resource, which
 * checks the hash, parses the transform and looks up both datatypes. The resulting lens is put in
 * a registry, indexed by subject and by both of its properties. On translation, values become
 * plain JSON, pass through apply or apply_inverse, and are rebuilt as typed values for the target
 * property. Readers work on immutable registry snapshots, while activation and deactivation
 * publish a changed copy.
 */
#include "velvary/zorbin/lens.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/zorbin/canonical_json.hpp"
#include "velvary/zorbin/ontology.hpp"
#include "velvary/zorbin/subject.hpp"

namespace velvary::zorbin {

namespace {

using D = DataType::Kind;

// Up to this bound each whole number has a double of its own. Converting text to Integer and
// turning doubles into JSON integers both stop here.
constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1
// 2^63, the first unsigned value that no longer fits std::int64_t.
constexpr std::uint64_t kI64Limit = std::uint64_t{1} << 63;

// These names must match the ones LensTransform::parse accepts. They also enter the hashed
// identity document through to_json, so changing one changes the ID of every lens that uses that
// op.
std::string_view op_name(LensTransform::Op op) {
    switch (op) {
        case LensTransform::Op::Rename: return "rename";
        case LensTransform::Op::Wrap: return "wrap";
        case LensTransform::Op::Head: return "head";
        case LensTransform::Op::Map: return "map";
        case LensTransform::Op::Convert: return "convert";
    }
    return "rename";
}

bool is_builtin(const DataType& datatype) { return datatype.kind() != D::Unsupported; }

// The same six kinds that value_to_lens_json turns into JSON strings and lens_json_to_value builds
// from them. A new text datatype has to be added in all three places.
bool is_string_like(D kind) {
    return kind == D::ZorbinUrl || kind == D::Date || kind == D::Markdown || kind == D::Slug || kind == D::String ||
           kind == D::Uri;
}

// Callers check is_number first, because the default branch reads anything else as a double.
// Integers beyond 2^53 may be rounded here, which is why exact_i64 is tried first where precision
// matters.
double as_double(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::unsigned_int: return static_cast<double>(v.as_u64());
        case json::Kind::signed_int: return static_cast<double>(v.as_i64());
        default: return v.as_f64();
    }
}

// The Unicode White_Space characters, as UTF-8 byte lengths at the edges.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // Decodes an n-byte UTF-8 sequence: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0. A sequence cut off
    // by the end of the text gives 0, which matches no white space character.
    auto cp_at = [&](std::size_t n) -> char32_t {
        if (i + n > s.size()) return 0;
        char32_t cp = n == 2 ? (c & 0x1F) : (c & 0x0F);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        return cp;
    };
    if (c == 0xC2) {
        char32_t cp = cp_at(2);
        return cp == 0x85 || cp == 0xA0 ? 2 : 0;
    }
    // These are the only three-byte lead bytes needed: U+1680 starts with E1, U+2000 to U+205F
    // with E2, and U+3000 with E3.
    if (c == 0xE1 || c == 0xE2 || c == 0xE3) {
        char32_t cp = cp_at(3);
        bool ws = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                  cp == 0x205F || cp == 0x3000;
        return ws ? 3 : 0;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    while (!s.empty()) {
        std::size_t n = white_space_at(s, 0);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back to the start of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t n = white_space_at(s, start);
        // The white space must reach exactly to the end. For the bytes 20 80 the step back lands
        // on the space, but its length 1 leaves the stray 80 uncovered, so trimming stops.
        if (n == 0 || start + n != s.size()) break;
        s.remove_suffix(n);
    }
    return s;
}

// Empty text is refused, so a lone "-" does not pass as an integer once its sign has been cut off.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// -? digits (. digits)? ([eE] [+-]? digits)?
bool is_float_text(std::string_view s) {
    if (s.starts_with('-')) s.remove_prefix(1);
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    };
    // At least one digit is needed before the point, after it and in the exponent, so ".5", "5."
    // and "1e" are refused, as are "inf" and "nan".
    if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    // Trailing text after a valid number, as in "1.5x", makes the whole text invalid.
    return i == s.size();
}

std::string number_text(double d) {
    // Whole numbers below 1e21 are written without fraction or exponent, so 3.0 gives "3". NaN and
    // infinity fail this test and go to format_float_plain.
    if (d == std::trunc(d) && std::fabs(d) < 1e21) {
        // Also catches negative zero, which would otherwise print as "-0".
        if (d == 0) return "0";
        return fmt::format("{:.0f}", d);
    }
    return format_float_plain(d);
}

// Strings without a table entry pass unchanged, and so do array items that are not strings. With
// the table {"a": "b"}, the array ["a", "c", 1] becomes ["b", "c", 1]. Any value other than a
// string or an array gives nothing.
std::optional<json::Value> map_strings(const json::Value& value, const std::map<std::string, std::string>& table) {
    auto lookup = [&](const std::string& s) {
        auto it = table.find(s);
        return json::Value(it == table.end() ? s : it->second);
    };
    if (value.is_string()) return lookup(value.as_string());
    if (value.is_array()) {
        json::Array out;
        out.reserve(value.as_array().size());
        for (const auto& item : value.as_array()) out.push_back(item.is_string() ? lookup(item.as_string()) : item);
        return json::Value(std::move(out));
    }
    return std::nullopt;
}

// An absent member is a success holding an empty optional, so that the caller decides whether it
// is required: `to` is, `from` is not. A member that is present must name a built-in datatype.
Result<std::optional<std::string>> parse_convert_datatype(const json::Value& object, std::string_view name) {
    const json::Value* member = object.find(name);
    if (!member) return std::optional<std::string>();
    if (!member->is_string()) return fail(fmt::format("Lens op 'convert' `{}` must be a string", name));
    if (!is_builtin(datatype_from_url(member->as_string()))) {
        return fail(fmt::format("Unknown datatype: '{}'", member->as_string()));
    }
    return std::optional<std::string>(member->as_string());
}

// IDs made by lens_identity_subject have to pass this test too, because verify_lens_identity
// checks the form before it compares hashes. Uppercase digits are refused.
bool is_lower_hex_64(std::string_view id) {
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string lens_property(std::string_view name) { return ontology_url("/properties/" + std::string(name)); }

// Gives text that can be compared between two versions of a lens. JSON goes through its canonical
// form, everything else through subject normalization.
std::optional<std::string> lens_field_text(const PropVals& properties, std::string_view name) {
    auto it = properties.find(lens_property(name));
    if (it == properties.end()) return std::nullopt;
    if (it->second.kind() == Value::Kind::Json) {
        auto text = canonical_json_string(it->second.get<Value::Kind::Json>());
        // A failed canonical form becomes empty text, which still differs from the nullopt of an
        // absent field.
        return text ? std::move(*text) : std::string();
    }
    return normalize_did_subject(it->second.fmt());
}

// Casting a double outside the target range is undefined behaviour, so both ends are clamped
// first. NaN passes both tests and must be kept out by the caller; lens_json_to_value does so with
// its trunc check, since NaN never equals itself.
std::int64_t saturating_i64(double d) {
    // The literal rounds to 2^63 as a double, one above the largest std::int64_t, so the
    // comparison has to include equality.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

// ---------------------------------------------------------------- transforms

Result<LensTransform> LensTransform::parse(const json::Value& value) {
    if (!value.is_object()) return fail("A lens transform must be a JSON object");
    const json::Value* op = value.find("op");
    if (!op || !op->is_string()) return fail("A lens transform needs a string `op`");
    const std::string& name = op->as_string();

    LensTransform t;
    // Each op adds the members it understands, and any other member is an error. Since to_json
    // writes only known members, an ignored one would silently be left out of the hashed identity.
    std::vector<std::string_view> allowed{"op"};
    if (name == "rename") {
        t.op_ = Op::Rename;
    } else if (name == "wrap") {
        t.op_ = Op::Wrap;
    } else if (name == "head") {
        t.op_ = Op::Head;
    } else if (name == "map") {
        t.op_ = Op::Map;
        allowed.push_back("values");
    } else if (name == "convert") {
        t.op_ = Op::Convert;
        allowed.push_back("to");
        allowed.push_back("from");
    } else {
        return fail(fmt::format("Unknown lens op: '{}'", name));
    }

    std::set<std::string_view> members;
    for (const auto& [key, item] : value.as_object()) members.insert(key);
    for (std::string_view member : members) {
        if (std::find(allowed.begin(), allowed.end(), member) == allowed.end()) {
            return fail(fmt::format("Unknown field '{}' in lens op '{}'", member, name));
        }
    }

    if (t.op_ == Op::Map) {
        const json::Value* values = value.find("values");
        if (!values || !values->is_object()) return fail("Lens op 'map' needs an object `values`");
        json::Value sorted = json::sort_keys(*values);
        for (const auto& [key, item] : sorted.as_object()) {
            // One value that is not a string rejects the whole transform, so values_ never holds a
            // partial table in a returned result.
            if (!item.is_string()) return fail("Lens op 'map' values must map strings to strings");
            t.values_.emplace(key, item.as_string());
        }
    } else if (t.op_ == Op::Convert) {
        auto to = parse_convert_datatype(value, "to");
        if (!to) return std::unexpected(to.error());
        // Two levels are checked: the result itself for a bad datatype, then the optional inside
        // it for a missing one.
        if (!*to) return fail("Lens op 'convert' needs a `to` datatype");
        auto from = parse_convert_datatype(value, "from");
        if (!from) return std::unexpected(from.error());
        t.to_ = std::move(**to);
        t.from_ = std::move(*from);
    }
    return t;
}

// Writes the normal form that lens_identity_subject hashes, so any change to its output changes
// lens IDs.
json::Value LensTransform::to_json() const {
    json::Object out{{"op", json::Value(op_name(op_))}};
    if (op_ == Op::Map) {
        json::Object values;
        for (const auto& [key, text] : values_) values.emplace_back(key, json::Value(text));
        out.emplace_back("values", json::Value(std::move(values)));
    } else if (op_ == Op::Convert) {
        out.emplace_back("to", json::Value(to_));
        // An absent `from` stays absent. Although apply_inverse then uses the string datatype,
        // writing that default here would produce a different document and so a different ID.
        if (from_) out.emplace_back("from", json::Value(*from_));
    }
    return json::Value(std::move(out));
}

// A map can be reversed only if no two keys share a text: {"a": "x", "b": "x"} cannot tell where
// "x" came from. The other ops count as invertible even where data is dropped, as with head: ["a",
// "b"] gives "a", whose inverse is ["a"].
bool LensTransform::is_invertible() const {
    if (op_ != Op::Map) return true;
    std::set<std::string_view> seen;
    for (const auto& [key, text] : values_) {
        if (!seen.insert(text).second) return false;
    }
    return true;
}

// An empty result means that the value has no translation under this op, and translate_propvals
// then leaves the target alone.
std::optional<json::Value> LensTransform::apply(const json::Value& value) const {
    switch (op_) {
        case Op::Rename: return value;
        case Op::Wrap: return wrap_json_value(value);
        case Op::Head:
            // An empty array has no first item and so gives nothing, as does any value that is not
            // an array.
            if (value.is_array() && !value.as_array().empty()) return value.as_array().front();
            return std::nullopt;
        case Op::Map: return map_strings(value, values_);
        case Op::Convert: return convert_json_value(value, to_);
    }
    return std::nullopt;
}

std::optional<json::Value> LensTransform::apply_inverse(const json::Value& value) const {
    if (!is_invertible()) return std::nullopt;
    switch (op_) {
        case Op::Rename: return value;
        case Op::Wrap:
            // Only an array of exactly one item can be unwrapped. ["a"] gives "a", while [] and
            // ["a", "b"] give nothing rather than lose items.
            if (value.is_array() && value.as_array().size() == 1) return value.as_array().front();
            return std::nullopt;
        case Op::Head: return wrap_json_value(value);
        case Op::Map: {
            std::map<std::string, std::string> inverted;
            // The is_invertible check above has ruled out repeated texts, so emplace drops no
            // entry here.
            for (const auto& [key, text] : values_) inverted.emplace(text, key);
            return map_strings(value, inverted);
        }
        // Without a recorded source datatype the value is converted back to a string.
        case Op::Convert: return convert_json_value(value, from_ ? *from_ : ontology_url("/datatypes/string"));
    }
    return std::nullopt;
}

// Only scalars are wrapped. Null, arrays and objects give nothing, so nested arrays never arise
// from wrap or from the inverse of head.
std::optional<json::Value> wrap_json_value(const json::Value& value) {
    if (value.is_bool() || value.is_number() || value.is_string()) return json::Value(json::Array{value});
    return std::nullopt;
}

// JSON has no form for NaN or infinity, so these give nothing. Small enough whole values become
// integers: 5.0 gives unsigned 5, -5.0 gives signed -5, and negative zero gives plain 0.
// 9007199254740992.0 is one past the bound and stays a double.
std::optional<json::Value> json_number_from_f64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == std::trunc(value) && std::fabs(value) <= kMaxSafeInteger) {
        if (value < 0) return json::Value(static_cast<std::int64_t>(value));
        return json::Value(static_cast<std::uint64_t>(value));
    }
    return json::Value(value);
}

// Booleans and numbers convert only to string-like targets, even when the target is their own
// datatype. Strings can convert to booleans, integers, floats or string-like targets. Arrays,
// objects and null give nothing.
std::optional<json::Value> convert_json_value(const json::Value& value, std::string_view target_datatype_url) {
    D target = datatype_from_url(target_datatype_url).kind();
    if (value.is_bool()) {
        if (is_string_like(target)) return json::Value(value.as_bool() ? "true" : "false");
        return std::nullopt;
    }
    if (value.is_number()) {
        if (is_string_like(target)) return json::Value(number_text(as_double(value)));
        return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.as_string();
    switch (target) {
        case D::Boolean: {
            std::string lowered(trim_unicode(text));
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, which bytes of non-ASCII text can have.
            for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lowered == "true") return json::Value(true);
            if (lowered == "false") return json::Value(false);
            return std::nullopt;
        }
        case D::Integer: {
            std::string_view t = trim_unicode(text);
            // Only a leading minus is allowed, so "+5" and "5.0" are refused while " -5 " is
            // accepted after trimming.
            if (!all_digits(t.starts_with('-') ? t.substr(1) : t)) return std::nullopt;
            auto n = parse_i64(t);
            // "9007199254740992" parses as an integer but lies one past the bound, so it is
            // refused.
            if (!n || std::fabs(static_cast<double>(*n)) > kMaxSafeInteger) return std::nullopt;
            return json::Value(*n);
        }
        case D::Float: {
            std::string_view t = trim_unicode(text);
            if (!is_float_text(t)) return std::nullopt;
            auto d = parse_f64(t);
            if (!d) return std::nullopt;
            // Whole results come back as JSON integers: "1e3" gives 1000, while "1.5" stays a
            // double.
            return json_number_from_f64(*d);
        }
        default:
            // Text for a string-like target is returned as it came, neither trimmed nor checked
            // against the format of that datatype.
            if (is_string_like(target)) return value;
            return std::nullopt;
    }
}

// ---------------------------------------------------------------- identity

Result<std::string> lens_identity_subject(std::string_view from, std::string_view to, const json::Value& transform) {
    if (from.empty() || to.empty()) return fail("A lens needs a `from` and a `to` property");
    // Both properties are normalized before the comparison and the hash, so spellings with the
    // same normal form give the same ID and cannot slip past the self-mapping check.
    std::string from_n = normalize_did_subject(from);
    std::string to_n = normalize_did_subject(to);
    if (from_n == to_n) return fail("A lens cannot map a property onto itself");
    // The transform is parsed and written out again, so the order of members in the input does not
    // affect the ID and an invalid transform gets none.
    auto parsed = LensTransform::parse(transform);
    if (!parsed) return std::unexpected(parsed.error());
    json::Value document(json::Object{
        {"from", json::Value(std::move(from_n))},
        {"to", json::Value(std::move(to_n))},
        {"transform", parsed->to_json()},
    });
    auto text = canonical_json_string(document);
    if (!text) return fail("Could not canonicalize lens identity: " + text.error().text());
    // The derive-key mode of BLAKE3 mixes in the context, which keeps these IDs apart from hashes
    // made under other contexts. Changing the context or the document layout invalidates existing
    // lens IDs.
    return "zorbin:lens:" + protocol::hex_text(blake3_derive_key(lens_identity_context, *text));
}

// Tests the form only. Whether the ID belongs to a given from, to and transform is settled by
// verify_lens_identity.
bool is_valid_lens_subject(std::string_view subject) {
    auto id = lens_id_of_did_subject(subject);
    return id && is_lower_hex_64(*id);
}

Result<void> verify_lens_identity(std::string_view subject, std::string_view from, std::string_view to,
                                  const json::Value& transform) {
    if (!is_valid_lens_subject(subject)) return fail(fmt::format("Not a lens identifier: '{}'", subject));
    auto expected = lens_identity_subject(from, to, transform);
    if (!expected) return std::unexpected(expected.error());
    if (normalize_did_subject(subject) != *expected) {
        return fail(fmt::format(
            "Lens ID mismatch: '{}' is not the hash of its from, to and transform (expected '{}')", subject, *expected));
    }
    return {};
}

// A value of another kind is parsed from its text, so a transform stored as the string
// {"op":"head"} works like one stored as JSON.
Result<json::Value> value_as_json(const Value& value) {
    if (value.kind() == Value::Kind::Json) return value.get<Value::Kind::Json>();
    auto parsed = json::parse(value.fmt());
    if (!parsed) return std::unexpected(ZorbinError::from_json_error(parsed.error()));
    return std::move(*parsed);
}

Result<void> verify_lens_subject(std::string_view subject, const PropVals& properties) {
    auto missing = [&](std::string_view name) {
        return fail(fmt::format("Lens {} has no {}; its ID is derived from lensFrom, lensTo and lensTransform",
                                subject, name));
    };
    auto from = properties.find(lens_property("lensFrom"));
    if (from == properties.end()) return missing("lensFrom");
    auto to = properties.find(lens_property("lensTo"));
    if (to == properties.end()) return missing("lensTo");
    auto transform = properties.find(lens_property("lensTransform"));
    if (transform == properties.end()) return missing("lensTransform");
    auto transform_json = value_as_json(transform->second);
    if (!transform_json) return std::unexpected(transform_json.error());
    // The parent only has to be present, as it takes no part in the hash. It is checked last, so a
    // malformed transform is reported before a missing parent.
    if (!properties.contains(lens_property("parent"))) return missing("parent");
    return verify_lens_identity(subject, from->second.fmt(), to->second.fmt(), *transform_json);
}

Result<void> check_lens_identity_unchanged(const PropVals& before, std::string_view after_subject,
                                           const PropVals& after) {
    // The hash does not cover parent, so a change of parent is caught only by this comparison. A
    // field absent on both sides counts as equal, and one absent on a single side counts as
    // changed.
    for (std::string_view name : {"parent", "lensFrom", "lensTo", "lensTransform"}) {
        if (lens_field_text(before, name) != lens_field_text(after, name)) {
            return fail(fmt::format("Cannot change the {} of lens {}: a lens's identity cannot change", name,
                                    after_subject));
        }
    }
    return {};
}

// ---------------------------------------------------------------- registry

void LensRegistry::insert(LensRef lens) {
    // Clears an earlier lens with the same subject from both maps, which would otherwise stay
    // listed under its old properties. The subject, from and to must already be normalized, as
    // lens_from_resource leaves them, because lookups use normalized keys.
    remove(lens->subject);
    by_property_[lens->from].push_back(lens);
    by_property_[lens->to].push_back(lens);
    by_subject_[lens->subject] = std::move(lens);
}

bool LensRegistry::remove(std::string_view subject) {
    std::string key = normalize_did_subject(subject);
    // Both maps hold the same lenses, so an unknown subject here means there is nothing to clean
    // up in by_property_ either.
    if (by_subject_.erase(key) == 0) return false;
    for (auto it = by_property_.begin(); it != by_property_.end();) {
        auto& list = it->second;
        std::erase_if(list, [&](const LensRef& lens) { return lens->subject == key; });
        // Lists left empty are dropped. The iterator returned by erase is used because the old one
        // is no longer valid.
        if (list.empty()) it = by_property_.erase(it);
        else ++it;
    }
    return true;
}

std::vector<LensRegistry::LensRef> LensRegistry::lenses_for(std::string_view property) const {
    auto it = by_property_.find(normalize_did_subject(property));
    if (it == by_property_.end()) return {};
    return it->second;
}

bool LensRegistry::has_lens(std::string_view property) const { return !lenses_for(property).empty(); }

// Fills in missing properties and returns their URLs in sorted order. Values are read once at the
// start, so results do not chain: with lenses A to B and B to C and only A present, just B is
// added.
std::vector<std::string> LensRegistry::translate_propvals(PropVals& propvals) const {
    if (by_subject_.empty()) return {};

    std::map<std::string, json::Value> sources;
    std::set<std::string> present;
    for (const auto& [property, value] : propvals) {
        std::string url = normalize_did_subject(property);
        // Recorded even if the value has no lens or no JSON form. A property that is present is
        // therefore never overwritten, although it may be missing from sources.
        present.insert(url);
        if (!has_lens(url)) continue;
        if (auto json_value = value_to_lens_json(value)) sources.insert_or_assign(url, std::move(*json_value));
    }

    // Keying by subject handles each lens once and fixes the order in which lenses are tried,
    // independent of the order of activation.
    std::map<std::string, LensRef> lenses;  // by lens subject
    for (const auto& [url, value] : sources) {
        for (const auto& lens : lenses_for(url)) lenses.emplace(lens->subject, lens);
    }

    std::map<std::string, std::pair<json::Value, LensRef>> outputs;  // by target
    for (const auto& [subject, lens] : lenses) {
        auto from = sources.find(lens->from);
        auto to = sources.find(lens->to);
        // Both sides already have a value, so there is nothing to fill in.
        if (from != sources.end() && to != sources.end()) continue;
        std::optional<json::Value> output;
        std::string target;
        if (from != sources.end()) {
            output = lens->transform.apply(from->second);
            target = lens->to;
        } else if (to != sources.end()) {
            output = lens->transform.apply_inverse(to->second);
            target = lens->from;
        }
        if (!output) continue;
        // The first lens to produce an output for a target wins, which is the one with the lowest
        // subject. A lens without output does not take the slot.
        outputs.try_emplace(target, std::move(*output), lens);
    }

    std::vector<std::string> added;
    for (auto& [target, entry] : outputs) {
        if (present.contains(target)) continue;
        const Lens& lens = *entry.second;
        // A forward translation lands on the `to` property and an inverse one on `from`, so the
        // datatype is picked by comparing the target.
        const auto& datatype = target == lens.to ? lens.to_datatype : lens.from_datatype;
        auto value = lens_json_to_value(entry.first, datatype);
        if (!value) continue;
        propvals.insert_or_assign(target, std::move(*value));
        added.push_back(target);
    }
    return added;
}

// The datatype is lost here: a date and a slug both become strings, and a timestamp a plain
// number. lens_json_to_value restores it from the target property.
std::optional<json::Value> value_to_lens_json(const Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::ZorbinUrl: return json::Value(value.get<K::ZorbinUrl>().fmt());
        case K::Date: return json::Value(value.get<K::Date>());
        case K::Markdown: return json::Value(value.get<K::Markdown>());
        case K::Slug: return json::Value(value.get<K::Slug>());
        case K::String: return json::Value(value.get<K::String>());
        case K::Uri: return json::Value(value.get<K::Uri>());
        case K::Integer: return json::Value(value.get<K::Integer>());
        case K::Timestamp: return json::Value(value.get<K::Timestamp>());
        case K::Float: return json_number_from_f64(value.get<K::Float>());
        case K::Boolean: return json::Value(value.get<K::Boolean>());
        case K::ResourceArray: {
            json::Array items;
            for (const auto& item : value.get<K::ResourceArray>()) {
                // One item that is not a plain subject makes the whole array untranslatable,
                // rather than dropping that item.
                if (item.kind() != SubResource::Kind::Subject) return std::nullopt;
                items.emplace_back(item.subject().fmt());
            }
            return json::Value(std::move(items));
        }
        default: return std::nullopt;
    }
}

namespace {

// The caller must have checked that the value is an array. A single item that is not a string
// rejects the whole array.
std::optional<Value> subjects_value(const json::Value& value) {
    ResourceArray items;
    for (const auto& item : value.as_array()) {
        if (!item.is_string()) return std::nullopt;
        items.push_back(SubResource::subject(Subject::parse(item.as_string())));
    }
    return Value::resource_array(std::move(items));
}

// Signed integers, and unsigned ones below 2^63.
std::optional<std::int64_t> exact_i64(const json::Value& value) {
    if (value.kind() == json::Kind::signed_int) return value.as_i64();
    if (value.kind() == json::Kind::unsigned_int && value.as_u64() < kI64Limit) {
        return static_cast<std::int64_t>(value.as_u64());
    }
    return std::nullopt;
}

}  // namespace

std::optional<Value> lens_json_to_value(const json::Value& value, const std::optional<DataType>& datatype) {
    // Without a known datatype the JSON kind decides: numbers become integers if they fit exactly
    // and floats otherwise, and arrays are read as lists of subjects.
    if (!datatype || !is_builtin(*datatype)) {
        if (value.is_bool()) return Value::boolean(value.as_bool());
        if (value.is_number()) {
            if (auto n = exact_i64(value)) return Value::integer(*n);
            return Value::floating(as_double(value));
        }
        if (value.is_string()) return Value::string(value.as_string());
        if (value.is_array()) return subjects_value(value);
        return std::nullopt;
    }
    D kind = datatype->kind();
    if (value.is_bool()) {
        if (kind == D::Boolean) return Value::boolean(value.as_bool());
        return std::nullopt;
    }
    if (value.is_number()) {
        switch (kind) {
            case D::Integer: {
                // Tried before the conversion to double, which could round a large integer.
                if (auto n = exact_i64(value)) return Value::integer(*n);
                double d = as_double(value);
                if (d != std::trunc(d)) return std::nullopt;
                // 3.0 becomes 3 and 2.5 was refused above. Whole values out of range are clamped,
                // so an unsigned 2^63 becomes the largest std::int64_t.
                return Value::integer(saturating_i64(d));
            }
            case D::Float: return Value::floating(as_double(value));
            case D::Timestamp:
                // Stricter than Integer: a number held as a double is refused, even a whole one
                // such as 3.0.
                if (auto n = exact_i64(value)) return Value::timestamp(*n);
                return std::nullopt;
            default: return std::nullopt;
        }
    }
    if (value.is_string()) {
        const std::string& text = value.as_string();
        switch (kind) {
            case D::ZorbinUrl: return Value::zorbin_url(Subject::parse(text));
            case D::Date: return Value::date(text);
            case D::Markdown: return Value::markdown(text);
            case D::Slug: return Value::slug(text);
            case D::String: return Value::string(text);
            case D::Uri: return Value::uri(text);
            default: return std::nullopt;
        }
    }
    if (value.is_array() && kind == D::ResourceArray) return subjects_value(value);
    return std::nullopt;
}

// Starts with an empty registry instead of a null pointer, so snapshot and activate can use
// current_ without a check.
SharedLensRegistry::SharedLensRegistry() : current_(std::make_shared<const LensRegistry>()) {}

// The lock covers only the copy of the pointer. The caller then reads a registry that later
// activations never modify, and holding the pointer keeps it alive.
std::shared_ptr<const LensRegistry> SharedLensRegistry::snapshot() const {
    std::shared_lock lock(mutex_);
    return current_;
}

void SharedLensRegistry::activate(Lens lens) {
    // The exclusive lock is held over the copy, the change and the swap. Otherwise two activations
    // could start from the same registry and one of them would be lost.
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<LensRegistry>(*current_);
    next->insert(std::make_shared<const Lens>(std::move(lens)));
    current_ = std::move(next);
}

void SharedLensRegistry::deactivate(std::string_view subject) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<LensRegistry>(*current_);
    next->remove(subject);
    current_ = std::move(next);
}

Result<Lens> lens_from_resource(std::string_view subject, const PropVals& properties,
                                const PropertyDatatypeLookup& datatype_of) {
    // Must come first: it proves that the three fields read with at() below exist and that the ID
    // matches them.
    if (auto ok = verify_lens_subject(subject, properties); !ok) return std::unexpected(ok.error());
    Lens lens;
    lens.subject = normalize_did_subject(subject);
    lens.from = normalize_did_subject(properties.at(lens_property("lensFrom")).fmt());
    lens.to = normalize_did_subject(properties.at(lens_property("lensTo")).fmt());
    auto transform_json = value_as_json(properties.at(lens_property("lensTransform")));
    if (!transform_json) return std::unexpected(transform_json.error());
    auto transform = LensTransform::parse(*transform_json);
    if (!transform) return std::unexpected(transform.error());
    lens.transform = std::move(*transform);
    auto from_datatype = datatype_of(lens.from);
    // A failed datatype lookup for either property rejects the lens as a whole.
    if (!from_datatype) return std::unexpected(from_datatype.error());
    auto to_datatype = datatype_of(lens.to);
    if (!to_datatype) return std::unexpected(to_datatype.error());
    lens.from_datatype = std::move(*from_datatype);
    lens.to_datatype = std::move(*to_datatype);
    return lens;
}

}  // namespace velvary::zorbin
