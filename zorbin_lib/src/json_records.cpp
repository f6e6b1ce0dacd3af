#include "velvary/zorbin/json_records.hpp"

#include <limits>

namespace velvary::zorbin {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// "invalid type: integer `5`, expected ..." becomes "invalid type: integer,
// expected ...": the kind of what was found stays, its value goes.
json::Error without_found_value(json::Error e) {
    for (std::string_view head : {"invalid type: ", "invalid value: "}) {
        if (!e.message.starts_with(head)) continue;
        const std::size_t expected = e.message.find(", expected ", head.size());
        if (expected == std::string::npos) continue;
        std::string_view found(e.message.data() + head.size(), expected - head.size());
        const std::size_t cut = found.find_first_of("`\"");
        if (cut == std::string_view::npos) continue;
        std::string kind(found.substr(0, cut));
        while (!kind.empty() && kind.back() == ' ') kind.pop_back();
        e.message = std::string(head) + kind + e.message.substr(expected);
    }
    return e;
}

}  // namespace

namespace json_kind {

json::Result<Subject> SubjectText::read(const json::Value& node) {
    if (!node.is_string()) return std::unexpected(json::invalid_type(node, "a string"));
    return Subject::parse(node.as_string());
}

void SubjectText::write(std::string& out, const Subject& value) { json::write_escaped_json_string(out, value.fmt()); }

json::Result<std::int32_t> I32::read(const json::Value& node) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    if (node.kind() == json::Kind::unsigned_int) {
        if (node.as_u64() > static_cast<std::uint64_t>(hi)) return std::unexpected(json::invalid_value(node, "i32"));
        return static_cast<std::int32_t>(node.as_u64());
    }
    if (node.kind() == json::Kind::signed_int) {
        if (node.as_i64() < lo) return std::unexpected(json::invalid_value(node, "i32"));
        return static_cast<std::int32_t>(node.as_i64());
    }
    return std::unexpected(json::invalid_type(node, "i32"));
}

}  // namespace json_kind

json::Result<std::vector<FilterParam>> parse_filter_param_json(std::string_view text) {
    return read_library_json<std::vector<FilterParam>>(text);
}

json::Result<DecodedSecret> parse_decoded_secret_json(std::span<const std::uint8_t> bytes) {
    auto secret = read_library_json<DecodedSecret>(as_text(bytes));
    if (!secret) return std::unexpected(without_found_value(std::move(secret.error())));
    return secret;
}

json::Result<MigrationState> parse_progress_state_json(std::span<const std::uint8_t> bytes) {
    return read_library_json<MigrationState>(as_text(bytes));
}

json::Result<DiffJson> parse_diff_json(std::span<const std::uint8_t> bytes) {
    return read_library_json<DiffJson>(as_text(bytes));
}

}  // namespace velvary::zorbin
