#include "velvary/zorbin/index_keys.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "velvary/zorbin/resource.hpp"
#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::uint8_t kSep = 0xFF;
constexpr std::uint8_t kOntologyMark = 0x01;

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The bytes from `from` up to the next separator; npos when there is none.
std::size_t next_sep(std::span<const std::uint8_t> key, std::size_t from) {
    for (std::size_t i = from; i < key.size(); ++i) {
        if (key[i] == kSep) return i;
    }
    return std::string::npos;
}

void append_lower(std::string& word, UChar32 c) {
    UChar in[2];
    std::int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, c);
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
    if (U_FAILURE(status)) return;
    char utf8[32];
    std::int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &written, out, out_len, &status);
    if (U_SUCCESS(status)) word.append(utf8, static_cast<std::size_t>(written));
}

bool word_char(UChar32 c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c < 0xAA) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

Bytes shorten_property_url(std::string_view property) {
    const std::string prefix = property_url("");
    Bytes out;
    if (property.starts_with(prefix)) {
        out.push_back(kOntologyMark);
        append(out, property.substr(prefix.size()));
    } else {
        append(out, property);
    }
    return out;
}

Result<std::string> expand_property_key(std::span<const std::uint8_t> key) {
    if (!protocol::is_valid_utf8(key)) return fail("Can't parse prop into string");
    if (!key.empty() && key.front() == kOntologyMark) return property_url(text_of(key.subspan(1)));
    return text_of(key);
}

Bytes prop_val_sub_key(const IndexAtom& atom) {
    Bytes out = shorten_property_url(atom.property);
    out.push_back(kSep);
    append(out, atom.ref_val);
    out.push_back(kSep);
    if (atom.sort_val != atom.ref_val) append(out, atom.sort_val);
    out.push_back(kSep);
    append(out, atom.subject.fmt());
    return out;
}

Result<IndexAtom> parse_prop_val_sub_key(std::span<const std::uint8_t> key, std::optional<std::string_view> base_url) {
    std::size_t s1 = next_sep(key, 0);
    auto property = expand_property_key(key.subspan(0, s1 == std::string::npos ? key.size() : s1));
    if (!property) return std::unexpected(property.error());
    if (s1 == std::string::npos) return fail("Invalid key for prop_val_sub_index");
    std::size_t s2 = next_sep(key, s1 + 1);
    auto ref = key.subspan(s1 + 1, (s2 == std::string::npos ? key.size() : s2) - (s1 + 1));
    if (!protocol::is_valid_utf8(ref)) return fail("Can't parse ref_val into string");
    if (s2 == std::string::npos) return fail("Invalid key for prop_val_sub_index");
    std::size_t s3 = next_sep(key, s2 + 1);
    auto sort = key.subspan(s2 + 1, (s3 == std::string::npos ? key.size() : s3) - (s2 + 1));
    if (!protocol::is_valid_utf8(sort)) return fail("Can't parse sort_val into string");
    if (s3 == std::string::npos) return fail("Invalid key for prop_val_sub_index");
    std::size_t s4 = next_sep(key, s3 + 1);
    auto subject = key.subspan(s3 + 1, (s4 == std::string::npos ? key.size() : s4) - (s3 + 1));
    if (!protocol::is_valid_utf8(subject)) return fail("Can't parse subject into string");
    IndexAtom atom{base_url ? Subject::parse(text_of(subject), *base_url) : Subject::parse(text_of(subject)),
                   std::move(*property), text_of(ref), text_of(sort)};
    if (atom.sort_val.empty()) atom.sort_val = atom.ref_val;
    return atom;
}

Bytes prop_val_sub_prefix(std::string_view property, const std::optional<Value>& value) {
    Bytes prefix = shorten_property_url(property);
    prefix.push_back(kSep);
    if (value) {
        append(prefix, encode_index_value(*value));
        prefix.push_back(kSep);
    }
    return prefix;
}

std::vector<Result<IndexAtom>> scan_prop_val_sub_index(Storelike& store, std::string_view property,
                                                       const std::optional<Value>& value) {
    const Bytes prefix = prop_val_sub_prefix(property, value);
    auto base = store.base_url();
    std::vector<Result<IndexAtom>> out;
    for (auto& item : store.backend().scan_prefix(table::prop_val_sub_index, prefix)) {
        if (!item) {
            out.push_back(std::unexpected(item.error()));
            continue;
        }
        out.push_back(parse_prop_val_sub_key(item->first, base ? std::optional<std::string_view>(*base) : std::nullopt));
    }
    return out;
}

std::vector<std::string> tokenize_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    std::int32_t i = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c >= 0 && word_char(c)) {
            append_lower(word, c);
            continue;
        }
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string IndexKeysMigrationState::to_json() const {
    std::string out = "{\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + ",\"cursor\":";
    json::write_escaped_json_string(out, cursor);
    out += "}";
    return out;
}

}  // namespace velvary::zorbin
