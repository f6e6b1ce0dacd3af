#pragma once
// The entry points of the web side's record codecs: one value read from JSON
// text, a whole text, a parsed value, and the two HTTP readers that answer
// for the server before any handler runs (request body and query string).
// All are pure: text or a value in, a record or an error out.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/web_state.hpp"
#include "velvary/protocol/text_reader.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velvary::local_web {

using json::Error;
using json::Result;
using json::Value;

// The server's plain-text answer to a request whose input did not read.
struct Refusal {
    unsigned status = 0;
    std::string text;

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

template <class T>
using Answer = std::expected<T, Refusal>;

inline constexpr std::string_view content_type_refusal = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view body_syntax_prefix = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view body_data_prefix = "Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view query_prefix = "Failed to deserialize query string: ";

// `application/json` or any `application/<name>+json`, parameters allowed,
// case ignored; no header at all is not JSON.
bool is_json_content_type(std::optional<std::string_view> content_type);

// The query's `key=value` pairs in order, percent-decoded with `+` as a
// space, as an object of texts (a repeated key stays repeated).
Value query_object(std::string_view query);

// The 400 or 422 answer for a body that did not read.
Refusal body_refusal(const Error& error, std::string_view path);

// The web formats read text as the daemon's text mode does, except that
// records declaring it refuse unknown keys and the value of a skipped key is
// walked without the nesting limit.
inline constexpr protocol::TextOptions text_options{
    .refuse_unknown = true, .skipped = json::Nesting::unbounded, .exact_whole_numbers = true};

// One value from the scanner (leading whitespace skipped); on success the
// scanner stands just after it.
template <class T>
Result<T> read_json(json::Scanner& scanner) {
    protocol::TextSource source(scanner, text_options);
    return protocol::read_text<T>(source);
}

// A whole text: one value, then only whitespace ("trailing characters" otherwise).
template <class T>
Result<T> read_json_text(std::string_view text) {
    return protocol::from_json_text<T>(text, {}, text_options);
}

inline constexpr protocol::ReadOptions from_value_options{
    .sorted_keys = true, .long_array_fewer = true, .whole_floats_plain = true, .exact_whole_numbers = true};

// A parsed document: keys taken in ascending order, the later of repeated
// keys winning, errors without position, whole floats described as the
// daemon's parsed reads describe them; an array longer than its record is
// "invalid length N, expected fewer elements in array".
template <class T>
Result<T> from_json_value(Value value) {
    return protocol::read<T>(value, from_value_options);
}

// A route's body: a JSON content type (415 otherwise), then one value read
// from the first byte; what follows it is not looked at. Malformed JSON is
// 400, JSON that does not fit the record 422, each text naming the path of
// the failing value.
template <class T>
Answer<T> read_body(std::optional<std::string_view> content_type, std::string_view body) {
    if (!is_json_content_type(content_type)) return std::unexpected(Refusal{415, std::string(content_type_refusal)});
    json::Scanner scanner(body);
    protocol::TextOptions options = text_options;
    options.track_path = true;
    protocol::TextSource source(scanner, options);
    auto value = protocol::read_text<T>(source);
    if (!value) return std::unexpected(body_refusal(value.error(), source.failed_path()));
    return std::move(*value);
}

// A record from the URL's query string, every value a text; 400 when it does not read.
template <class T>
Answer<T> read_query(std::string_view query) {
    auto value = protocol::read<T>(query_object(query));
    if (!value) return std::unexpected(Refusal{400, std::string(query_prefix) + value.error().text()});
    return std::move(*value);
}

}  // namespace velvary::local_web
