/*
 * Builds ZorbinError values and turns them into text. The factory functions here pair a message
 * with a type and leave the subject empty, so a caller that wants a subject has to set it
 * afterwards. Streaming an error gives the message alone, while debug shows message, type and
 * subject.
 */
#include "velvary/zorbin/error.hpp"

#include "velvary/protocol/json.hpp"

namespace velvary::zorbin {

std::string_view error_type_name(ZorbinErrorType type) {
    switch (type) {
        case ZorbinErrorType::NotFoundError: return "NotFoundError";
        case ZorbinErrorType::UnauthorizedError: return "UnauthorizedError";
        case ZorbinErrorType::ParseError: return "ParseError";
        case ZorbinErrorType::OtherError: return "OtherError";
        case ZorbinErrorType::MethodNotAllowed: return "MethodNotAllowed";
    }
    return "OtherError";
}

ZorbinError ZorbinError::other_error(std::string message) {
    return ZorbinError{std::move(message), ZorbinErrorType::OtherError, std::nullopt};
}

ZorbinError ZorbinError::from_json_error(const json::Error& error) { return other_error(error.text()); }

ZorbinError ZorbinError::from_parse_bool_error() {
    return other_error("provided string was not `true` or `false`");
}

namespace {
// Escapes quotes and backslashes only; a newline or other control character goes through as it is.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}
}  // namespace

std::string ZorbinError::debug() const {
    std::string out = "ZorbinError { message: " + quoted(message) + ", error_type: ";
    out += error_type_name(error_type);
    out += ", subject: ";
    out += subject ? quoted(*subject) : std::string("None");
    out += " }";
    return out;
}

std::ostream& operator<<(std::ostream& out, const ZorbinError& error) { return out << error.message; }

ZorbinError not_found_error(std::string_view text) {
    return ZorbinError{"Resource not found. " + std::string(text), ZorbinErrorType::NotFoundError, std::nullopt};
}

ZorbinError unauthorized_error(std::string_view text) {
    return ZorbinError{"Unauthorized. " + std::string(text), ZorbinErrorType::UnauthorizedError, std::nullopt};
}

// Returns an error that is already unauthorized unchanged, so wrapping twice does not repeat the
// prefix. Any other type is replaced, while the subject is kept.
ZorbinError as_unauthorized_error(ZorbinError error) {
    if (error.error_type == ZorbinErrorType::UnauthorizedError) return error;
    error.message = "Unauthorized. " + error.message;
    error.error_type = ZorbinErrorType::UnauthorizedError;
    return error;
}

ZorbinError json_qv_parse_error(std::string_view message, std::optional<std::string_view> subject,
                                std::optional<std::string_view> property) {
    std::string text = "Error parsing JSON-QV ";
    if (property) {
        text += "with property ";
        text += *property;
        text += ' ';
    }
    if (subject) {
        text += "of subject ";
        text += *subject;
        text += ' ';
    }
    // Each piece so far ends in a space, which is dropped here before the full stop. With property
    // p and no subject the text becomes "Error parsing JSON-QV with property p. " followed by the
    // message.
    text.pop_back();
    text += ". ";
    text += message;
    return ZorbinError{std::move(text), ZorbinErrorType::ParseError, std::nullopt};
}

}  // namespace velvary::zorbin
