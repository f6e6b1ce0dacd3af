/*
 * Turns log calls into single lines on standard output. init parses the filter text into one
 * process-wide Registry, which also holds the shared sink and one logger per target. log and
 * log_fields fetch the target's logger, drop the event if its level is too low, and otherwise hand
 * it the text from format_event. The registry's mutex guards filter, sink and map; the line itself
 * is written after that lock is released. Calling init first is optional, since the first logger
 * fetched sets up the defaults.
 */
#include "velvary/logging/logging.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include <unistd.h>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace velvary::logging {

namespace {

// Ignores case but wants the whole word: "WARN" reads as warn, while "warning" gives nullopt.
std::optional<spdlog::level::level_enum> read_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    for (const auto& [name, level] : names) {
        if (lower == name) return level;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// An empty value is quoted so that it shows as key="". A backslash also forces quotes, since only
// quoted values have theirs doubled and a bare one could be taken for an escape.
bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    return std::any_of(value.begin(), value.end(), [](char c) {
        return c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) <= 0x20;
    });
}

// A control character as its escape; false for any other.
bool append_control(std::string& out, char c) {
    switch (c) {
        case '\n': out += "\\n"; return true;
        case '\r': out += "\\r"; return true;
        case '\t': out += "\\t"; return true;
        default:
            // Without the cast, UTF-8 bytes would be negative where char is signed and would be
            // escaped as control characters.
            if (static_cast<unsigned char>(c) >= 0x20) return false;
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            return true;
    }
}

void append_quoted(std::string& out, std::string_view value) {
    out.push_back('"');
    for (char c : value) {
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (!append_control(out, c)) {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

struct LevelLook {
    std::string_view name;
    std::string_view colour;
};

// The table is indexed by spdlog's level number, trace 0 up to off 6, so its order must not
// change. critical, number 5, shares the look of err.
LevelLook level_look(spdlog::level::level_enum level) {
    static constexpr LevelLook looks[] = {
        {"TRACE", "\x1b[35m"}, {"DEBUG", "\x1b[34m"}, {"INFO", "\x1b[32m"}, {"WARN", "\x1b[33m"},
        {"ERROR", "\x1b[31m"}, {"ERROR", "\x1b[31m"}, {"OFF", ""},
    };
    const auto index = static_cast<std::size_t>(level);
    return index < std::size(looks) ? looks[index] : LevelLook{"OFF", ""};
}

constexpr std::string_view colour_reset = "\x1b[0m";

// Writes the level in capitals, as the log format has it, in its colour
// when the lines go to a terminal.
class UpperLevel final : public spdlog::custom_flag_formatter {
public:
    explicit UpperLevel(bool colour) : colour_(colour) {}

    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const LevelLook look = level_look(msg.level);
        const bool coloured = colour_ && !look.colour.empty();
        if (coloured) dest.append(look.colour.data(), look.colour.data() + look.colour.size());
        dest.append(look.name.data(), look.name.data() + look.name.size());
        if (coloured) dest.append(colour_reset.data(), colour_reset.data() + colour_reset.size());
    }
    // spdlog copies a pattern formatter by cloning its custom flags, so the copy has to carry the
    // colour choice along.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevel>(colour_); }

private:
    bool colour_;
};

// set_up takes no lock itself: its callers, logger and init, already hold the mutex, which is not
// recursive, so locking again would deadlock. The sink is made once and kept, so loggers already
// handed out go on writing to it.
struct Registry {
    std::mutex mutex;
    Filter filter;
    spdlog::sink_ptr sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    std::shared_ptr<spdlog::logger> logger(std::string_view target) {
        std::lock_guard lock(mutex);
        if (!sink) set_up({}, false);
        auto it = loggers.find(target);
        if (it != loggers.end()) return it->second;
        auto made = std::make_shared<spdlog::logger>(std::string(target), sink);
        made->set_level(filter.level_for(target));
        // trace is the lowest level, so each written line is flushed at once and does not sit in
        // the output buffer.
        made->flush_on(spdlog::level::trace);
        loggers.emplace(std::string(target), made);
        return made;
    }

    void set_up(Filter f, bool colour) {
        filter = std::move(f);
        if (!sink) sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
        // The flag has to be added before set_pattern, which looks up custom flags while it
        // compiles the pattern. The literal Z is true only because the formatter was built for
        // UTC.
        formatter->add_flag<UpperLevel>('*', colour).set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %* %n: %v");
        sink->set_formatter(std::move(formatter));
        // Loggers made before this call keep the level they were given, so a new filter has to be
        // applied to them here.
        for (auto& [target, logger] : loggers) logger->set_level(filter.level_for(target));
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
    std::size_t best = 0;
    bool found = false;
    spdlog::level::level_enum level = default_level;
    for (const auto& [name, directive_level] : targets) {
        // The "::" test keeps "velvary_daemon" from covering "velvary_daemonx". The size test
        // comes first so that both substr calls stay in range, and it asks for at least one
        // character after the "::".
        bool matches = target == name ||
                       (target.size() > name.size() + 2 && target.substr(0, name.size()) == name &&
                        target.substr(name.size(), 2) == "::");
        // With >= a later directive of the same length wins: "a=warn,a=debug" gives debug for "a".
        if (matches && (!found || name.size() >= best)) {
            found = true;
            best = name.size();
            level = directive_level;
        }
    }
    return level;
}

Filter parse_filter(std::string_view text) {
    Filter filter;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view directive = trim(text.substr(0, comma));
        // The last directive has no comma. npos + 1 would wrap to 0 and hand back the same text
        // for ever, so the rest is set to empty instead.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (directive.empty()) continue;
        auto eq = directive.find('=');
        if (eq == std::string_view::npos) {
            // A bare level sets the default, and the last readable one wins; an unknown word
            // leaves it as it was.
            if (auto level = read_level(directive)) filter.default_level = *level;
            continue;
        }
        std::string_view target = trim(directive.substr(0, eq));
        auto level = read_level(trim(directive.substr(eq + 1)));
        if (target.empty() || !level) continue;
        filter.targets.emplace_back(std::string(target), *level);
    }
    return filter;
}

std::string format_event(std::string_view message, std::span<const Field> fields) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        // Quotes and backslashes in the message stay as they are, so a line that was already
        // formatted comes out unchanged.
        if (!append_control(out, c)) out.push_back(c);
    }
    for (const auto& f : fields) {
        out.push_back(' ');
        out.append(f.key);
        out.push_back('=');
        if (needs_quotes(f.value)) {
            append_quoted(out, f.value);
        } else {
            out.append(f.value);
        }
    }
    return out;
}

bool colour_levels(bool output_is_terminal, bool no_color) { return output_is_terminal && !no_color; }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool colour_standard_output(bool no_color) { return colour_levels(is_terminal(STDOUT_FILENO), no_color); }

std::string level_name(spdlog::level::level_enum level, bool colour) {
    const LevelLook look = level_look(level);
    if (!colour || look.colour.empty()) return std::string(look.name);
    return fmt::format("{}{}{}", look.colour, look.name, colour_reset);
}

void init(std::optional<std::string_view> filter_text, bool colour) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.set_up(filter_text ? parse_filter(*filter_text) : Filter{}, colour);
}

void log(spdlog::level::level_enum level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) {
    auto logger = registry().logger(target);
    // Checked before format_event, so a dropped event costs no formatting of the line.
    if (!logger->should_log(level)) return;
    // The text goes in as an argument to "{}", so braces inside it are not read as format
    // placeholders.
    logger->log(level, "{}", format_event(message, std::span<const Field>(fields.begin(), fields.size())));
}

void log_fields(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                std::span<const Field> fields) {
    auto logger = registry().logger(target);
    if (!logger->should_log(level)) return;
    logger->log(level, "{}", format_event(message, fields));
}

}  // namespace velvary::logging
