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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velvary::json {

// ---------------------------------------------------------------- errors

// What kind of fault an error reports: well-formed JSON that does not fit
// (data), malformed JSON (syntax), or text that ends inside a value (eof).
// The web side answers data faults and the other two with different statuses.
enum class Category { data, syntax, eof };

// One error: the text people see, and where reading stood (line counted from
// 1, column as the bytes of that line read so far; both 0 when the error has
// no position, as for errors raised on a buffered value after the text was
// read).
struct Error {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    Category category = Category::data;

    bool has_position() const { return line != 0; }
    // The text as shown: the message, and " at line L column C" when it has a position.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

Error error(std::string message);
Error error_at(std::string message, std::size_t line, std::size_t column,
               Category category = Category::data);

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
    Value(long long i) : Value(static_cast<std::int64_t>(i)) {}
    Value(unsigned u) : data(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long long u) : data(static_cast<std::uint64_t>(u)) {}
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
    // 128 lets at most 127 arrays and objects be open at once (the outer
    // value counted). A reader that wants at most N open levels gives N + 1.
    std::size_t max_depth = 128;
};

// Whether skip_value spends the nesting budget. Some readers must refuse
// deep junk under ignored keys, others walk it without a limit; neither
// recurses.
enum class Nesting { counted, unbounded };

// What the next token starts, judged by its first byte only.
enum class Token { end, object, array, string, number, boolean, null, other };

// Parses one whole text: whitespace (space, tab, line feed, carriage return),
// one value, whitespace, end ("trailing characters" otherwise). Syntax errors
// carry their position.
Result<Value> parse(std::string_view text, ParseOptions options = {});

// A pull scanner over one text, for readers that work straight from the text
// (message dispatch, text-mode record readers). Every error it returns
// carries the line and column where reading stood. It borrows the text,
// which must outlive it.
//
// Walking an object member by member:
//
//     if (sc.peek_token() != Token::object) return sc.invalid_type_here("struct X");
//     if (auto r = sc.begin_object(); !r) return std::unexpected(r.error());
//     for (;;) {
//         auto key = sc.next_key();          // "key must be a string", "trailing comma", ...
//         if (!key) return std::unexpected(key.error());
//         if (!*key) break;                  // `}` consumed, nesting unit given back
//         if (seen(**key)) return std::unexpected(sc.error_here("duplicate field `...`"));
//         if (auto c = sc.expect_colon(); !c) return std::unexpected(c.error());
//         auto v = sc.read_value();          // or read_string(), skip_value(), ...
//     }
//     // errors raised here (missing field) sit just after the `}`
//
// Arrays go the same way with begin_array() / next_element(), and
// end_array() closes one that still holds elements the reader does not want.
class Scanner {
public:
    explicit Scanner(std::string_view text, ParseOptions options = {});

    // Skips whitespace; returns the next byte or '\0' at the end (at_end() tells which).
    char peek();
    bool at_end();
    // Skips whitespace and classifies the next token by its first byte.
    Token peek_token();
    // Consumes one byte already seen by peek().
    void advance();

    // Where reading stands: the bytes consumed so far.
    std::size_t line() const;
    std::size_t column() const;
    std::size_t offset() const { return pos_; }
    std::string_view text() const { return text_; }

    // An error at the position after what was consumed (for faults found
    // once a token has been read: duplicate and missing fields, unknown
    // names, values out of range).
    Error error_here(std::string message, Category category = Category::data) const;
    // An error that counts the next byte as read (for faults found by
    // looking at a byte: "expected value", "trailing characters").
    Error error_next(std::string message, Category category = Category::syntax) const;
    // Gives an error raised without position (a kind reader's refusal of a
    // value just read) the position where reading stands; one that already
    // has a position is returned unchanged.
    Error locate(Error e) const;
    // The refusal of a value of the wrong kind where `expected` was wanted,
    // the value not yet read: a scalar is read and described (a malformed one
    // gives its syntax error instead), an array or object is named without
    // being read. The position is where reading then stands.
    Error invalid_type_here(std::string_view expected);

    // Nesting budget, for callers that walk arrays and objects themselves.
    // enter() skips whitespace and fails with "recursion limit exceeded" at
    // the opening bracket.
    Result<void> enter();
    void leave();
    std::size_t depth_left() const { return depth_left_; }

    // `{`: takes a nesting unit and consumes the bracket. The next token must
    // be `{` (callers check peek_token() first; otherwise "expected value").
    Result<void> begin_object();
    // The next member's key, escapes decoded, standing before its `:`; or
    // nullopt once the `}` is consumed (the nesting unit is given back).
    Result<std::optional<std::string>> next_key();
    // The same, as a view: of the text itself when the key holds no escape,
    // else of the scanner's own copy, valid until the next key is read.
    Result<std::optional<std::string_view>> next_key_view();
    // Consumes the `:` after a key ("expected `:`" otherwise).
    Result<void> expect_colon();
    // Closes an object after the one member a reader wanted (the single-key
    // form of a unit variant): `}` is consumed; anything else is "expected
    // value", the end "EOF while parsing an object", both where reading stood.
    Result<void> end_object();

    // `[`: as begin_object.
    Result<void> begin_array();
    // True when an element follows (standing at its start); false once the
    // `]` is consumed (the nesting unit is given back).
    Result<bool> next_element();
    // Closes an array whose remaining elements are unwanted: `]` is
    // consumed; another element is "trailing characters" ("trailing comma"
    // when only a comma stands before the `]`).
    Result<void> end_array();

    // Reads one JSON string, escapes decoded; anything else is refused as
    // invalid_type_here("a string") does.
    Result<std::string> read_string();
    // The same, into `out` (its earlier content replaced).
    Result<void> read_string_into(std::string& out);
    // Reads any one value into a buffered tree (iteratively; the budget applies).
    Result<Value> read_value();
    // Reads and drops one value, validating its syntax, without recursion.
    Result<void> skip_value(Nesting nesting = Nesting::counted);
    // Expects only whitespace up to the end: "trailing characters" otherwise.
    Result<void> finish();

private:
    Error syntax_here(std::string_view message) const;
    Error syntax_next(std::string_view message) const;
    Error eof_next(std::string_view message) const;
    Result<void> scan_string(std::string* out, bool pairs_checked);
    Result<Value> scan_number();
    Result<Value> read_scalar();
    Result<void> scan_literal(std::string_view rest);
    Result<void> skip_number();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_left_;
    // One flag per array or object opened with begin_*: still before its first entry.
    std::vector<bool> walk_first_;
    // The last key that held escapes, decoded.
    std::string key_room_;
    // Line counting resumes from the last place asked about.
    mutable std::size_t seen_pos_ = 0;
    mutable std::size_t seen_line_ = 1;
    mutable std::size_t seen_line_start_ = 0;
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
// Shortest round-trip digits, always positional, no ".0" added:
// -1, 2.5, 100000000000000000000, 0.0000001 (the "got" of whole-number refusals).
std::string format_f64_plain(double value);

// Compact, entries in the order held.
void write_value(std::string& out, const Value& value);
std::string to_string(const Value& value);

// Object keys in ascending byte order, the later of repeated keys winning,
// at every depth; nothing else changes (integers keep their digits). This is
// the form "any JSON value" fields are held in, not a canonical encoding.
Value sort_keys(Value value);
// Writes a value with its keys sorted (write_value(sort_keys(v))).
void write_sorted_keys(std::string& out, const Value& value);

// ---------------------------------------------------------------- error texts

// How a floating-point node is shown in a description.
enum class FloatForm {
    // Shortest digits, positional, ".0" on whole values: 2.5, 40.0,
    // 10000000000000000.0 (messages and the readers working on them).
    plain,
    // As the writer writes it: 2.5, 40.0, 1e+16.
    written,
};

// "boolean `true`", "integer `4`", "floating point `2.5`", "string \"x\"",
// "null", "sequence", "map".
std::string describe(const Value& value, FloatForm form = FloatForm::plain);
// The text form inside descriptions: double quotes, backslashes and control
// characters escaped with a backslash (\n \r \t \0, others \u{1f}).
std::string describe_string(std::string_view text);
// The same form where `hidden` picks the characters, besides those four,
// written as \u{...}: a caller that can tell which characters cannot be seen.
std::string describe_string(std::string_view text, bool (*hidden)(char32_t));
// The digits of a "floating point `...`" description.
std::string describe_float(double value, FloatForm form = FloatForm::plain);

// The record-layer refusals, without position.
Error invalid_type(const Value& value, std::string_view expected, FloatForm form = FloatForm::plain);
Error invalid_value(const Value& value, std::string_view expected, FloatForm form = FloatForm::plain);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `<name>`, expected ..." with one, two (" or ") or more ("one of " a, b) names.
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// "unknown field `<key>`, expected ..." for records that refuse unknown keys.
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_alternatives(std::span<const std::string_view> names);

// ---------------------------------------------------------------- UUID

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Accepts 32 hex digits, the hyphenated 36-character form, that form in
    // braces, and the urn:uuid: form; either case. Error text:
    // "UUID parsing failed: <reason>", the reason naming the first fault;
    // character positions count from 1 over the whole text, groups from 0.
    static std::expected<Uuid, std::string> parse(std::string_view text);
    // The bytes with the version nibble set to 4 and the variant bits to 10.
    static Uuid v4(std::array<std::uint8_t, 16> bytes);
    // A fresh version-4 UUID from the system's random source.
    static Uuid random_v4();
    // 36 lower-case characters.
    std::string to_string() const;
    // The same, appended to `out`.
    void append_to(std::string& out) const;
    bool is_nil() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace velvary::json
