#include "velvary/logging/logging.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velvary::logging {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

TEST(Logging, FilterPicksTheLongestMatchingTarget) {
    struct Case {
        std::string filter;
        std::string target;
        level_enum level;
    };
    const std::vector<Case> cases = {
        {"", "velvary_daemon", lv::info},
        {"debug", "velvary_daemon", lv::debug},
        {"WARN", "anything", lv::warn},
        {"velvary_daemon=trace", "velvary_daemon", lv::trace},
        {"velvary_daemon=trace", "velvary_daemon::lobby_input", lv::trace},
        {"velvary_daemon=trace", "velvary_daemonx", lv::info},
        {"velvary_daemon=trace", "other", lv::info},
        {"velvary_daemon=debug,velvary_daemon::nowplaying=error", "velvary_daemon::nowplaying::platform", lv::err},
        {"velvary_daemon::nowplaying=error,velvary_daemon=debug", "velvary_daemon::nowplaying", lv::err},
        {"velvary_daemon::nowplaying=error,velvary_daemon=debug", "velvary_daemon::lobby_input", lv::debug},
        {"warn, velvary_daemon = debug ", "velvary_daemon", lv::debug},
        {"velvary_daemon=off,error", "velvary_daemon", lv::off},
        {"velvary_daemon=loud,=debug,chatty,error", "velvary_daemon", lv::err},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_filter(c.filter).level_for(c.target), c.level) << c.filter << " / " << c.target;
    }
}

TEST(Logging, EventsWriteFieldsAsKeyValue) {
    struct Case {
        std::vector<Field> fields;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, "game connected"},
        {{{"game", "quiz"}, {"launched", "true"}}, "game connected game=quiz launched=true"},
        {{{"error", "connection reset by peer"}}, "game connected error=\"connection reset by peer\""},
        {{{"text", "a\"b\\c\nd"}}, "game connected text=\"a\\\"b\\\\c\\nd\""},
        {{{"empty", ""}, {"eq", "a=b"}}, "game connected empty=\"\" eq=\"a=b\""},
        {{field("status", 3)}, "game connected status=3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_event("game connected", c.fields), c.line);
    }
}

}  // namespace
}  // namespace velvary::logging
