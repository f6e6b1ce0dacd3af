#pragma once
// The installer's log lines go through a function its caller gives, so the
// installer needs no logging set-up of its own; the daemon writes them to
// its log with the target each line names.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::installer {

inline constexpr std::string_view installer_log_target = "velvary_installer";
inline constexpr std::string_view daemon_log_target = "velvary_daemon";

enum class LogLevel { info, warn };

struct LogField {
    std::string key;
    std::string value;
    friend bool operator==(const LogField&, const LogField&) = default;
};

struct LogLine {
    LogLevel level = LogLevel::info;
    std::string_view target;
    std::string_view message;
    std::vector<LogField> fields;
};

// Empty: the lines go nowhere.
using InstallerLog = std::function<void(const LogLine&)>;

inline void log_line(const InstallerLog& log, LogLevel level, std::string_view target, std::string_view message,
                     std::vector<LogField> fields = {}) {
    if (log) log(LogLine{level, target, message, std::move(fields)});
}

}  // namespace velvary::installer
