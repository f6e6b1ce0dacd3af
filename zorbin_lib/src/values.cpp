/*
 * Converts property values between text and typed form. A datatype URL is looked up in a table to
 * give a DataType, Value::new_value checks the text against it and builds the matching variant,
 * and fmt writes a value back as text. The conversions, filter matching and index encoding further
 * down build on fmt and on normalize_did_subject, which brings subject spellings into one form.
 * Bad input is reported through the result types. The name tables are indexed by enum value, which
 * ties their order to the enums.
 */
#include "velvary/zorbin/values.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "velvary/zorbin/enum_names.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/zorbin/ontology.hpp"
#include "velvary/zorbin/url.hpp"

namespace velvary::zorbin {

namespace {

struct DataTypeEntry {
    DataType::Kind kind;
    std::string_view path;
    std::string_view name;
};

// url() and name() index this table by the number of the kind, so the rows must follow the order
// of DataType::Kind; from_url searches by path and would not notice a misplaced row. Unsupported
// has no row, which is why both methods test for it first.
constexpr std::array<DataTypeEntry, 14> kDataTypes = {{
    {DataType::Kind::ZorbinUrl, "/datatypes/zorbinURL", "ZorbinUrl"},
    {DataType::Kind::Boolean, "/datatypes/boolean", "Boolean"},
    {DataType::Kind::Date, "/datatypes/date", "Date"},
    {DataType::Kind::Integer, "/datatypes/integer", "Integer"},
    {DataType::Kind::Float, "/datatypes/float", "Float"},
    {DataType::Kind::Markdown, "/datatypes/markdown", "Markdown"},
    {DataType::Kind::ResourceArray, "/datatypes/resourceArray", "ResourceArray"},
    {DataType::Kind::Slug, "/datatypes/slug", "Slug"},
    {DataType::Kind::String, "/datatypes/string", "String"},
    {DataType::Kind::Timestamp, "/datatypes/timestamp", "Timestamp"},
    {DataType::Kind::Uri, "/datatypes/uri", "Uri"},
    {DataType::Kind::Json, "/datatypes/json", "Json"},
    {DataType::Kind::LoroDoc, "/datatypes/lorodoc", "LoroDoc"},
    {DataType::Kind::LocalizedText, "/datatypes/localizedText", "LocalizedText"},
}};

// Indexed by Value::Kind and also searched by name, so the order must follow that enum. Too many
// names fail to compile, but too few would leave empty entries at the end.
constexpr std::array<std::string_view, Value::variant_count> kVariantNames = {
    "ZorbinUrl", "Date", "Integer", "Float", "Markdown", "ResourceArray", "Slug", "String",
    "Timestamp", "NestedResource", "Boolean", "Uri", "Json", "LoroDoc", "LocalizedText", "Unsupported"};

// Compiled once; RE2 objects are safe to share between threads.
const RE2& date_pattern() {
    // Checks the ranges of month and day, not the calendar: "2024-02-31" passes, "2024-13-01" does
    // not.
    static const RE2 re(R"(^\d{4}\-(0[1-9]|1[012])\-(0[1-9]|[12][0-9]|3[01])$)");
    return re;
}
const RE2& slug_pattern() {
    // Lower-case words joined by single hyphens: "a-b1" matches, while "-a", "a--b" and "A" do
    // not.
    static const RE2 re(R"(^[a-z0-9]+(?:-[a-z0-9]+)*$)");
    return re;
}
const RE2& language_tag_pattern() {
    // Tests the shape of a tag, not whether the language exists, so "nl-BE" and "zz" both match.
    static const RE2 re(R"(^[a-zA-Z]{2,8}(-[a-zA-Z0-9]{1,8})*$)");
    return re;
}

bool matches(const RE2& re, std::string_view text) {
    // PartialMatch may match anywhere in the text. The whole text is checked only because each
    // pattern carries its own ^ and $, which a new pattern needs as well.
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// A JSON text holding an array of strings; errors are the JSON reader's text.
std::expected<std::vector<std::string>, std::string> read_string_array(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error().text());
    if (!parsed->is_array()) return std::unexpected(json::invalid_type(*parsed, "a sequence").text());
    std::vector<std::string> out;
    // The first item that is not a string fails the whole list, so callers do not see a partial
    // one.
    for (const auto& item : parsed->as_array()) {
        if (!item.is_string()) return std::unexpected(json::invalid_type(item, "a string").text());
        out.push_back(item.as_string());
    }
    return out;
}

Result<json::Value> parse_json_text(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(ZorbinError::from_json_error(parsed.error()));
    return json::sort_keys(std::move(*parsed));
}

// Tag and text are both escaped, so quotes in a translation cannot break the JSON. An empty map
// gives "{}".
std::string localized_text_json(const LocalizedText& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [tag, text] : map) {
        if (!first) out.push_back(',');
        first = false;
        json::write_escaped_json_string(out, tag);
        out.push_back(':');
        json::write_escaped_json_string(out, text);
    }
    out.push_back('}');
    return out;
}

// Readable output rather than JSON: values stand unescaped as Name(text). A nested resource among
// them recurses through Value::fmt and SubResource::debug back to here.
std::string propvals_debug(const PropVals& propvals) {
    std::string out = "{";
    bool first = true;
    for (const auto& [property, value] : propvals) {
        if (!first) out += ", ";
        first = false;
        out += "\"" + property + "\": " + std::string(Value::variant_name(value.kind())) + "(" + value.fmt() + ")";
    }
    out += "}";
    return out;
}

}  // namespace

// ---------------------------------------------------------------- numbers

std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
    // One sign is optional; spaces, separators and radix prefixes count as invalid digits.
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    bool negative = false;
    std::string_view digits = text;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
        if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
    }
    // Digits are taken in order, so overflow is reported where it happens.
    std::int64_t value = 0;
    // A negative number is built by subtracting, because the lowest value, -9223372036854775808,
    // has no positive counterpart to negate. "-12" runs through 0, -1, -10, -12.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
        int d = c - '0';
        if (__builtin_mul_overflow(value, std::int64_t{10}, &value) ||
            (negative ? __builtin_sub_overflow(value, std::int64_t{d}, &value)
                      : __builtin_add_overflow(value, std::int64_t{d}, &value))) {
            return std::unexpected(std::string(negative ? "number too small to fit in target type"
                                                        : "number too large to fit in target type"));
        }
    }
    return value;
}

// Checks the grammar by hand and leaves the conversion to std::from_chars. The check is needed
// because from_chars stops without error at the first character it cannot use and accepts a minus
// sign itself, so "+-1" would otherwise pass.
std::expected<double, std::string> parse_f64(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
    auto invalid = [] { return std::unexpected(std::string("invalid float literal")); };
    bool negative = false;
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    std::string lowered(body);
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Infinity and NaN are valid input, in either letter case and with a sign.
    if (lowered == "inf" || lowered == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (lowered == "nan") return negative ? -std::nan("") : std::nan("");

    // digits [. digits] [e [sign] digits], with at least one digit around the point.
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
    }
    // One side of the point may be empty: "5." and ".5" are valid, "." is not.
    if (int_digits + frac_digits == 0) return invalid();
    std::size_t mantissa_end = i;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
        // "1e" and "1e+" fail, since an exponent marker needs at least one digit.
        if (i == exp_start) return invalid();
    }
    if (i != body.size()) return invalid();

    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal exponent of the first non-zero digit.
        long long exponent = 0;
        if (mantissa_end < body.size()) {
            std::string_view e = body.substr(mantissa_end + 1);
            bool eneg = !e.empty() && e[0] == '-';
            if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
            for (char c : e) {
                // The cap keeps a very long exponent from overflowing while leaving it far outside
                // the range of a double.
                exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
            }
            if (eneg) exponent = -exponent;
        }
        std::string_view mantissa = body.substr(0, mantissa_end);
        std::size_t point = mantissa.find('.');
        if (point == std::string_view::npos) point = mantissa.size();
        long long magnitude = 0;
        std::size_t first = mantissa.find_first_not_of("0.");
        if (first != std::string_view::npos) {
            // Gives the power of ten just above the mantissa. "123" has first 0 and point 3, so 3;
            // "0.001" has first 4 and point 1, so -2.
            magnitude = first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point) + 1;
        }
        // "1e400" sums to 401 and becomes infinity; "1e-400" sums to -399 and becomes zero.
        // Neither is reported as an error.
        value = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return invalid();
    }
    return negative ? -value : value;
}

// Writes the shortest digits that read back as the same double, without an exponent however large
// or small the number. Whole numbers get no ".0", so 3.0 prints as "3".
std::string format_float_plain(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // to_chars writes a '+' before exponents of zero and above, and from_chars does not accept
    // one.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    if (digits == "0") return out + "0";
    // With the point removed, 1.5e-04 gives digits "15" and point -3, so three zeros follow "0."
    // to make 0.00015. 1.5e+03 gives point 4, so two zeros are appended for 1500. 1.2345e+02 gives
    // point 3 and splits into 123.45.
    long point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// ---------------------------------------------------------------- DataType

DataType DataType::unsupported(std::string identifier) {
    DataType t(Kind::Unsupported);
    t.unsupported_ = std::move(identifier);
    return t;
}

// Does not fail: an identifier outside the ontology base, or below it but absent from the table,
// becomes Unsupported and keeps its full text, which url() returns unchanged.
DataType DataType::from_url(std::string_view identifier) {
    if (identifier.starts_with(ontology_base_url)) {
        std::string_view path = identifier.substr(ontology_base_url.size());
        for (const auto& entry : kDataTypes) {
            if (entry.path == path) return DataType(entry.kind);
        }
    }
    return unsupported(std::string(identifier));
}

DataType datatype_from_url(std::string_view identifier) { return DataType::from_url(identifier); }

std::string DataType::url() const {
    if (kind_ == Kind::Unsupported) return unsupported_;
    return ontology_url(kDataTypes[static_cast<std::size_t>(kind_)].path);
}

std::string_view DataType::name() const {
    if (kind_ == Kind::Unsupported) return "Unsupported";
    return kDataTypes[static_cast<std::size_t>(kind_)].name;
}

// ---------------------------------------------------------------- SubResource

SubResource SubResource::nested(PropVals propvals) {
    // The alternative is chosen by position, so the order in the std::variant matters: nested
    // values at 0, subjects at 1.
    return SubResource(std::variant<Box<PropVals>, Subject>(std::in_place_index<0>, Box(std::move(propvals))));
}

SubResource SubResource::subject(Subject subject) {
    return SubResource(std::variant<Box<PropVals>, Subject>(std::in_place_index<1>, std::move(subject)));
}

// There is no error channel here, so when a nested resource fails to serialize, the message is
// returned as an escaped JSON string. The nested form therefore stays valid JSON either way.
std::string SubResource::fmt() const {
    if (kind() == Kind::Subject) return subject().fmt();
    auto object = propvals_to_json_qv_map(propvals(), std::nullopt, "http://localhost/", true);
    if (!object) {
        std::string out;
        json::write_escaped_json_string(out, "Could not serialize " + propvals_debug(propvals()) + " : " +
                                                 object.error().message);
        return out;
    }
    return json::to_string(*object);
}

// Value::fmt uses this tagged form for a value that is a single nested resource, while the items
// of an array go through fmt.
std::string SubResource::debug() const {
    if (kind() == Kind::Subject) return "Subject(" + subject().fmt() + ")";
    return "Nested(" + propvals_debug(propvals()) + ")";
}

// ---------------------------------------------------------------- Value

std::string_view Value::variant_name(Kind kind) { return kVariantNames[static_cast<std::size_t>(kind)]; }

// The position in the name table is the Kind itself. The error for an unknown name carries the
// list of accepted ones.
json::Result<Value::Kind> Value::variant_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kVariantNames.size(); ++i) {
        if (kVariantNames[i] == name) return static_cast<Kind>(i);
    }
    return std::unexpected(json::unknown_variant(name, kVariantNames));
}

json::Result<Value::Kind> Value::variant_from_name(std::span<const std::uint8_t> name) {
    return variant_from_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

// The bound is tested before the cast, so a number without a variant cannot become a Kind. The 16
// in the message is written out and has to change along with variant_count.
json::Result<Value::Kind> Value::variant_from_index(std::uint64_t index) {
    if (index < variant_count) return static_cast<Kind>(index);
    return std::unexpected(json::invalid_value(json::Value(index), "variant index 0 <= i < 16"));
}

// Relies on aggregate_function_names listing the names in the order of the enum.
json::Result<AggregateFunction> aggregate_function_from_name(std::string_view name) {
    for (std::size_t i = 0; i < aggregate_function_names.size(); ++i) {
        if (aggregate_function_names[i] == name) return static_cast<AggregateFunction>(i);
    }
    return std::unexpected(json::unknown_variant(name, aggregate_function_names));
}

// Looks at the start of the text and does not parse the rest, so "http" alone passes. A leading
// slash is accepted too.
Result<void> check_valid_url(std::string_view text) {
    if (text.size() >= 4 && text.starts_with("http")) return {};
    if (is_did_subject(text)) return {};
    if (!text.empty() && text.front() == '/') return {};
    if (text.size() >= 10 && text.starts_with("internal:/")) return {};
    return fail(fmt::format("Url does not start with http, did: or internal:/: {}", text));
}

// One bad tag or one value that is not a string fails the whole map. An empty object is accepted
// and gives an empty map.
Result<Value> parse_localized_text(const json::Value& value) {
    if (!value.is_object()) {
        return fail(fmt::format(
            "Not a valid LocalizedText: {}. Should be a JSON object of language tag -> string.", json::to_string(value)));
    }
    // Later repeated keys win and entries are walked in key order.
    json::Value sorted = json::sort_keys(value);
    LocalizedText map;
    for (const auto& [tag, text] : sorted.as_object()) {
        if (!matches(language_tag_pattern(), tag)) {
            return fail(fmt::format("Not a valid language tag in LocalizedText: {}. Use BCP 47 tags like 'en' or 'nl-BE'.",
                                    tag));
        }
        if (!text.is_string()) {
            return fail(fmt::format("Not a valid LocalizedText value for tag {}: {}. Should be a string.", tag,
                                    json::to_string(text)));
        }
        map.emplace(tag, text.as_string());
    }
    return Value::localized_text(std::move(map));
}

bool is_slug(std::string_view text) { return matches(slug_pattern(), text); }

// Keeps order and duplicates. The texts do not go through check_valid_url, so a caller that needs
// that test has to make it first.
Value subjects_from_strings(const std::vector<std::string>& texts) {
    ResourceArray items;
    items.reserve(texts.size());
    for (const auto& text : texts) items.push_back(SubResource::subject(Subject::parse(text)));
    return Value::resource_array(std::move(items));
}

// The datatype selects both the check and the variant to build. Markdown and String take the text
// as it is, and Unsupported keeps it along with the datatype's URL, so that fmt and datatype can
// return both.
Result<Value> Value::new_value(std::string_view text, const DataType& datatype) {
    using D = DataType::Kind;
    switch (datatype.kind()) {
        case D::ZorbinUrl: {
            if (auto ok = check_valid_url(text); !ok) return std::unexpected(ok.error());
            return zorbin_url(Subject::parse(text));
        }
        // The match is exact: "True" and "1" are refused.
        case D::Boolean:
            if (text == "true") return boolean(true);
            if (text == "false") return boolean(false);
            return fail(fmt::format("Not a valid boolean value: {}, should be 'true' or 'false'.", text));
        case D::Date:
            if (matches(date_pattern(), text)) return date(std::string(text));
            return fail(fmt::format("Not a valid date: {}. Needs to be YYYY-MM-DD.", text));
        case D::Integer: {
            auto n = parse_i64(text);
            if (!n) return fail(n.error());
            return integer(*n);
        }
        case D::Float: {
            auto d = parse_f64(text);
            if (!d) return fail(d.error());
            return floating(*d);
        }
        case D::Markdown: return markdown(std::string(text));
        case D::String: return string(std::string(text));
        case D::ResourceArray: {
            auto texts = read_string_array(text);
            if (!texts) {
                return fail(fmt::format("Could not deserialize ResourceArray: {}. Should be a Json array of strings. {}",
                                        text, texts.error()));
            }
            return subjects_from_strings(*texts);
        }
        case D::Slug:
            if (is_slug(text)) return slug(std::string(text));
            return fail(fmt::format("Not a valid slug: {}. Only alphanumerics, no spaces allowed.", text));
        case D::Timestamp: {
            auto n = parse_i64(text);
            if (!n) return fail(fmt::format("Not a valid Timestamp: {}. {}", text, n.error()));
            return timestamp(*n);
        }
        // Url::parse serves purely as a check. The text is stored as written, so letter case and
        // default port are not normalized.
        case D::Uri: {
            auto url = Url::parse(text);
            if (!url) return fail(fmt::format("Invalid URI: {}. {}", text, url.error()));
            return uri(std::string(text));
        }
        case D::Json: {
            auto parsed = parse_json_text(text);
            if (!parsed) return std::unexpected(parsed.error());
            return json_value(std::move(*parsed));
        }
        // The text is Base64, but the value holds the decoded bytes; fmt encodes them again.
        case D::LoroDoc: {
            auto bytes = decode_base64_strict(text);
            if (!bytes) return fail(fmt::format("Not a valid Base64 string: {}. {}", text, bytes.error()));
            return loro_doc(std::move(*bytes));
        }
        case D::LocalizedText: {
            auto parsed = parse_json_text(text);
            if (!parsed) return std::unexpected(parsed.error());
            return parse_localized_text(*parsed);
        }
        case D::Unsupported: return unsupported(std::string(text), datatype.url());
    }
    return fail("unknown datatype");
}

DataType Value::datatype() const {
    switch (kind()) {
        case Kind::ZorbinUrl:
        // A nested resource reports the same datatype as a link, so code that has to tell them
        // apart must look at kind().
        case Kind::NestedResource: return DataType::Kind::ZorbinUrl;
        case Kind::Date: return DataType::Kind::Date;
        case Kind::Integer: return DataType::Kind::Integer;
        case Kind::Float: return DataType::Kind::Float;
        case Kind::Markdown: return DataType::Kind::Markdown;
        case Kind::ResourceArray: return DataType::Kind::ResourceArray;
        case Kind::Slug: return DataType::Kind::Slug;
        case Kind::String: return DataType::Kind::String;
        case Kind::Timestamp: return DataType::Kind::Timestamp;
        case Kind::Boolean: return DataType::Kind::Boolean;
        case Kind::Uri: return DataType::Kind::Uri;
        case Kind::Json: return DataType::Kind::Json;
        case Kind::LoroDoc: return DataType::Kind::LoroDoc;
        case Kind::LocalizedText: return DataType::Kind::LocalizedText;
        case Kind::Unsupported: return DataType::unsupported(get<Kind::Unsupported>().datatype);
    }
    return DataType::Kind::String;
}

// The other conversions and the comparison rest on this text. An array and a nested resource do
// not read back through new_value, since they print as a comma-joined list and as debug text.
std::string Value::fmt() const {
    switch (kind()) {
        case Kind::ZorbinUrl: return get<Kind::ZorbinUrl>().fmt();
        case Kind::Date: return get<Kind::Date>();
        case Kind::Markdown: return get<Kind::Markdown>();
        case Kind::Slug: return get<Kind::Slug>();
        case Kind::String: return get<Kind::String>();
        case Kind::Uri: return get<Kind::Uri>();
        case Kind::Integer: return std::to_string(get<Kind::Integer>());
        case Kind::Timestamp: return std::to_string(get<Kind::Timestamp>());
        case Kind::Float: return format_float_plain(get<Kind::Float>());
        // Items are joined without brackets or escaping: subjects a and b give "a,b", and an empty
        // array gives an empty string.
        case Kind::ResourceArray: {
            std::string out;
            bool first = true;
            for (const auto& item : get<Kind::ResourceArray>()) {
                if (!first) out.push_back(',');
                first = false;
                out += item.fmt();
            }
            return out;
        }
        case Kind::NestedResource: return get<Kind::NestedResource>()->debug();
        case Kind::Boolean: return get<Kind::Boolean>() ? "true" : "false";
        case Kind::Json: return json::to_string(get<Kind::Json>());
        case Kind::LoroDoc: return encode_base64(get<Kind::LoroDoc>());
        case Kind::LocalizedText: return localized_text_json(get<Kind::LocalizedText>());
        case Kind::Unsupported: return get<Kind::Unsupported>().value;
    }
    return {};
}

// ---------------------------------------------------------------- conversions

Result<std::int64_t> Value::to_int() const {
    // Other kinds go through their text. The string "42" gives 42, and the float 3.0 prints as "3"
    // and gives 3, while 1.5 fails at the point.
    if (kind() == Kind::Integer) return get<Kind::Integer>();
    if (kind() == Kind::Timestamp) return get<Kind::Timestamp>();
    std::string text = fmt();
    auto n = parse_i64(text);
    if (!n) return fail(fmt::format("Value {} cannot be converted into integer. {}", text, n.error()));
    return *n;
}

Result<bool> Value::to_bool() const {
    // Unlike to_int there is no detour through text, so the string "true" is refused.
    if (kind() == Kind::Boolean) return get<Kind::Boolean>();
    return fail(fmt::format("Value {} is not a Boolean", fmt()));
}

Result<std::vector<std::string>> Value::to_subjects(std::optional<std::string_view> parent_path) const {
    switch (kind()) {
        case Kind::ZorbinUrl: return std::vector<std::string>{get<Kind::ZorbinUrl>().fmt()};
        case Kind::ResourceArray: {
            std::string_view parent = parent_path.value_or("nested_resource_without_parent_path");
            std::vector<std::string> out;
            const auto& items = get<Kind::ResourceArray>();
            for (std::size_t i = 0; i < items.size(); ++i) {
                // A nested item has no subject, so it gets a path made of the parent and its
                // position in the whole array. With parent "p", a nested item at index 1 gives "p
                // 1", even if the item before it is a plain subject.
                if (items[i].kind() == SubResource::Kind::Subject) out.push_back(items[i].subject().fmt());
                else out.push_back(fmt::format("{} {}", parent, i));
            }
            return out;
        }
        case Kind::NestedResource: return fail("Can't convert nested resources to subjects.");
        default:
            return fail(fmt::format("Value {} is not a Resource Array, but {}", fmt(), variant_name(kind())));
    }
}

// nullopt means that the kind has no list form, which differs from an empty list. Kinds not named
// here become a list of one item, their fmt text.
std::optional<std::vector<std::string>> Value::to_string_list() const {
    switch (kind()) {
        case Kind::ZorbinUrl: return std::vector<std::string>{get<Kind::ZorbinUrl>().fmt()};
        case Kind::ResourceArray: {
            auto subjects = to_subjects();
            if (!subjects) return std::vector<std::string>{};
            return std::move(*subjects);
        }
        case Kind::String: {
            const auto& text = get<Kind::String>();
            // A string may itself hold a JSON array of strings. Text that starts with '[' but does
            // not parse as one, such as "[draft] title", stays a single item.
            if (!text.empty() && text.front() == '[') {
                if (auto list = read_string_array(text)) return std::move(*list);
            }
            return std::vector<std::string>{text};
        }
        case Kind::NestedResource:
        case Kind::LoroDoc: return std::nullopt;
        default: return std::vector<std::string>{fmt()};
    }
}

// Compares text, so the kinds need not agree: a stored Integer 5 matches the filter String "5".
// For a stored array or string one equal item is enough. List items are compared as they stand,
// while the filter and the other stored kinds are normalized first.
bool value_matches(const Value& stored, const Value& filter) {
    std::string wanted = normalize_did_subject(filter.fmt());
    if (stored.kind() == Value::Kind::ResourceArray || stored.kind() == Value::Kind::String) {
        auto list = stored.to_string_list();
        if (!list) return false;
        for (const auto& item : *list) {
            if (item == wanted) return true;
        }
        return false;
    }
    return normalize_did_subject(stored.fmt()) == wanted;
}

// Differs from fmt for four kinds: links and strings are normalized, an array shrinks to its
// length and a localized text to one translation. An array of three items gives "3", so its
// members cannot be found through this text.
std::string encode_index_value(const Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::ZorbinUrl: return normalize_did_subject(value.get<K::ZorbinUrl>().fmt());
        case K::ResourceArray: return std::to_string(value.get<K::ResourceArray>().size());
        case K::String: return normalize_did_subject(value.get<K::String>());
        case K::LocalizedText: {
            const auto& map = value.get<K::LocalizedText>();
            // English comes first, then whichever entry the map starts with. An empty map is
            // tested for, because begin() must not be dereferenced there.
            if (auto it = map.find("en"); it != map.end()) return it->second;
            return map.empty() ? std::string() : map.begin()->second;
        }
        default: return value.fmt();
    }
}

namespace {
// Parses and replaces the subject only if normalizing changes its text, and reports whether it
// did.
bool canonicalize_subject(Subject& subject) {
    std::string normalized = normalize_did_subject(subject.fmt());
    if (normalized == subject.fmt()) return false;
    subject = Subject::parse(normalized);
    return true;
}
}  // namespace

// Edits the value in place and returns true if something changed. A string is touched only when
// is_did_subject accepts it as a whole; ordinary text and the remaining kinds stay as they are.
bool canonicalize_value_subjects(Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::String: {
            auto& text = value.get<K::String>();
            if (!is_did_subject(text)) return false;
            std::string normalized = normalize_did_subject(text);
            if (normalized == text) return false;
            text = std::move(normalized);
            return true;
        }
        case K::ZorbinUrl: return canonicalize_subject(value.get<K::ZorbinUrl>());
        case K::ResourceArray: {
            bool changed = false;
            for (auto& item : value.get<K::ResourceArray>()) {
                // The compound |= calls canonicalize_subject for each subject, where "changed ||
                // ..." would stop calling it after the first change. Nested items are passed over,
                // along with the subjects inside them.
                if (item.kind() == SubResource::Kind::Subject) changed |= canonicalize_subject(item.subject());
            }
            return changed;
        }
        default: return false;
    }
}

}  // namespace velvary::zorbin
