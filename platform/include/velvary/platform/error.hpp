#pragma once
// Errors of the platform layer: a kind, the operating-system code when there
// is one, and the text people see.

#include <expected>
#include <string>
#include <system_error>

namespace velvary::platform {

enum class ErrorKind { invalid_input, os };

struct Error {
    ErrorKind kind = ErrorKind::os;
    int os_code = 0;
    std::string message;

    // "invalid input: <message>" or "os error <code>: <message>".
    std::string describe() const;

    friend bool operator==(const Error&, const Error&) = default;
};

Error invalid_input(std::string message);
// The error of an errno value, with the system's text for it.
Error os_error(int code);
// As os_error, with what was being done in front: "<context>: <text>".
Error os_error(int code, std::string_view context);

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace velvary::platform
