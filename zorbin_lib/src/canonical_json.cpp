/*
 * Writes JSON in one canonical text form, so equal values give equal strings: no optional
 * whitespace, numbers in ECMAScript notation, and object members placed by the UTF-16 units of
 * their keys. write_value walks a value recursively and drives the same begin and end calls that
 * can be used directly. Each open object is a frame on open_ that buffers its current key and
 * value, because members can be written only once all of them are known. sink picks the buffer
 * that text goes to, and end_object moves the finished object into the buffer of the frame below,
 * or into output_.
 */
#include "velvary/zorbin/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velvary::zorbin {

namespace {

json::Result<void> writer_error(std::string_view text) { return std::unexpected(json::error(std::string(text))); }

// Decodes UTF-8 into UTF-16 code units; stray bytes become U+FFFD.
std::u16string utf16_units(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            len = 4;
            cp = c & 0x07;
        } else {
            len = 0;
        }
        if (len == 0 || i + len > text.size()) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool ok = true;
        for (std::size_t j = 1; j < len; ++j) {
            auto cc = static_cast<unsigned char>(text[i + j]);
            if ((cc >> 6) != 0x2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            // Only the lead byte is skipped, so the bytes after it are decoded afresh: C3 41 gives
            // U+FFFD and then "A".
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair. For U+1F600 the remainder is 0xF600,
            // which gives 0xD800 + 0x3D and 0xDC00 + 0x200, that is D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Integers go through double as well, so 1 and 1.0 get the same text, and integers beyond 2^53 are
// rounded to the nearest double.
double number_as_double(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::unsigned_int: return static_cast<double>(value.as_u64());
        case json::Kind::signed_int: return static_cast<double>(value.as_i64());
        default: return value.as_f64();
    }
}

}  // namespace

// Expects a finite value, which write_value checks beforehand, since the code below relies on
// finding an exponent. Negative zero also equals 0 and is written as "0".
std::string ecmascript_number(double value) {
    if (value == 0) return "0";
    if (value < 0) return "-" + ecmascript_number(-value);
    char buf[64];
    // Without a precision, to_chars yields the shortest digits that read back as the same double,
    // which the notation requires.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    long k = static_cast<long>(digits.size());
    // n is the position of the decimal point counted from the first digit. 1234.5 arrives as
    // 1.2345e+03, so digits is "12345", k is 5 and n is 4, which puts the point after "1234".
    long n = exponent + 1;
    // Whole numbers are padded with zeros up to 21 digits: 1e20 is written out in full, while 1e21
    // has n = 22 and ends up as "1e+21".
    if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21) {
        return digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    }
    // Small fractions stay in plain notation down to 0.000001, where n is -5; 1e-7 has n = -6 and
    // falls through to the exponent form.
    if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    std::string out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::labs(n - 1));
    return out;
}

void canonical_write_string(std::string& out, std::string_view text) { json::write_escaped_json_string(out, text); }

CanonicalJsonWriter::CanonicalJsonWriter() { output_.reserve(128); }

// Look the sink up again after each change to open_, since the returned reference points into a
// frame that may move or vanish.
std::string& CanonicalJsonWriter::sink() {
    if (open_.empty()) return output_;
    auto& top = open_.back();
    return top.key_complete ? top.value : top.key;
}

void CanonicalJsonWriter::begin_object() { open_.emplace_back(); }

json::Result<void> CanonicalJsonWriter::begin_object_key() {
    if (open_.empty()) return writer_error("begin_object_key called before begin_object");
    open_.back().key_complete = false;
    return {};
}

json::Result<void> CanonicalJsonWriter::end_object_key() {
    if (open_.empty()) return writer_error("end_object_key called before begin_object");
    open_.back().key_complete = true;
    return {};
}

json::Result<void> CanonicalJsonWriter::end_object_value() {
    if (open_.empty()) return writer_error("end_object_value called before begin_object");
    auto& top = open_.back();
    // The buffers are cleared after the move because a moved-from string has no guaranteed
    // content, and the next member appends to them.
    std::string key = std::move(top.key);
    std::string value = std::move(top.value);
    top.key.clear();
    top.value.clear();
    // The buffered key is escaped JSON text. Parsing it back makes the order depend on the real
    // characters, while the escaped text is kept for output.
    auto read = json::parse(key);
    if (!read) return std::unexpected(read.error());
    if (!read->is_string()) return writer_error("invalid UTF-8 key");
    // For a duplicate key try_emplace leaves the existing entry alone, and the assignment below
    // then replaces its value, so the last value wins.
    auto [it, inserted] = top.entries.try_emplace(utf16_units(read->as_string()), key, std::string());
    it->second.second = std::move(value);
    return {};
}

json::Result<void> CanonicalJsonWriter::end_object() {
    if (open_.empty()) return writer_error("end_object called before begin_object");
    OpenObject object = std::move(open_.back());
    // The frame must be popped before sink is called, or the object would be written into its own
    // buffer instead of its parent's.
    open_.pop_back();
    std::string& out = sink();
    out.push_back('{');
    bool first = true;
    for (const auto& [sort_key, entry] : object.entries) {
        if (!first) out.push_back(',');
        first = false;
        out += entry.first;
        out.push_back(':');
        out += entry.second;
    }
    out.push_back('}');
    return {};
}

void CanonicalJsonWriter::write_string(std::string_view text) { canonical_write_string(sink(), text); }
// Appends text verbatim without escaping, so the caller must pass valid JSON pieces.
void CanonicalJsonWriter::write_fragment(std::string_view text) { sink() += text; }
void CanonicalJsonWriter::end_array() { sink().push_back(']'); }

// Runs the full member sequence. If a step fails, the object stays open on open_, so the output is
// meaningful only after success.
json::Result<void> CanonicalJsonWriter::write_key(std::string_view key, const json::Value& value) {
    if (auto r = begin_object_key(); !r) return r;
    write_string(key);
    if (auto r = end_object_key(); !r) return r;
    if (auto r = write_value(value); !r) return r;
    return end_object_value();
}

json::Result<void> CanonicalJsonWriter::write_array(std::span<const json::Value> values) {
    write_fragment("[");
    bool first = true;
    for (const auto& item : values) {
        if (!first) write_fragment(",");
        first = false;
        if (auto r = write_value(item); !r) return r;
    }
    end_array();
    return {};
}

json::Result<void> CanonicalJsonWriter::write_value(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::null: write_fragment("null"); return {};
        case json::Kind::boolean: write_fragment(value.as_bool() ? "true" : "false"); return {};
        case json::Kind::string: write_string(value.as_string()); return {};
        case json::Kind::unsigned_int:
        case json::Kind::signed_int:
        case json::Kind::floating: {
            double d = number_as_double(value);
            // JSON has no text for NaN or infinity, so these fail the whole write.
            if (!std::isfinite(d)) return writer_error("invalid float value");
            write_fragment(ecmascript_number(d));
            return {};
        }
        case json::Kind::array: return write_array(value.as_array());
        case json::Kind::object: {
            begin_object();
            for (const auto& [key, item] : value.as_object()) {
                if (auto r = write_key(key, item); !r) return r;
            }
            return end_object();
        }
    }
    return {};
}

json::Result<std::string> canonical_json_string(const json::Value& value) {
    CanonicalJsonWriter writer;
    if (auto r = writer.write_value(value); !r) return std::unexpected(r.error());
    return writer.take_output();
}

}  // namespace velvary::zorbin
