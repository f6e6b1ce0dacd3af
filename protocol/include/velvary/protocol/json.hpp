#pragma once
// The one JSON engine of the project: a strict scanner with positions, the
// buffered value tree, the compact writer and the texts that describe values
// in error messages. Clients see these texts and positions, so they are fixed.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velvary::json {

// ---------------------------------------------------------------- errors

// One error: the text people see, and where reading stood (line counted from
// 1; both 0 when the error has no position, as for errors raised on a
// buffered value after the text was read).
struct Error {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    // The text as shown: the message, and " at line L column C" when it has a position.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

Error error(std::string message);
Error error_at(std::string message, std::size_t line, std::size_t column);

template <typename T>
using Result = std::expected<T, Error>;

// ---------------------------------------------------------------- values

struct Value;
using Array = std::vector<Value>;
// Object entries in the order written; a repeated key gives a further entry.
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

struct Null {
    friend bool operator==(Null, Null) = default;
};

enum class Kind { null, boolean, unsigned_int, signed_int, floating, string, array, object };

// A buffered node. Non-negative integers are unsigned, negative integers
// signed (never >= 0), every other number a double (fraction, exponent,
// minus zero, integers beyond both ranges).
struct Value {
    using Storage = std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
    Storage data;

    Value() : data(Null{}) {}
    Value(Null) : data(Null{}) {}
    Value(bool b) : data(b) {}
    Value(std::uint64_t u) : data(u) {}
    Value(std::int64_t i);  // stored unsigned when non-negative
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(double d) : data(d) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(std::string_view s) : data(std::string(s)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Object o) : data(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(data.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_integer() const { return kind() == Kind::unsigned_int || kind() == Kind::signed_int; }
    bool is_number() const { return is_integer() || kind() == Kind::floating; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Unchecked accessors: call only after checking the kind.
    bool as_bool() const { return std::get<bool>(data); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(data); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(data); }
    double as_f64() const { return std::get<double>(data); }
    const std::string& as_string() const { return std::get<std::string>(data); }
    const Array& as_array() const { return std::get<Array>(data); }
    const Object& as_object() const { return std::get<Object>(data); }
    std::string& as_string() { return std::get<std::string>(data); }
    Array& as_array() { return std::get<Array>(data); }
    Object& as_object() { return std::get<Object>(data); }

    // The last entry with this key in an object, or null pointer.
    const Value* find(std::string_view key) const;

    // Structural equality: same kinds, same entries in the same order.
    friend bool operator==(const Value&, const Value&);

    // Destroys deep trees without recursion.
    ~Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
};

// ---------------------------------------------------------------- reading

struct ParseOptions {
    // Nesting budget: entering an array or object takes one unit; entering
    // when the last unit would be taken fails with "recursion limit exceeded".
    // 128 lets the outer value plus 127 nested levels through.
    std::size_t max_depth = 128;
};

// Parses one whole text: whitespace (space, tab, line feed, carriage return),
// one value, whitespace, end ("trailing characters" otherwise). Syntax errors
// carry their position.
Result<Value> parse(std::string_view text, ParseOptions options = {});

// A pull scanner over one text, for readers that work straight from the text
// (message dispatch, text-mode record readers). Tracks line and column.
class Scanner {
public:
    explicit Scanner(std::string_view text, ParseOptions options = {});

    // Skips whitespace; returns the next byte or '\0' at the end (end() tells which).
    char peek();
    bool at_end();
    // Consumes one byte already seen by peek().
    void advance();

    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    std::size_t offset() const { return pos_; }
    Error error_here(std::string message) const;
    std::string_view text() const { return text_; }

    // Nesting budget, for callers that walk arrays and objects themselves.
    Result<void> enter();
    void leave();

    // Reads one JSON string (the next token must be '"'), escapes decoded.
    Result<std::string> read_string();
    // Reads any one value into a buffered tree (iteratively; the budget applies).
    Result<Value> read_value();
    // Reads and drops one value, validating its syntax, without recursion.
    Result<void> skip_value();
    // Expects only whitespace up to the end: "trailing characters" otherwise.
    Result<void> finish();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
    std::size_t depth_left_;
};

// ---------------------------------------------------------------- writing

// Appends text as a JSON string: `"` and `\` escaped, 0x08 0x09 0x0A 0x0C 0x0D
// as \b \t \n \f \r, other bytes below 0x20 as \u00xx (lower-case hex), every
// other byte unchanged (solidus, 0x7F and non-ASCII included).
void write_escaped_json_string(std::string& out, std::string_view text);

// Appends a double: shortest round-trip digits; positional for exponents -5..15
// with ".0" on whole numbers, else d.ddde+X; 0.0 / -0.0; null when not finite.
void write_f64(std::string& out, double value);
std::string format_f64(double value);

// Compact, entries in the order held.
void write_value(std::string& out, const Value& value);
std::string to_string(const Value& value);

// The "any JSON value" form: object keys in ascending byte order, the later of
// repeated keys winning, applied at every depth. Integers keep their digits.
Value canonical(Value value);
// Writes a value in its canonical form (equivalent to write_value(canonical(v))).
void write_canonical(std::string& out, const Value& value);

// ---------------------------------------------------------------- error texts

// "boolean `true`", "integer `4`", "floating point `2.5`", "string \"x\"",
// "null", "sequence", "map".
std::string describe(const Value& value);
// The text form inside descriptions: double quotes, backslashes and control
// characters escaped with a backslash.
std::string describe_string(std::string_view text);
std::string describe_float(double value);

// The record-layer refusals, without position.
Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `<name>`, expected ..." with one, two (" or ") or more ("one of " a, b) names.
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string expected_alternatives(std::span<const std::string_view> names);

// ---------------------------------------------------------------- UUID

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Accepts 32 hex digits, the hyphenated 36-character form, that form in
    // braces, and the urn:uuid: form; either case. Error text:
    // "UUID parsing failed: <reason>".
    static std::expected<Uuid, std::string> parse(std::string_view text);
    // 36 lower-case characters.
    std::string to_string() const;
    bool is_nil() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace velvary::json
