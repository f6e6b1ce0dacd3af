#pragma once
// Log lines read "<UTC time, RFC 3339 with milliseconds> <LEVEL> <target>:
// <message> key=value ...". VELVARY_LOG sets the levels: "debug" for every
// target, or "velvary_daemon=debug,velvary_daemon::lobby_input=warn,info";
// a target's directive also covers its sub-targets ("<target>::...").
// On a terminal the level name is coloured, unless NO_COLOR asks for plain
// lines; a pipe or a file always gets plain lines.

#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/common.h>

namespace velvary::logging {

inline constexpr std::string_view daemon_target = "velvary_daemon";

struct Field {
    std::string_view key;
    std::string value;
};

// A field from anything fmt can format.
template <typename T>
Field field(std::string_view key, const T& value) {
    return Field{key, fmt::format("{}", value)};
}

struct Filter {
    spdlog::level::level_enum default_level = spdlog::level::info;
    // Target and level, as written; the longest matching target wins.
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    spdlog::level::level_enum level_for(std::string_view target) const;
};

// Reads a VELVARY_LOG value; directives that do not read are skipped.
Filter parse_filter(std::string_view text);

// "<message> key=value ...": values with white space, quotes, '=' or nothing
// at all are written in double quotes with backslash escapes. A line break,
// carriage return or other control character is written as its escape in
// the message and in a value alike, so one event is always one line.
std::string format_event(std::string_view message, std::span<const Field> fields);

// Whether the level names are coloured: only where a person reads the lines
// on a terminal, never into a pipe or a file (the launcher's daemon.log, a
// reader of the lines), and never when NO_COLOR is set.
bool colour_levels(bool output_is_terminal, bool no_color);

// Whether the descriptor is a terminal.
bool is_terminal(int fd);

// colour_levels for this process's standard output.
bool colour_standard_output(bool no_color);

// The level as a line shows it, "INFO" say, wrapped in its colour when asked.
std::string level_name(spdlog::level::level_enum level, bool colour);

// Sets up logging to standard output with the given filter text (from
// VELVARY_LOG; nothing means level info everywhere), the level names
// coloured when asked. Safe to call again.
void init(std::optional<std::string_view> filter_text, bool colour = false);

void log(spdlog::level::level_enum level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

// The same with fields gathered at run time.
void log_fields(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                std::span<const Field> fields);

inline void trace(std::string_view message, std::initializer_list<Field> fields = {}) {
    log(spdlog::level::trace, daemon_target, message, fields);
}
inline void debug(std::string_view message, std::initializer_list<Field> fields = {}) {
    log(spdlog::level::debug, daemon_target, message, fields);
}
inline void info(std::string_view message, std::initializer_list<Field> fields = {}) {
    log(spdlog::level::info, daemon_target, message, fields);
}
inline void warn(std::string_view message, std::initializer_list<Field> fields = {}) {
    log(spdlog::level::warn, daemon_target, message, fields);
}
inline void error(std::string_view message, std::initializer_list<Field> fields = {}) {
    log(spdlog::level::err, daemon_target, message, fields);
}

}  // namespace velvary::logging
