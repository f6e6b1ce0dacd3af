/*
 * Builds error values and their text: error leaves line and column at zero, error_at sets them,
 * and text adds them only when a position is present.
 */
#include "velvary/protocol/json.hpp"

#include <fmt/format.h>

namespace velvary::json {

std::string Error::text() const {
    if (!has_position()) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

Error error(std::string message) { return Error{std::move(message), 0, 0, Category::data}; }

Error error_at(std::string message, std::size_t line, std::size_t column, Category category) {
    return Error{std::move(message), line, column, category};
}

}  // namespace velvary::json
