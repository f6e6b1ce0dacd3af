/*
 * Reads JSON in a single forward scan and offers three ways to use it: building whole values,
 * walking objects and arrays step by step, or skipping values while checking their syntax. The
 * methods share one cursor, one depth budget and a stack of open walks. An object walk is
 * begin_object, then key, expect_colon and value in turn until no key comes back; an array walk is
 * begin_array, then next_element and a value in turn. Positions are worked out from the cursor
 * only when asked for, so where it stands at a failure decides what the message reports.
 */
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::json {

namespace {

// JSON's own four bytes, narrower than the Unicode test: a form feed or a no-break space between
// tokens is an error.
constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string holds as they are: ASCII from space on, but `"` and `\`.
constexpr std::array<bool, 256> plain_string_byte = [] {
    // Entries from 0x80 up stay false, so those bytes leave the fast run and get the UTF-8 check.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}();

using protocol::append_utf8;
using protocol::utf8_sequence;

// For a decimal token whose conversion left the double range: true when it
// is too large, false when it is too small (and so reads as zero).
bool overflows(std::string_view token) {
    std::size_t i = token.starts_with('-') ? 1 : 0;
    // The power of ten of the first non-zero digit: 2 for 123, and -3 for 0.00123.
    long magnitude = 0;
    bool found = false;
    std::size_t int_digits = 0;
    for (; i < token.size() && is_digit(token[i]); ++i, ++int_digits) {
        if (!found && token[i] != '0') {
            found = true;
            magnitude = 0;
        } else if (found) {
            ++magnitude;
        }
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        for (long k = 1; i < token.size() && is_digit(token[i]); ++i, ++k) {
            if (!found && token[i] != '0') {
                found = true;
                magnitude = -k;
            }
        }
    }
    long exp = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) neg = token[i++] == '-';
        for (; i < token.size(); ++i) {
            // Stops growing after nine digits at most, so a very long exponent cannot overflow;
            // only the sign of the final sum matters.
            if (exp < 100000000) exp = exp * 10 + (token[i] - '0');
        }
        if (neg) exp = -exp;
    }
    // 1e400 gives 0 + 400 and is too large, 1e-400 gives -400 and is too small. The sign is enough
    // because the token is already known to be out of range. A number made of zeros never counts
    // as too large.
    return found && magnitude + exp > 0;
}

}  // namespace

Scanner::Scanner(std::string_view text, ParseOptions options) : text_(text), depth_left_(options.max_depth) {}

// Moves past white space but does not take the byte it returns. At the end it returns a NUL, which
// the text could also contain, so callers compare pos_ with the size to tell the two apart.
char Scanner::peek() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

// Skips white space first, so trailing blanks count as the end.
bool Scanner::at_end() {
    peek();
    return pos_ >= text_.size();
}

// Judges by the first byte alone: "tree" is announced as a boolean, and the error comes when the
// value is read.
Token Scanner::peek_token() {
    const char c = peek();
    if (pos_ >= text_.size()) return Token::end;
    switch (c) {
        case '{': return Token::object;
        case '[': return Token::array;
        case '"': return Token::string;
        case 't':
        case 'f': return Token::boolean;
        case 'n': return Token::null;
        default: return c == '-' || is_digit(c) ? Token::number : Token::other;
    }
}

// Takes one byte whatever it is, and does nothing at the end of the text.
void Scanner::advance() {
    if (pos_ < text_.size()) ++pos_;
}

namespace {

// The column is the number of bytes from the start of the line to the index, not a count of
// characters.
struct Position {
    std::size_t line, column;
};

}  // namespace

// Counts lines incrementally from the last place asked about; errors are rare
// but a reader may ask for positions often.
static Position position_of(std::string_view text, std::size_t index, std::size_t& seen_pos, std::size_t& seen_line,
                            std::size_t& seen_line_start) {
    // The remembered place lies behind the index asked for, so counting starts again from the top.
    // This can happen after error_next, which looks one byte past the cursor.
    if (index < seen_pos) {
        seen_pos = 0;
        seen_line = 1;
        seen_line_start = 0;
    }
    for (std::size_t i = seen_pos; i < index; ++i) {
        if (text[i] == '\n') {
            ++seen_line;
            seen_line_start = i + 1;
        }
    }
    seen_pos = index;
    return {seen_line, index - seen_line_start};
}

// Leaves the cursor alone but updates the remembered place even though the method is const, so
// threads sharing a scanner need a lock for this too.
std::size_t Scanner::line() const {
    return position_of(text_, pos_, seen_pos_, seen_line_, seen_line_start_).line;
}

std::size_t Scanner::column() const {
    return position_of(text_, pos_, seen_pos_, seen_line_, seen_line_start_).column;
}

// For a byte already taken: the column counts the bytes before the cursor, so it names the last
// one read.
Error Scanner::error_here(std::string message, Category category) const {
    auto p = position_of(text_, pos_, seen_pos_, seen_line_, seen_line_start_);
    return error_at(std::move(message), p.line, p.column, category);
}

// For a byte seen but not yet taken. With the cursor on the x of "[x", index 1, it reports column
// 2. At the end of the text the position stays at the end.
Error Scanner::error_next(std::string message, Category category) const {
    auto p = position_of(text_, std::min(pos_ + 1, text_.size()), seen_pos_, seen_line_, seen_line_start_);
    return error_at(std::move(message), p.line, p.column, category);
}

// Adds the current position to an error made without one, such as those from invalid_type. An
// existing position is kept, as it is nearer to the cause.
Error Scanner::locate(Error e) const {
    if (e.has_position()) return e;
    auto p = position_of(text_, pos_, seen_pos_, seen_line_, seen_line_start_);
    e.line = p.line;
    e.column = p.column;
    return e;
}

Error Scanner::syntax_here(std::string_view message) const { return error_here(std::string(message), Category::syntax); }

Error Scanner::syntax_next(std::string_view message) const { return error_next(std::string(message), Category::syntax); }

Error Scanner::eof_next(std::string_view message) const { return error_next(std::string(message), Category::eof); }

Result<void> Scanner::enter() {
    peek();
    // The budget must stay at 1 or more, so a limit of 128 allows 127 open containers. This runs
    // before the bracket is taken, hence the look one byte ahead.
    if (depth_left_ <= 1) return std::unexpected(syntax_next("recursion limit exceeded"));
    --depth_left_;
    return {};
}

// Pairs with one successful enter. Paths that fail in between do not give the depth back.
void Scanner::leave() { ++depth_left_; }

// After the opening quote. `out` null means the string is only checked, as
// for skipped values: surrogate pairing is then not looked at.
Result<void> Scanner::scan_string(std::string* out, bool pairs_checked) {
    // Start of the bytes not yet copied. They are appended in one go at an escape or at the
    // closing quote; after an escape the run restarts behind it, or the escape's own text would be
    // copied too.
    std::size_t run = pos_;
    auto flush = [&] {
        if (out != nullptr) out->append(text_, run, pos_ - run);
    };
    auto hex4 = [&]() -> Result<std::uint32_t> {
        // Too few bytes left counts as the end of the text, whatever those bytes are, and the
        // cursor moves there so that the error points to the end.
        if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            return std::unexpected(error_here("EOF while parsing a string", Category::eof));
        }
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            // The digit is taken before it is judged, so the error names the offending byte.
            const int v = protocol::hex_digit_value(text_[pos_++]);
            if (v < 0) return std::unexpected(syntax_here("invalid escape"));
            n = n << 4 | static_cast<std::uint32_t>(v);
        }
        return n;
    };
    for (;;) {
        // Plain ASCII runs are passed over first; every other byte is judged below.
        while (pos_ < text_.size() && plain_string_byte[static_cast<unsigned char>(text_[pos_])]) ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string", Category::eof));
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            // Copied before the cursor moves on, so the closing quote stays out of the result.
            flush();
            ++pos_;
            return {};
        }
        if (c == '\\') {
            flush();
            ++pos_;
            if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string", Category::eof));
            const char e = text_[pos_++];
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                // This case appends its own character and leaves plain at 0, so an escaped U+0000
                // is still written.
                case 'u': {
                    auto n = hex4();
                    if (!n) return std::unexpected(n.error());
                    std::uint32_t cp = *n;
                    // Depends on the flag and not on out: next_key_view passes no out yet needs
                    // pairs judged, because it may read the same key again.
                    if (pairs_checked) {
                        if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            return std::unexpected(syntax_here("lone leading surrogate in hex escape"));
                        }
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // The second half must follow at once as another escape; anything
                            // between them is an error.
                            for (char want : {'\\', 'u'}) {
                                if (pos_ >= text_.size()) {
                                    return std::unexpected(error_here("EOF while parsing a string", Category::eof));
                                }
                                if (text_[pos_++] != want) {
                                    return std::unexpected(syntax_here("unexpected end of hex escape"));
                                }
                            }
                            auto low = hex4();
                            if (!low) return std::unexpected(low.error());
                            if (*low < 0xDC00 || *low > 0xDFFF) {
                                return std::unexpected(syntax_here("lone leading surrogate in hex escape"));
                            }
                            // Each half adds ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                            // = U+1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        }
                        if (out != nullptr) append_utf8(*out, cp);
                    }
                    break;
                }
                default: return std::unexpected(syntax_here("invalid escape"));
            }
            if (plain != 0 && out != nullptr) out->push_back(plain);
            run = pos_;
            continue;
        }
        if (c < 0x20) {
            // A checked-only string reports the byte before taking it.
            if (pairs_checked) ++pos_;
            return std::unexpected(syntax_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (c >= 0x80) {
            std::size_t bad = 0;
            const std::size_t n = utf8_sequence(text_, pos_, bad);
            if (n == 0) {
                // One past the breaking byte, so the column names it; capped when the sequence was
                // cut off by the end of the text.
                pos_ = std::min(bad + 1, text_.size());
                return std::unexpected(syntax_here("invalid unicode code point"));
            }
            // The bytes stay in the current run and are copied with it at the next flush.
            pos_ += n;
            continue;
        }
        ++pos_;
    }
}

// At '-' or a digit. Without `build` only the syntax is checked.
Result<Value> Scanner::scan_number() {
    // The grammar is checked by hand before any conversion, because from_chars would also take
    // forms JSON forbids, such as "01" or "1.".
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
    const char first = text_[pos_++];
    // A leading zero must stand alone, so a digit right after it is an error.
    if (first == '0') {
        if (pos_ < text_.size() && is_digit(text_[pos_])) return std::unexpected(syntax_next("invalid number"));
    } else if (first >= '1' && first <= '9') {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        return std::unexpected(syntax_here("invalid number"));
    }
    // A fraction or an exponent makes the number a float whatever its value: 1 is an integer, 1.0
    // and 1e0 are not.
    bool floating = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        const std::size_t digits = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        if (pos_ == digits) {
            if (pos_ < text_.size()) return std::unexpected(syntax_next("invalid number"));
            return std::unexpected(eof_next("EOF while parsing a value"));
        }
        floating = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
        if (!is_digit(text_[pos_++])) return std::unexpected(syntax_here("invalid number"));
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        floating = true;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    if (!floating) {
        std::uint64_t magnitude = 0;
        // The sign is cut off because the conversion to an unsigned type does not accept a minus.
        const std::string_view digits = token.substr(negative ? 1 : 0);
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        (void)ptr;
        if (ec == std::errc{}) {
            if (!negative) return Value(magnitude);
            constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
            // Zero is left out because an integer cannot keep the sign of -0. The magnitude 2^63
            // gets its own line, as it does not fit a positive int64 that could be negated.
            if (magnitude != 0 && magnitude < min_magnitude) return Value(-static_cast<std::int64_t>(magnitude));
            if (magnitude == min_magnitude) return Value(std::numeric_limits<std::int64_t>::min());
            // minus zero and negatives beyond the signed range are floats
        }
    }
    // Reached by floats, by -0 and by integers too large for 64 bits: 18446744073709551616 becomes
    // a double.
    double d = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    (void)ptr;
    // from_chars reports too large and too small with the same code and leaves d unset. So 1e400
    // is an error, while -1e-400 becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
        if (overflows(token)) return std::unexpected(syntax_here("number out of range"));
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || !std::isfinite(d)) {
        return std::unexpected(syntax_here("number out of range"));
    }
    return Value(d);
}

Result<void> Scanner::skip_number() {
    // Same syntax as scan_number; the value is not needed, so no range check.
    auto r = scan_number();
    // Compares the exact wording used in scan_number, so the two must change together. By then the
    // cursor has passed the whole number, and skipping can go on from there.
    if (r || r.error().message == "number out of range") return {};
    return std::unexpected(r.error());
}

// After the first letter of true, false or null.
Result<void> Scanner::scan_literal(std::string_view rest) {
    // Does not look at what follows: "truex" passes here, and the x is left for the next read to
    // refuse.
    for (char want : rest) {
        if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value", Category::eof));
        if (text_[pos_++] != want) return std::unexpected(syntax_here("expected ident"));
    }
    return {};
}

// Arrays and objects are named without being read. A scalar is read so that the message can show
// it, which moves the cursor past it; if it is malformed, its own error is returned instead.
Error Scanner::invalid_type_here(std::string_view expected) {
    const char c = peek();
    if (pos_ >= text_.size()) return eof_next("EOF while parsing a value");
    if (c == '[') return error_here("invalid type: sequence, expected " + std::string(expected));
    if (c == '{') return error_here("invalid type: map, expected " + std::string(expected));
    const Token t = peek_token();
    if (t == Token::other) return syntax_next("expected value");
    auto v = read_value();
    if (!v) return v.error();
    Error e = invalid_type(*v, expected);
    return error_here(std::move(e.message));
}

// Lets a caller reuse one string for many reads. When the next token is not a string, out is left
// untouched; when the string itself is malformed, out may hold the part already read.
Result<void> Scanner::read_string_into(std::string& out) {
    if (peek() != '"' || pos_ >= text_.size()) return std::unexpected(invalid_type_here("a string"));
    ++pos_;
    out.clear();
    return scan_string(&out, true);
}

Result<std::string> Scanner::read_string() {
    if (peek() != '"' || pos_ >= text_.size()) return std::unexpected(invalid_type_here("a string"));
    ++pos_;
    std::string out;
    if (auto r = scan_string(&out, true); !r) return std::unexpected(r.error());
    return out;
}

// One scalar at the next token (not `[` or `{`).
Result<Value> Scanner::read_scalar() {
    // The caller may stand before white space; peek moves to the token, and the end test must come
    // before the switch because of the NUL that peek returns.
    const char c = peek();
    if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
    switch (c) {
        case '"': {
            ++pos_;
            std::string s;
            if (auto r = scan_string(&s, true); !r) return std::unexpected(r.error());
            return Value(std::move(s));
        }
        case 't':
        case 'f':
        case 'n': {
            ++pos_;
            auto r = scan_literal(c == 't' ? "rue" : c == 'f' ? "alse" : "ull");
            if (!r) return std::unexpected(r.error());
            return c == 'n' ? Value() : Value(c == 't');
        }
        default:
            if (c != '-' && !is_digit(c)) return std::unexpected(syntax_next("expected value"));
            return scan_number();
    }
}

// For [1,{"a":2}] the bracket opens a frame, 1 waits as value 0, the brace opens a second frame
// starting at value 1, and 2 waits as value 1. The closing brace folds value 1 into an object, and
// the closing bracket then folds values 0 and 1 into the array.
Result<Value> Scanner::read_value() {
    // A lone scalar needs none of the stacks below.
    if (const char c = peek(); pos_ >= text_.size() || (c != '[' && c != '{')) return read_scalar();
    // One frame per open array or object. Completed children wait on one
    // shared stack (keys on another) until their container closes, which
    // then takes them in one allocation of the right size. Depth costs heap,
    // never stack.
    struct Frame {
        // The two indices mark where this container's children begin on the shared stacks; all
        // entries from there up belong to it while it is the innermost one.
        bool object;
        std::size_t first_value;
        std::size_t first_key;
    };
    std::vector<Frame> stack;
    std::vector<Value> values;
    std::vector<std::string> keys;
    // Room for a small document's open containers and waiting members up
    // front: growing them step by step moved every waiting value each time.
    stack.reserve(8);
    values.reserve(32);
    keys.reserve(16);
    // A completed value is built in place on top of `values`.
    for (;;) {
        const char c = peek();
        if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
        // Stays true when a value has been completed, and turns false after an opening bracket,
        // where the first child or an immediate close comes next.
        bool have = true;
        switch (c) {
            case '[':
            case '{': {
                // Called before the bracket is taken, so a depth error points to the bracket
                // itself.
                if (auto r = enter(); !r) return std::unexpected(r.error());
                ++pos_;
                stack.push_back(Frame{c == '{', values.size(), keys.size()});
                have = false;
                break;
            }
            case '"': {
                ++pos_;
                std::string s;
                if (auto r = scan_string(&s, true); !r) return std::unexpected(r.error());
                values.emplace_back(std::move(s));
                break;
            }
            case 't':
            case 'f':
            case 'n': {
                ++pos_;
                auto r = scan_literal(c == 't' ? "rue" : c == 'f' ? "alse" : "ull");
                if (!r) return std::unexpected(r.error());
                if (c == 'n') {
                    values.emplace_back();
                } else {
                    values.emplace_back(c == 't');
                }
                break;
            }
            default: {
                if (c != '-' && !is_digit(c)) return std::unexpected(syntax_next("expected value"));
                auto n = scan_number();
                if (!n) return std::unexpected(n.error());
                values.push_back(std::move(*n));
            }
        }
        // Attach what completed, close finished containers, and stop where
        // the next value starts.
        for (;;) {
            // With no container open, the finished value is the root and the only entry left.
            if (have && stack.empty()) return std::move(values.back());
            const Frame top = stack.back();
            // Also tells whether a comma is due: with no child yet, the next token may start one
            // directly.
            const std::size_t count = values.size() - top.first_value;
            char d = peek();
            bool end = pos_ >= text_.size();
            if (!top.object) {
                if (!end && d == ']') {
                    ++pos_;
                    leave();
                    Array a;
                    a.reserve(count);
                    for (std::size_t i = top.first_value; i < values.size(); ++i) a.push_back(std::move(values[i]));
                    // Drops the moved-from children before the array takes their place, so the
                    // parent sees a single completed child.
                    values.resize(top.first_value);
                    values.emplace_back(std::move(a));
                    stack.pop_back();
                    have = true;
                    continue;
                }
                if (end) return std::unexpected(eof_next("EOF while parsing a list"));
                if (count != 0) {
                    if (d != ',') return std::unexpected(syntax_next("expected `,` or `]`"));
                    ++pos_;
                    d = peek();
                    // Only a closing bracket is caught here; a text that ends after the comma is
                    // reported by the outer loop.
                    if (pos_ < text_.size() && d == ']') return std::unexpected(syntax_next("trailing comma"));
                }
                break;
            }
            if (!end && d == '}') {
                ++pos_;
                leave();
                Object o;
                o.reserve(count);
                // Keys and values pair up by offset, since a nested container has been folded into
                // one value by now. Members keep their order in the text, and repeated keys are
                // not looked for here.
                for (std::size_t i = 0; i < count; ++i) {
                    o.emplace_back(std::move(keys[top.first_key + i]), std::move(values[top.first_value + i]));
                }
                values.resize(top.first_value);
                keys.resize(top.first_key);
                values.emplace_back(std::move(o));
                stack.pop_back();
                have = true;
                continue;
            }
            if (end) return std::unexpected(eof_next("EOF while parsing an object"));
            if (count != 0) {
                if (d != ',') return std::unexpected(syntax_next("expected `,` or `}`"));
                ++pos_;
                d = peek();
                end = pos_ >= text_.size();
                if (end) return std::unexpected(eof_next("EOF while parsing a value"));
                if (d == '}') return std::unexpected(syntax_next("trailing comma"));
            }
            if (d != '"') return std::unexpected(syntax_next("key must be a string"));
            ++pos_;
            // Built in place on the shared stack. It waits there until the object closes, while
            // the break below sends control back to read its value.
            std::string& key = keys.emplace_back();
            if (auto r = scan_string(&key, true); !r) return std::unexpected(r.error());
            d = peek();
            if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing an object"));
            if (d != ':') return std::unexpected(syntax_next("expected `:`"));
            ++pos_;
            break;
        }
    }
}

// Checks syntax without building anything; only one character per open container is kept, on the
// heap. When nesting is not counted, the depth budget is neither used nor tested.
Result<void> Scanner::skip_value(Nesting nesting) {
    const bool counted = nesting == Nesting::counted;
    std::vector<char> frames;  // '[' or '{' per open container
    for (;;) {
        const char c = peek();
        if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
        bool opened = false;
        switch (c) {
            case 't':
            case 'f':
            case 'n': {
                ++pos_;
                auto r = scan_literal(c == 't' ? "rue" : c == 'f' ? "alse" : "ull");
                if (!r) return r;
                break;
            }
            case '"': {
                ++pos_;
                // Nothing is stored and surrogate halves are not paired, so a lone half passes
                // here that read_value would refuse.
                if (auto r = scan_string(nullptr, false); !r) return r;
                break;
            }
            case '[':
            case '{':
                if (counted) {
                    if (auto r = enter(); !r) return r;
                }
                ++pos_;
                frames.push_back(c);
                opened = true;
                break;
            default:
                if (c != '-' && !is_digit(c)) return std::unexpected(syntax_next("expected value"));
                if (auto r = skip_number(); !r) return r;
        }
        if (frames.empty()) return {};
        // After a value: a comma leads to the next one, brackets close.
        bool accept_comma = !opened;
        for (;;) {
            const char frame = frames.back();
            const char d = peek();
            const bool end = pos_ >= text_.size();
            // The next value or key is judged after the break, so "[1,]" fails with "expected
            // value" here, where read_value says "trailing comma".
            if (!end && d == ',' && accept_comma) {
                ++pos_;
                break;
            }
            if (!end && d == (frame == '[' ? ']' : '}')) {
                ++pos_;
                frames.pop_back();
                if (counted) leave();
                if (frames.empty()) return {};
                // The container just closed is itself a finished value of its parent, so a comma
                // may follow it.
                accept_comma = true;
                continue;
            }
            // After a value only a comma or the matching bracket may come. Right after an opening
            // bracket, control falls through to the first child instead.
            if (accept_comma) {
                if (end) {
                    return std::unexpected(
                        eof_next(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
                }
                return std::unexpected(syntax_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
            }
            break;
        }
        // Inside an object a key and a colon must be passed before the next value, after the
        // opening brace as well as after a comma.
        if (frames.back() == '{') {
            char d = peek();
            if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing an object"));
            if (d != '"') return std::unexpected(syntax_next("key must be a string"));
            ++pos_;
            if (auto r = scan_string(nullptr, false); !r) return r;
            d = peek();
            if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing an object"));
            if (d != ':') return std::unexpected(syntax_next("expected `:`"));
            ++pos_;
        }
    }
}

// Starts a walk. It ends when a key method reports no further key or when end_object succeeds;
// both give back the depth and drop the entry pushed here.
Result<void> Scanner::begin_object() {
    const char c = peek();
    if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
    if (c != '{') return std::unexpected(syntax_next("expected value"));
    if (auto r = enter(); !r) return r;
    ++pos_;
    // One entry per open walk, true until its first key or element, which must not have a comma
    // before it. Nested walks stack up, so the last entry belongs to the innermost.
    walk_first_.push_back(true);
    return {};
}

// An empty optional means the object was closed, which is not an error. The view points into the
// text or, for a key with escapes, into key_room_, where a later escaped key overwrites it.
Result<std::optional<std::string_view>> Scanner::next_key_view() {
    assert(!walk_first_.empty());
    char d = peek();
    bool end = pos_ >= text_.size();
    if (!end && d == '}') {
        ++pos_;
        leave();
        walk_first_.pop_back();
        return std::optional<std::string_view>{};
    }
    if (end) return std::unexpected(eof_next("EOF while parsing an object"));
    // From the second key on a comma must come first, and a closing brace right after it is
    // reported as a trailing comma.
    if (!walk_first_.back()) {
        if (d != ',') return std::unexpected(syntax_next("expected `,` or `}`"));
        ++pos_;
        d = peek();
        if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
        if (d == '}') return std::unexpected(syntax_next("trailing comma"));
    }
    walk_first_.back() = false;
    if (d != '"') return std::unexpected(syntax_next("key must be a string"));
    ++pos_;
    const std::size_t start = pos_;
    if (auto r = scan_string(nullptr, true); !r) return std::unexpected(r.error());
    // The cursor is already past the closing quote, hence the minus one: for "ab" with its content
    // starting at 1, the cursor is at 4 and the length is 2.
    const std::string_view raw = text_.substr(start, pos_ - 1 - start);
    if (raw.find('\\') == std::string_view::npos) return std::optional<std::string_view>{raw};
    // Escapes are decoded once more, into the scanner's own room; the same
    // bytes passed the check above, so this reading cannot fail.
    const std::size_t after = pos_;
    // Goes back to the start of the key for a second reading that stores the decoded characters.
    pos_ = start;
    key_room_.clear();
    (void)scan_string(&key_room_, true);
    pos_ = after;
    return std::optional<std::string_view>{key_room_};
}

// Returns an own copy, so the key stays valid while the walk goes on.
Result<std::optional<std::string>> Scanner::next_key() {
    auto key = next_key_view();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return std::optional<std::string>{};
    return std::optional<std::string>{std::string(**key)};
}

// Belongs between a key and its value; the key methods leave the colon in place.
Result<void> Scanner::expect_colon() {
    const char d = peek();
    if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing an object"));
    if (d != ':') return std::unexpected(syntax_next("expected `:`"));
    ++pos_;
    return {};
}

// Closes an object when the caller expects no more keys. Only the brace is accepted, so a comma is
// an error too.
Result<void> Scanner::end_object() {
    assert(!walk_first_.empty());
    const char d = peek();
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing an object", Category::eof));
    if (d != '}') return std::unexpected(syntax_here("expected value"));
    ++pos_;
    leave();
    walk_first_.pop_back();
    return {};
}

// Uses the same stack of walks as objects, so arrays and objects can be nested in either order.
Result<void> Scanner::begin_array() {
    const char c = peek();
    if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
    if (c != '[') return std::unexpected(syntax_next("expected value"));
    if (auto r = enter(); !r) return r;
    ++pos_;
    walk_first_.push_back(true);
    return {};
}

// True leaves the cursor before an element, which the caller must read or skip before asking
// again. False means the array was closed and its walk is over.
Result<bool> Scanner::next_element() {
    assert(!walk_first_.empty());
    char d = peek();
    const bool end = pos_ >= text_.size();
    if (!end && d == ']') {
        ++pos_;
        leave();
        walk_first_.pop_back();
        return false;
    }
    if (end) return std::unexpected(eof_next("EOF while parsing a list"));
    if (!walk_first_.back()) {
        if (d != ',') return std::unexpected(syntax_next("expected `,` or `]`"));
        ++pos_;
        d = peek();
        if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a value"));
        if (d == ']') return std::unexpected(syntax_next("trailing comma"));
    }
    walk_first_.back() = false;
    return true;
}

// For a caller that has read all the elements it wants. A further element is reported as trailing
// characters, and a comma directly before the bracket as a trailing comma.
Result<void> Scanner::end_array() {
    assert(!walk_first_.empty());
    char d = peek();
    if (pos_ >= text_.size()) return std::unexpected(eof_next("EOF while parsing a list"));
    if (d == ']') {
        ++pos_;
        leave();
        walk_first_.pop_back();
        return {};
    }
    if (d == ',') {
        ++pos_;
        d = peek();
        if (pos_ < text_.size() && d == ']') return std::unexpected(syntax_next("trailing comma"));
    }
    return std::unexpected(syntax_next("trailing characters"));
}

// White space may follow the last value, anything else may not.
Result<void> Scanner::finish() {
    peek();
    if (pos_ < text_.size()) return std::unexpected(syntax_next("trailing characters"));
    return {};
}

// The text must hold exactly one value: "1 2" reads the 1 and then fails in finish.
Result<Value> parse(std::string_view text, ParseOptions options) {
    Scanner scanner(text, options);
    auto value = scanner.read_value();
    if (!value) return value;
    if (auto end = scanner.finish(); !end) return std::unexpected(end.error());
    return value;
}

}  // namespace velvary::json
