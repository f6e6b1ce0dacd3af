#pragma once
// Errors with a kind, the operating-system code when there is one, and the
// text people see. The platform layer's own errors, and those the daemon's
// start-up ends with.

#include <expected>
#include <string>
#include <system_error>

namespace velvary::platform {

enum class ErrorKind { invalid_input, invalid_data, end_of_input, other, os };

struct Error {
    ErrorKind kind = ErrorKind::os;
    int os_code = 0;
    std::string message;

    // The kind and the message: "invalid input: <message>", "invalid data:
    // <message>", "end of input: <message>", "other error: <message>" or
    // "os error <code>: <message>".
    std::string describe() const;

    friend bool operator==(const Error&, const Error&) = default;
};

Error invalid_input(std::string message);
// Bytes that were read but do not hold what they should.
Error invalid_data(std::string message);
// Input that ended before what was waited for came.
Error end_of_input(std::string message);
Error other_error(std::string message);
// The error of an errno value, with the system's text for it.
Error os_error(int code);
// As os_error, with what was being done in front: "<context>: <text>".
Error os_error(int code, std::string_view context);

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace velvary::platform
