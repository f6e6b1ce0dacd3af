#pragma once
// The library's records that arrive as JSON (collection filter parameters,
// the decoded agent secret, the index migration's progress, a sync diff, the
// record of a value of an unknown datatype),
// declared once and read from a whole text by the shared record rules. Every
// failure carries " at line L column C".

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/record.hpp"
#include "velvary/protocol/text_reader.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::zorbin {

// One extra condition of a collection query, as its parameters give it.
struct FilterParam {
    std::string property;
    std::string value;
    std::optional<std::string> op;
    friend bool operator==(const FilterParam&, const FilterParam&) = default;
};

// An agent secret once its base64 text is decoded.
struct DecodedSecret {
    std::string private_key;
    Subject subject;
    std::optional<Subject> initial_drive;
};

// How far the index-key migration got.
struct MigrationState {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::vector<std::uint8_t> cursor;
    friend bool operator==(const MigrationState&, const MigrationState&) = default;
};

// What one side of a sync exchange asks of the other.
struct DiffJson {
    std::vector<std::string> pull;
    std::vector<std::string> push;
    std::vector<std::string> remove;
    std::map<std::string, std::string> remove_commits;
    std::map<std::string, std::map<std::string, std::int32_t>> pull_from;
    friend bool operator==(const DiffJson&, const DiffJson&) = default;
};

json::Result<std::vector<FilterParam>> parse_filter_param_json(std::string_view text);
// The failure never quotes a value of the secret: found scalars are named by their kind only.
json::Result<DecodedSecret> parse_decoded_secret_json(std::span<const std::uint8_t> bytes);
json::Result<MigrationState> parse_progress_state_json(std::span<const std::uint8_t> bytes);
json::Result<DiffJson> parse_diff_json(std::span<const std::uint8_t> bytes);

// The shared reading rules for one whole text: nesting 127 deep, values under
// unknown keys skipped without that limit, only whitespace after the value.
inline constexpr protocol::TextOptions library_text_options = protocol::skip_unknown_at_any_depth;

template <class T>
json::Result<T> read_library_json(std::string_view text) {
    return protocol::from_json_text<T>(text, json::ParseOptions{}, library_text_options);
}

namespace json_kind {
// A subject given as a JSON string; every text is one.
struct SubjectText {
    using type = Subject;
    static json::Result<type> read(const json::Value& node);
    static void write(std::string& out, const type& value);
};
struct I32 {
    using type = std::int32_t;
    static json::Result<type> read(const json::Value& node);
    static void write(std::string& out, type value) { protocol::write_i64(out, value); }
};
}  // namespace json_kind

}  // namespace velvary::zorbin

namespace velvary::protocol {

template <>
struct KindFor<zorbin::Subject> {
    using type = zorbin::json_kind::SubjectText;
};
template <>
struct KindFor<std::int32_t> {
    using type = zorbin::json_kind::I32;
};
namespace text_detail {
template <>
inline constexpr bool reads_as_scalar<zorbin::json_kind::SubjectText> = true;
template <>
inline constexpr bool reads_as_scalar<zorbin::json_kind::I32> = true;
}  // namespace text_detail

template <>
struct RecordOf<zorbin::FilterParam> {
    static constexpr std::string_view expecting = "struct FilterParam";
    static constexpr auto fields = std::tuple{
        field("property", &zorbin::FilterParam::property, Read::required),
        field("value", &zorbin::FilterParam::value, Read::required),
        field("operator", &zorbin::FilterParam::op, Read::nullable, Write::omit_absent),
    };
};
template <>
struct RecordOf<zorbin::DecodedSecret> {
    static constexpr std::string_view expecting = "struct DecodedSecret";
    static constexpr auto fields = std::tuple{
        field("privateKey", &zorbin::DecodedSecret::private_key, Read::required),
        field("subject", &zorbin::DecodedSecret::subject, Read::required),
        field("initial_drive", &zorbin::DecodedSecret::initial_drive, Read::nullable, Write::null_absent),
    };
};
template <>
struct RecordOf<zorbin::MigrationState> {
    static constexpr std::string_view expecting = "struct State";
    static constexpr auto fields = std::tuple{
        field("done", &zorbin::MigrationState::done, Read::required),
        field("total", &zorbin::MigrationState::total, Read::required),
        field("cursor", &zorbin::MigrationState::cursor, Read::required),
    };
};
template <>
struct RecordOf<zorbin::UnsupportedValue> {
    static constexpr std::string_view expecting = "struct UnsupportedValue";
    static constexpr auto fields = std::tuple{
        field("value", &zorbin::UnsupportedValue::value, Read::required),
        field("datatype", &zorbin::UnsupportedValue::datatype, Read::required),
    };
};
template <>
struct RecordOf<zorbin::DiffJson> {
    static constexpr std::string_view expecting = "struct DiffJson";
    static constexpr auto fields = std::tuple{
        field("pull", &zorbin::DiffJson::pull, Read::required),
        field("push", &zorbin::DiffJson::push, Read::required),
        field("remove", &zorbin::DiffJson::remove, Read::defaulted),
        field("removeCommits", &zorbin::DiffJson::remove_commits, Read::defaulted),
        field("pullFrom", &zorbin::DiffJson::pull_from, Read::defaulted),
    };
};

}  // namespace velvary::protocol
