// The local room: codes, joins with their rate limit and eviction, cancels,
// profile sessions and the main-player and remember routes, on clocks the
// test sets.

#include "velvary/local_web/join_code.hpp"
#include "run_now.hpp"
#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/main_player.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace velvary::local_web {
namespace {

using Clock = std::chrono::steady_clock;

struct Room {
    std::filesystem::path dir;
    AppStateHandle state;
    Router router;
    Clock::time_point steady = Clock::time_point{} + std::chrono::hours(1);
    std::int64_t unix = 1'000'000;

    Room() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-room-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new("127.0.0.1:1", "http://192.168.1.20:7913");
        initial.room_code = "ABC234";
        initial.attempt_window_start = steady;
        initial.memory = load_player_memory(dir / "players.json").value();
        for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) initial.profiles[id] = Profile{id, id, "#123456", std::nullopt, ""};
        state = std::make_shared<SharedAppState>(std::move(initial));
        RouteOptions options;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        options.room_clock.steady = [this] { return steady; };
        options.room_clock.unix_seconds = [this] { return unix; };
        router = local_web_router(state, options);
    }
    ~Room() {
        ::chmod(dir.c_str(), 0700);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    WebResponse post(std::string target, std::string body) const {
        WebRequest request;
        request.method = "POST";
        request.target = std::move(target);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        return handle_now(router, request);
    }
    unsigned join(std::string_view code, std::string_view profile, std::string_view extra = "") const {
        return post("/api/local-room/join",
                    fmt::format(R"({{"code":"{}","profile":"{}"{}}})", code, profile, extra)).status;
    }
    std::optional<PendingJoin> pending(const std::string& profile) const {
        return state->with([&](AppState& s) -> std::optional<PendingJoin> {
            auto at = s.pending_joins.find(profile);
            if (at == s.pending_joins.end()) return std::nullopt;
            return at->second;
        });
    }
    std::string memory_file() const {
        std::ifstream in(dir / "players.json");
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST(LocalRoom, RoomCodesUseTheAlphabetOnly) {
    for (int i = 0; i < 200; ++i) {
        const std::string code = generate_room_code();
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_not_of(join_code_alphabet), std::string::npos) << code;
    }
}

TEST(LocalRoom, CodeIsTrimmedAndUpperCased) {
    struct Case {
        std::string_view typed;
        std::string_view normal;
    } cases[] = {
        {"abc234", "ABC234"},
        {"  aBc234\t\n", "ABC234"},
        {"\u00a0abc234\u3000", "ABC234"},    // no-break and ideographic spaces
        {"\u017f", "S"},                     // long s has an ASCII upper case
        {"ab\u00dfcd", "ABSSCD"},            // sharp s: full mapping, two letters
        {"\ufb03x", "FFIX"},                 // a ligature's three
        {"\u0131", "I"},                     // dotless i, whatever the locale
        {"i", "I"},                           // and dotted i never a dotted capital
        {"\u00e9", "\u00c9"},                // upper-cased, yet never a code character
        {"\u0390", "\u0399\u0308\u0301"},    // one letter to three code points
        {"ab c", "AB C"},                    // inner space stays
        {"\xff" "a", "\xff" "A"},            // a broken byte is kept as it is
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_room_code(c.typed), c.normal) << c.typed;
}

TEST(LocalRoom, JoinWithGoodAndBadCodes) {
    Room r;
    EXPECT_EQ(r.join("abc235", "p1"), 404u);
    EXPECT_EQ(r.join("ABC2345", "p1"), 404u);
    EXPECT_FALSE(r.pending("p1"));
    EXPECT_EQ(r.join(" abc234 ", "p1"), 204u);
    auto entry = r.pending("p1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->expires, 1'000'300u);
    EXPECT_EQ(entry->id.size(), 36u);
    EXPECT_EQ(entry->id[14], '4');
    // Unknown profile, and a profile already playing.
    EXPECT_EQ(r.join("ABC234", "nobody"), 404u);
    r.state->with([](AppState& s) { s.bindings["p2"] = json::Uuid{}; });
    EXPECT_EQ(r.join("ABC234", "p2"), 409u);
    EXPECT_FALSE(r.pending("p2"));
    // Joining again keeps the entry.
    r.unix += 100;
    EXPECT_EQ(r.join("ABC234", "p1"), 204u);
    EXPECT_EQ(r.pending("p1"), entry);
    // The code's upper case is Unicode's full one.
    r.state->with([](AppState& s) { s.room_code = "ABSSCD"; });
    EXPECT_EQ(r.join("ABSCD", "p1"), 404u);
    EXPECT_EQ(r.join("ab\u00dfcd", "p1"), 204u);
    // With a cloud bridge the room takes no joins.
    r.state->with([](AppState& s) { s.cloud_bridge = true; });
    EXPECT_EQ(r.join("ABC234", "p3"), 404u);
    // Bodies that do not read never get to the room.
    EXPECT_EQ(r.post("/api/local-room/join", R"({"code":"ABC234"})").status, 422u);
    EXPECT_EQ(r.post("/api/local-room/join", "{").status, 400u);
}

TEST(LocalRoom, TwentyAttemptsAMinute) {
    Room r;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.join(i % 2 ? "ABC234" : "WRONG1", "p1"), i % 2 ? 204u : 404u) << i;
    // The 21st, even with the right code.
    EXPECT_EQ(r.join("ABC234", "p1"), 429u);
    r.steady += std::chrono::seconds(59);
    EXPECT_EQ(r.join("ABC234", "p1"), 429u);
    // A minute after the window opened a new one starts, counted as one.
    r.steady += std::chrono::seconds(1);
    EXPECT_EQ(r.join("ABC234", "p1"), 204u);
    r.state->with([](AppState& s) { EXPECT_EQ(s.attempts, 1u); });
    for (int i = 0; i < 19; ++i) EXPECT_EQ(r.join("ABC234", "p1"), 204u);
    EXPECT_EQ(r.join("ABC234", "p1"), 429u);
}

TEST(LocalRoom, FifthProfilePushesOutTheOldest) {
    Room r;
    for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) EXPECT_EQ(r.join("ABC234", id), 204u);
    EXPECT_FALSE(r.pending("p1"));
    for (const char* id : {"p2", "p3", "p4", "p5"}) EXPECT_TRUE(r.pending(id)) << id;
    // The pushed-out profile keeps its number; coming back it gets a new one.
    r.state->with([](AppState& s) { EXPECT_EQ(s.join_order.at("p1"), 0u); });
    // A waiting profile joining again pushes nobody out.
    EXPECT_EQ(r.join("ABC234", "p3"), 204u);
    for (const char* id : {"p2", "p3", "p4", "p5"}) EXPECT_TRUE(r.pending(id)) << id;
    // Expired entries are purged first, so nobody live is pushed out.
    r.state->with([&](AppState& s) { s.pending_joins["p2"].expires = static_cast<std::uint64_t>(r.unix); });
    EXPECT_EQ(r.join("ABC234", "p1"), 204u);
    EXPECT_FALSE(r.pending("p2"));
    for (const char* id : {"p1", "p3", "p4", "p5"}) EXPECT_TRUE(r.pending(id)) << id;
    r.state->with([](AppState& s) { EXPECT_EQ(s.join_order.at("p1"), 5u); });
}

TEST(LocalRoom, CancelTakesTheEntryAway) {
    Room r;
    ASSERT_EQ(r.join("ABC234", "p1"), 204u);
    EXPECT_EQ(r.post("/api/local-room/cancel/p1", "").status, 204u);
    EXPECT_FALSE(r.pending("p1"));
    EXPECT_EQ(r.post("/api/local-room/cancel/p1", "").status, 204u);
    r.state->with([](AppState& s) { EXPECT_TRUE(s.join_order.contains("p1")); });
}

TEST(LocalRoom, ProfileSessions) {
    Room r;
    ASSERT_EQ(r.join("ABC234", "p1"), 204u);
    const auto five_minutes = r.pending("p1");
    r.state->with([&](AppState& s) {
        issue_profile_session(s, "p1", 1'000'000);
        EXPECT_FALSE(s.join_order.contains("p1"));
        EXPECT_EQ(s.pending_joins.at("p1").expires, 1'086'400u);
        EXPECT_NE(s.pending_joins.at("p1").id, five_minutes->id);
        EXPECT_TRUE(profile_session_valid(s, "p1", 1'086'399));
        EXPECT_FALSE(profile_session_valid(s, "p1", 1'086'400));
        EXPECT_FALSE(profile_session_valid(s, "p2", 0));
    });
    // A session outlives a later join of the same profile.
    EXPECT_EQ(r.join("ABC234", "p1"), 204u);
    EXPECT_EQ(r.pending("p1")->expires, 1'086'400u);
    // A clock before 1970 counts as 0.
    r.unix = -50;
    EXPECT_EQ(r.join("ABC234", "p2"), 204u);
    EXPECT_EQ(r.pending("p2")->expires, 300u);
}

TEST(LocalRoom, MainPlayerAndRemember) {
    Room r;
    // Neither bound nor in session: 403, even for an unknown profile.
    const std::string untouched = r.memory_file();
    EXPECT_EQ(r.post("/api/profiles/p1/main-player", R"({"enabled":true})").status, 403u);
    EXPECT_EQ(r.post("/api/profiles/ghost/remember", R"({"remember":true})").status, 403u);
    EXPECT_EQ(r.memory_file(), untouched);

    // Bound, no session: main player on.
    r.state->with([](AppState& s) { s.bindings["p1"] = json::Uuid{}; });
    EXPECT_EQ(r.post("/api/profiles/p1/main-player", R"({"enabled":true})").status, 204u);
    EXPECT_NE(r.memory_file().find(R"("main_profile":"p1","main_initialized":true)"), std::string::npos)
        << r.memory_file();

    // In session, not bound: remember on, then an expired session is refused.
    r.state->with([&](AppState& s) { issue_profile_session(s, "p2", 1'000'000); });
    EXPECT_EQ(r.post("/api/profiles/p2/remember", R"({"remember":true})").status, 204u);
    EXPECT_NE(r.memory_file().find(R"("p2":)"), std::string::npos) << r.memory_file();
    r.unix = 1'086'400;
    EXPECT_EQ(r.post("/api/profiles/p2/remember", R"({"remember":false})").status, 403u);

    // Remember off for the main profile clears it.
    EXPECT_EQ(r.post("/api/profiles/p1/remember", R"({"remember":false})").status, 204u);
    EXPECT_NE(r.memory_file().find(R"("main_profile":null,"main_initialized":true)"), std::string::npos)
        << r.memory_file();

    // Allowed but unknown to the profile table.
    r.state->with([](AppState& s) { s.bindings["ghost"] = json::Uuid{}; });
    EXPECT_EQ(r.post("/api/profiles/ghost/main-player", R"({"enabled":true})").status, 404u);
    // Bodies of the wrong shape.
    EXPECT_EQ(r.post("/api/profiles/p1/main-player", R"({"enabled":"yes"})").status, 422u);
    EXPECT_EQ(r.post("/api/profiles/p1/main-player", R"({})").status, 422u);

    // A players.json that cannot be written (a folder stands in its place):
    // 500 and the memory unchanged.
    std::filesystem::remove(r.dir / "players.json");
    std::filesystem::create_directory(r.dir / "players.json");
    EXPECT_EQ(r.post("/api/profiles/p1/main-player", R"({"enabled":true})").status, 500u);
    r.state->with([](AppState& s) { EXPECT_EQ(s.memory.data.main_profile, std::nullopt); });

    // With a cloud bridge: 404 whatever the request.
    r.state->with([](AppState& s) { s.cloud_bridge = true; });
    EXPECT_EQ(r.post("/api/profiles/p1/main-player", R"({"enabled":true})").status, 404u);
}

}  // namespace
}  // namespace velvary::local_web
