/*
 * Converts a setting value, which is a bool, a signed 64-bit integer or a string, to plain text
 * and to and from JSON.
 */
#include "velvary/protocol/records/settings.hpp"

#include <limits>

namespace velvary::protocol {

std::string to_text(const SettingValue& value) {
    std::string out;
    // The case numbers follow the order of the variant's alternatives, so reordering those means
    // changing this switch and the one in write.
    switch (value.index()) {
        case 0:
            out = std::get<bool>(value) ? "true" : "false";
            break;
        case 1:
            write_i64(out, std::get<std::int64_t>(value));
            break;
        default:
            // The string is copied without quotes, so the text "true" and the boolean true give
            // the same result.
            out = std::get<std::string>(value);
            break;
    }
    return out;
}

namespace kind {

Result<SettingValue> SettingValueKind::read(const Value& node) {
    switch (node.kind()) {
        case json::Kind::boolean:
            return SettingValue{node.as_bool()};
        case json::Kind::unsigned_int:
            // 9223372036854775807 still fits the signed type; one more leaves the switch and ends
            // in the error below, as null and fractional nodes do.
            if (node.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return SettingValue{static_cast<std::int64_t>(node.as_u64())};
            break;
        case json::Kind::signed_int:
            return SettingValue{node.as_i64()};
        case json::Kind::string:
            return SettingValue{node.as_string()};
        default:
            break;
    }
    return std::unexpected(json::error("data did not match any variant of untagged enum SettingValue"));
}

void SettingValueKind::write(std::string& out, const SettingValue& value) {
    switch (value.index()) {
        case 0:
            Bool::write(out, std::get<bool>(value));
            break;
        case 1:
            write_i64(out, std::get<std::int64_t>(value));
            break;
        default:
            // Unlike to_text, strings are escaped here because the output must be JSON.
            json::write_escaped_json_string(out, std::get<std::string>(value));
            break;
    }
}

}  // namespace kind

}  // namespace velvary::protocol
