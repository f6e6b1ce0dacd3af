#pragma once
// The one error record of the linked-data library. Every fallible operation
// returns its result or one ZorbinError; the message is the whole text people see.

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velvary::json {
struct Error;
}

namespace velvary::zorbin {

enum class ZorbinErrorType { NotFoundError, UnauthorizedError, ParseError, OtherError, MethodNotAllowed };

std::string_view error_type_name(ZorbinErrorType type);

struct ZorbinError {
    std::string message;
    ZorbinErrorType error_type = ZorbinErrorType::OtherError;
    std::optional<std::string> subject;

    static ZorbinError other_error(std::string message);
    static ZorbinError from_json_error(const json::Error& error);
    // A failed parse of `true`/`false`.
    static ZorbinError from_parse_bool_error();

    // The plain text form: the message and nothing else.
    const std::string& fmt() const { return message; }
    // `ZorbinError { message: "...", error_type: OtherError, subject: None }`
    std::string debug() const;

    friend bool operator==(const ZorbinError&, const ZorbinError&) = default;
};

std::ostream& operator<<(std::ostream& out, const ZorbinError& error);

template <typename T>
using Result = std::expected<T, ZorbinError>;

// The failed-result shorthand: an OtherError carrying the text, ready to return.
inline std::unexpected<ZorbinError> fail(std::string message) {
    return std::unexpected(ZorbinError::other_error(std::move(message)));
}

ZorbinError not_found_error(std::string_view text);
ZorbinError unauthorized_error(std::string_view text);
// Marks any failure as an authorisation failure, keeping its subject; an
// UnauthorizedError is returned as it is, so the prefix never doubles.
ZorbinError as_unauthorized_error(ZorbinError error);
ZorbinError json_qv_parse_error(std::string_view message, std::optional<std::string_view> subject,
                                std::optional<std::string_view> property);

}  // namespace velvary::zorbin
