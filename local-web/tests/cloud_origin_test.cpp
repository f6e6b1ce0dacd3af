// Which origin the room talks to: VELVARY_OFFLINE, VELVARY_CLOUD_URL and the
// built-in origin, and the check that lets only a bare https origin through.

#include "velvary/local_web/server/cloud_origin.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velvary::local_web {
namespace {

// Follows a cloud origin from the environment to a session: settings are read from a map of
// variables, configured_cloud_base turns them into a base URL or nothing, and cloud_base_url
// yields a CloudSession. check_cloud_origin is also tested by itself, and the table of
// environments shows what its results lead to: an accepted origin is used, a refused one is
// dropped with a warning and an unparsable one is dropped silently. Logged collects log lines as
// text so that the warning can be compared word for word.
struct Logged {
    std::vector<std::string> lines;
    // The returned function holds this, so the Logged must outlive it and stay where it is. The
    // structured fields are dropped; level, target and message make up the line.
    WebLogger logger() {
        return [this](spdlog::level::level_enum level, std::string_view target, std::string_view message,
                      const std::vector<LogField>&) {
            lines.push_back(fmt::format("{} {} {}", spdlog::level::to_string_view(level), target, message));
        };
    }
};

// The settings as the daemon reads them from its environment at start-up.
WebSettings settings_of(const std::map<std::string, std::string>& vars) {
    return read_web_settings(platform::Environment({vars.begin(), vars.end()}));
}

TEST(CloudOrigin, OnlyABareHttpsOriginIsAccepted) {
    struct Case {
        std::string origin;
        OriginCheck expected;
    };
    const std::vector<Case> cases = {
        {"https://cloud.velvary.example", OriginCheck::accepted},
        {"https://cloud.velvary.example/", OriginCheck::accepted},
        {"https://127.0.0.1:8443", OriginCheck::accepted},
        {"https://cloud.velvary.example//", OriginCheck::refused},
        {"https://cloud.velvary.example/api", OriginCheck::refused},
        {"http://cloud.velvary.example", OriginCheck::refused},
        {"https://cloud.velvary.example/?a=1", OriginCheck::refused},
        {"https://cloud.velvary.example/?", OriginCheck::refused},
        {"https://cloud.velvary.example/#x", OriginCheck::refused},
        {"https://user@cloud.velvary.example", OriginCheck::refused},
        {"https://:secret@cloud.velvary.example", OriginCheck::refused},
        {"wss://cloud.velvary.example", OriginCheck::refused},
        {"not a url", OriginCheck::unparsable},
        {"", OriginCheck::unparsable},
        {"https://", OriginCheck::unparsable},
    };
    for (const auto& c : cases) EXPECT_EQ(check_cloud_origin(c.origin), c.expected) << c.origin;
}

TEST(CloudOrigin, BaseUrlFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> base;
        bool warned;
    };
    // Of the values tried for VELVARY_OFFLINE, "1" alone turns the cloud off, and does so even
    // when a URL is set; "true" and "01" leave it on. A refused or unparsable URL gives no base at
    // all instead of falling back to the built-in origin.
    const std::vector<Case> cases = {
        {{}, "https://cloud.velvary.example", false},
        {{{"VELVARY_CLOUD_URL", "https://127.0.0.1:9443/"}}, "https://127.0.0.1:9443", false},
        {{{"VELVARY_CLOUD_URL", "https://127.0.0.1:9443"}}, "https://127.0.0.1:9443", false},
        // The text as configured, not as the parser writes it.
        {{{"VELVARY_CLOUD_URL", "https://Cloud.Example:443/"}}, "https://Cloud.Example:443", false},
        {{{"VELVARY_OFFLINE", "1"}, {"VELVARY_CLOUD_URL", "https://127.0.0.1:9443"}}, std::nullopt, false},
        {{{"VELVARY_OFFLINE", "true"}, {"VELVARY_CLOUD_URL", "https://127.0.0.1:9443"}}, "https://127.0.0.1:9443", false},
        {{{"VELVARY_OFFLINE", "yes"}}, "https://cloud.velvary.example", false},
        {{{"VELVARY_OFFLINE", "0"}}, "https://cloud.velvary.example", false},
        {{{"VELVARY_OFFLINE", "01"}}, "https://cloud.velvary.example", false},
        {{{"VELVARY_CLOUD_URL", "http://127.0.0.1:9443"}}, std::nullopt, true},
        {{{"VELVARY_CLOUD_URL", "https://127.0.0.1:9443//"}}, std::nullopt, true},
        {{{"VELVARY_CLOUD_URL", "https://127.0.0.1:9443/api"}}, std::nullopt, true},
        {{{"VELVARY_CLOUD_URL", "https://127.0.0.1:9443/?q"}}, std::nullopt, true},
        {{{"VELVARY_CLOUD_URL", "https://127.0.0.1:9443/#f"}}, std::nullopt, true},
        {{{"VELVARY_CLOUD_URL", "https://me@127.0.0.1:9443/"}}, std::nullopt, true},
        {{{"VELVARY_CLOUD_URL", "cloud please"}}, std::nullopt, false},
        // Not valid UTF-8: counts as unset, so the built-in origin.
        {{{"VELVARY_CLOUD_URL", "https://\xff.example"}}, "https://cloud.velvary.example", false},
    };
    for (const auto& c : cases) {
        Logged logged;
        auto base = configured_cloud_base(settings_of(c.env), logged.logger());
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(base, c.base) << shown;
        if (c.warned) {
            // Comparing the whole list also catches a warning logged twice.
            EXPECT_EQ(logged.lines, std::vector<std::string>{
                                        "warning velvary_local_web::cloud Cloud profile sync requires an HTTPS origin"})
                << shown;
        } else {
            EXPECT_TRUE(logged.lines.empty()) << shown;
        }
    }
}

TEST(CloudOrigin, TheSessionStartsEmpty) {
    auto session = cloud_base_url(settings_of({{"VELVARY_CLOUD_URL", "https://127.0.0.1:9443/"}}));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->base_url(), "https://127.0.0.1:9443");
    // The slash at the end of the configured URL is gone from the base, so a path that starts with
    // one joins without doubling it.
    EXPECT_EQ(session->url("/v1/lobbies/poll"), "https://127.0.0.1:9443/v1/lobbies/poll");
    EXPECT_EQ(current_cloud_session(*session), std::nullopt);
    EXPECT_EQ(json::to_string(session->player_links()), "{}");
    EXPECT_TRUE(session->seats().empty());
    // Copies share the slots.
    CloudSession copy = *session;
    copy.set_token("t");
    EXPECT_EQ(current_cloud_session(*session), "t");
    EXPECT_FALSE(cloud_base_url(settings_of({{"VELVARY_OFFLINE", "1"}})));
}

TEST(CloudOrigin, PairingLinksListOnlyCurrentSeatsYoungerThan240Seconds) {
    CloudSession session("https://127.0.0.1:9443", CloudHttp());
    const CloudSeat a{0, "a", 1};
    const CloudSeat b{1, "b", 2};
    session.set_seats({a, b});
    // One instant serves for the stamps and the query, so the ages are exact however slowly the
    // test runs.
    const auto now = std::chrono::steady_clock::now();
    session.with_link_cache([&](auto& cache) {
        // At 239,999 ms the first link is one millisecond under the limit and is listed; at
        // exactly 240 s the second is out. The third is brand new, but it was made for revision 1
        // of a seat that is now at revision 2.
        cache["a"] = CachedPairingLink{a, "link-a", now - std::chrono::milliseconds(239'999)};
        cache["b"] = CachedPairingLink{b, "link-b", now - std::chrono::seconds(240)};
        cache["c"] = CachedPairingLink{CloudSeat{1, "b", 1}, "link-old-revision", now};
        return 0;
    });
    EXPECT_EQ(session.pairing_links(now), (std::map<std::string, std::string>{{"a", "link-a"}}));
}

}  // namespace
}  // namespace velvary::local_web
