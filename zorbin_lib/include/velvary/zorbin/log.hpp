#pragma once
// The library's log events: "<message> key=value ..." under a target such as
// "zorbin_lib::parse". The host program decides where they go; by default they
// reach spdlog's default logger with the target in front.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/common.h>

namespace velvary::zorbin {

struct LogField {
    LogField(std::string_view key, std::string value, bool always_quoted = false)
        : key(key), value(std::move(value)), always_quoted(always_quoted) {}

    std::string_view key;
    std::string value;
    // Written in double quotes with `"` and `\` escaped even when the text
    // needs no quotes, so that a path reads back the same whatever it holds.
    bool always_quoted;
};

inline LogField quoted_field(std::string_view key, std::string value) { return {key, std::move(value), true}; }

using LogSink = std::function<void(spdlog::level::level_enum level, std::string_view target, std::string_view line)>;

// Replaces the sink; an empty function restores the default. Returns the old sink.
LogSink set_log_sink(LogSink sink);

void log_event(spdlog::level::level_enum level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace velvary::zorbin
