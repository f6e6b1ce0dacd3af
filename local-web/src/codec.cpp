/*
 * Decodes what arrives with a web request and words its refusal. It judges whether a content type
 * means JSON, splits a query string into an object of texts, and maps a JSON reader's error to a
 * status and message.
 */
#include "velvary/local_web/codec.hpp"

#include "velvary/protocol/hex_text.hpp"

#include <cctype>

namespace velvary::local_web {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips spaces and tabs only; other whitespace stays and makes the media type comparison fail.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// `+` is a space; a `%` not followed by two hex digits stays as written.
std::string form_decode(std::string_view text) { return protocol::percent_decode(text, true); }

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    std::string_view media = *content_type;
    if (auto semi = media.find(';'); semi != std::string_view::npos) media = media.substr(0, semi);
    // Parameters are cut off before this, so "Application/JSON; charset=utf-8" compares as
    // "application/json".
    const std::string type = lower(trim(media));
    if (type == "application/json") return true;
    constexpr std::string_view family = "application/";
    constexpr std::string_view suffix = "+json";
    // The strict size test demands at least one character between the two parts:
    // "application/+json" has exactly 12 + 5 characters and is refused.
    return type.size() > family.size() + suffix.size() && type.starts_with(family) && type.ends_with(suffix);
}

Value query_object(std::string_view query) {
    json::Object pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        // Splitting comes before decoding, so an encoded `&` or `=` stays inside its key or value.
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        std::string key = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
        // Pairs are appended in query order and duplicates kept: "a=1&&b&a=2" yields a="1", b=""
        // and a="2". The object is therefore not sorted as put_member needs.
        pairs.emplace_back(std::move(key), Value(std::move(value)));
    }
    return Value(std::move(pairs));
}

Refusal body_refusal(const Error& error, std::string_view path) {
    std::string shown = path.empty() ? error.text() : std::string(path) + ": " + error.text();
    // Well-formed JSON with unfitting data answers 422; every other category answers 400.
    if (error.category == json::Category::data) return Refusal{422, std::string(body_data_prefix) + shown};
    return Refusal{400, std::string(body_syntax_prefix) + shown};
}

}  // namespace velvary::local_web
