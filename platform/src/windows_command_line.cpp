#include "velvary/platform/windows_command_line.hpp"

namespace velvary::platform {

namespace {
constexpr std::string_view missing_executable = "Missing game executable";
constexpr std::string_view nul_in_argument = "NUL in launch argument";
}  // namespace

Result<void> check_launch_arguments(std::span<const std::string> args) {
    if (args.empty() || args.front().empty()) return std::unexpected(invalid_input(std::string(missing_executable)));
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos) return std::unexpected(invalid_input(std::string(nul_in_argument)));
    }
    return {};
}

Result<std::u16string> windows_command_line(std::span<const std::u16string> args) {
    if (args.empty() || args.front().empty()) return std::unexpected(invalid_input(std::string(missing_executable)));
    std::u16string line;
    bool first = true;
    for (const auto& arg : args) {
        if (!first) line.push_back(u' ');
        first = false;
        line.push_back(u'"');
        std::size_t backslashes = 0;
        for (char16_t unit : arg) {
            if (unit == u'\\') {
                ++backslashes;
            } else if (unit == u'\0') {
                return std::unexpected(invalid_input(std::string(nul_in_argument)));
            } else if (unit == u'"') {
                line.append(backslashes * 2 + 1, u'\\');
                line.push_back(u'"');
                backslashes = 0;
            } else {
                line.append(backslashes, u'\\');
                line.push_back(unit);
                backslashes = 0;
            }
        }
        line.append(backslashes * 2, u'\\');
        line.push_back(u'"');
    }
    return line;
}

}  // namespace velvary::platform
