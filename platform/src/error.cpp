#include "velvary/platform/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace velvary::platform {

std::string Error::describe() const {
    if (kind == ErrorKind::invalid_input) {
        return fmt::format("invalid input: {}", message);
    }
    return fmt::format("os error {}: {}", os_code, message);
}

Error invalid_input(std::string message) {
    return Error{ErrorKind::invalid_input, 0, std::move(message)};
}

Error os_error(int code) {
    return Error{ErrorKind::os, code, std::generic_category().message(code)};
}

Error os_error(int code, std::string_view context) {
    return Error{ErrorKind::os, code, fmt::format("{}: {}", context, std::generic_category().message(code))};
}

}  // namespace velvary::platform
