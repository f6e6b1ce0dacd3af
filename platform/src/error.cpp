#include "velvary/platform/error.hpp"

#include <fmt/format.h>

namespace velvary::platform {

std::string Error::describe() const {
    switch (kind) {
        case ErrorKind::invalid_input:
            return fmt::format("invalid input: {}", message);
        case ErrorKind::invalid_data:
            return fmt::format("invalid data: {}", message);
        case ErrorKind::end_of_input:
            return fmt::format("end of input: {}", message);
        case ErrorKind::other:
            return fmt::format("other error: {}", message);
        case ErrorKind::os:
            break;
    }
    return fmt::format("os error {}: {}", os_code, message);
}

Error invalid_input(std::string message) { return Error{ErrorKind::invalid_input, 0, std::move(message)}; }

Error invalid_data(std::string message) { return Error{ErrorKind::invalid_data, 0, std::move(message)}; }

Error end_of_input(std::string message) { return Error{ErrorKind::end_of_input, 0, std::move(message)}; }

Error other_error(std::string message) { return Error{ErrorKind::other, 0, std::move(message)}; }

Error os_error(int code) { return Error{ErrorKind::os, code, std::generic_category().message(code)}; }

Error os_error(int code, std::string_view context) {
    return Error{ErrorKind::os, code, fmt::format("{}: {}", context, std::generic_category().message(code))};
}

}  // namespace velvary::platform
