/*
 * Turns an event and its key=value fields into one line of text and hands it to a replaceable
 * sink, or to spdlog's default logger when no sink is set. The sink and its mutex are
 * function-local statics, so each is ready at first use whatever the order of static
 * initialisation. Setting and reading the sink both happen under that mutex.
 */
#include "velvary/zorbin/log.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace velvary::zorbin {

namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

LogSink& current_sink() {
    static LogSink sink;
    return sink;
}

bool needs_quotes(std::string_view text) {
    if (text.empty()) return true;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '=') return true;
    }
    return false;
}

std::string format_line(std::string_view message, std::initializer_list<LogField> fields) {
    std::string out(message);
    for (const auto& f : fields) {
        out.push_back(' ');
        out.append(f.key);
        out.push_back('=');
        // A plain value stays bare, as in id=7, while a value with a space becomes id="a b".
        if (!f.always_quoted && !needs_quotes(f.value)) {
            out.append(f.value);
            continue;
        }
        out.push_back('"');
        // Either line-break byte, written raw, would end the log line inside the value.
        for (char c : f.value) {
            if (c == '\n') {
                out.append("\\n");
            } else if (c == '\r') {
                out.append("\\r");
            } else {
                if (c == '"' || c == '\\') out.push_back('\\');
                out.push_back(c);
            }
        }
        out.push_back('"');
    }
    return out;
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(current_sink(), std::move(sink));
}

void log_event(spdlog::level::level_enum level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
    // The sink is copied so that it runs after the lock is released; a sink that logs or replaces
    // the sink itself would otherwise block on the non-recursive mutex.
    LogSink sink;
    {
        std::lock_guard lock(sink_mutex());
        sink = current_sink();
    }
    if (sink) {
        sink(level, target, format_line(message, fields));
        return;
    }
    auto logger = spdlog::default_logger_raw();
    if (!logger->should_log(level)) return;
    logger->log(level, "{}: {}", target, format_line(message, fields));
}

}  // namespace velvary::zorbin
