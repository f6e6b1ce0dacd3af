// Phone presence with a clock the test moves: who is reported as having a
// phone, and when a phone player whose links are gone leaves the party.

#include "velvary/local_web/server/phone_presence.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "eventually.hpp"
#include "refusing_address.hpp"
#include "velvary/local_web/server/companion.hpp"

namespace velvary::local_web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

protocol::PlayerId id(int n) {
    return *json::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n));
}

protocol::PartySnapshot party_of(std::initializer_list<int> players, std::vector<protocol::PlayerId> phones = {}) {
    protocol::PartySnapshot party;
    for (int n : players) {
        protocol::Player player;
        player.id = id(n);
        party.players.push_back(player);
    }
    party.phones = std::move(phones);
    return party;
}

struct Presence {
    AppStateHandle state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:1", ""));
    AbsentSince absent;
    Clock::time_point start = Clock::now();

    PresenceStep tick(const protocol::PartySnapshot& party, Clock::duration at) {
        return presence_step(state, party, absent, start + at);
    }
    void bind(const std::string& profile, int player) { state->with([&](AppState& s) { s.bindings[profile] = id(player); }); }
    void unbind(const std::string& profile) { state->with([&](AppState& s) { s.bindings.erase(profile); }); }
    void track(int player) { state->with([&](AppState& s) { s.phone_players[id(player)] = false; }); }
    bool tracked(int player) {
        return state->with([&](AppState& s) { return s.phone_players.contains(id(player)); });
    }
};

TEST(PhonePresence, AGonePhonesPlayerLeavesAfterTenWholeSeconds) {
    Presence p;
    auto party = party_of({1, 2});
    p.track(1);
    p.bind("phone-a", 1);
    EXPECT_TRUE(p.tick(party, 0s).expired.empty());

    // The link goes; the first tick without it starts the wait.
    p.unbind("phone-a");
    EXPECT_TRUE(p.tick(party, 1s).expired.empty());
    EXPECT_TRUE(p.tick(party, 10s).expired.empty());
    EXPECT_TRUE(p.tick(party, 10s + 999ms).expired.empty());
    EXPECT_EQ(p.tick(party, 11s).expired, std::vector<protocol::PlayerId>{id(1)});
    EXPECT_FALSE(p.tracked(1));
    EXPECT_TRUE(p.absent.empty());
    // Taken out once: later ticks do not send it again.
    EXPECT_TRUE(p.tick(party, 30s).expired.empty());
}

TEST(PhonePresence, ALinkBackInTimeStartsTheWaitAfresh) {
    Presence p;
    auto party = party_of({1});
    p.track(1);
    p.bind("phone-a", 1);
    p.tick(party, 0s);
    p.unbind("phone-a");
    p.tick(party, 1s);
    p.bind("phone-b", 1);  // back on another phone
    EXPECT_TRUE(p.tick(party, 9s).expired.empty());
    EXPECT_TRUE(p.absent.empty());
    p.unbind("phone-b");
    EXPECT_TRUE(p.tick(party, 12s).expired.empty()) << "the wait starts at the new loss";
    EXPECT_TRUE(p.tick(party, 21s).expired.empty());
    EXPECT_EQ(p.tick(party, 22s).expired.size(), 1u);
}

TEST(PhonePresence, PlayersNeverLinkedOrGoneByOtherMeansAreNotTakenOut) {
    Presence p;
    p.track(1);  // never had a binding
    p.track(2);
    p.track(3);
    p.bind("b", 2);
    p.bind("c", 3);
    p.tick(party_of({1, 2, 3}), 0s);
    p.unbind("b");
    p.unbind("c");
    p.tick(party_of({1, 2, 3}), 1s);
    // Player 2 left the party some other way: dropped without a leave.
    EXPECT_EQ(p.tick(party_of({1, 3}), 20s).expired, std::vector<protocol::PlayerId>{id(3)});
    EXPECT_TRUE(p.tracked(1));
    EXPECT_FALSE(p.tracked(2));
    EXPECT_TRUE(p.tick(party_of({1}), 500s).expired.empty());
    // An empty party forgets everyone.
    p.tick(party_of({}), 501s);
    EXPECT_FALSE(p.tracked(1));
}

TEST(PhonePresence, SeveralPlayersExpireAtOneTick) {
    Presence p;
    auto party = party_of({1, 2, 3});
    for (int n : {1, 2, 3}) {
        p.track(n);
        p.bind("p" + std::to_string(n), n);
    }
    p.tick(party, 0s);
    for (int n : {1, 2, 3}) p.unbind("p" + std::to_string(n));
    p.tick(party, 1s);
    auto expired = p.tick(party, 11s).expired;
    std::sort(expired.begin(), expired.end());
    EXPECT_EQ(expired, (std::vector<protocol::PlayerId>{id(1), id(2), id(3)}));
}

TEST(PhonePresence, ReportsBoundPartyPlayersSortedOnceEachWhenTheDaemonDiffers) {
    Presence p;
    p.bind("x", 7);
    p.bind("y", 3);
    p.bind("z", 7);  // two phones, one player
    p.bind("gone", 9);  // not in the party
    auto step = p.tick(party_of({3, 7, 8}), 0s);
    ASSERT_TRUE(step.report);
    EXPECT_EQ(*step.report, (std::vector<protocol::PlayerId>{id(3), id(7)}));
    // Already shown so: no report, no link.
    EXPECT_FALSE(p.tick(party_of({3, 7, 8}, {id(3), id(7)}), 1s).report);
    // Another order is a difference.
    EXPECT_TRUE(p.tick(party_of({3, 7, 8}, {id(7), id(3)}), 2s).report);
    // All bindings gone while the daemon still lists phones: an empty report.
    for (const char* profile : {"x", "y", "z", "gone"}) p.unbind(profile);
    auto cleared = p.tick(party_of({3, 7, 8}, {id(3), id(7)}), 3s);
    ASSERT_TRUE(cleared.report);
    EXPECT_TRUE(cleared.report->empty());
    // Carried bindings of untracked players are reported but never expire.
    p.bind("carried", 8);
    auto carried = p.tick(party_of({8}), 4s);
    EXPECT_EQ(carried.report, std::vector<protocol::PlayerId>{id(8)});
    p.unbind("carried");
    EXPECT_TRUE(p.tick(party_of({8}), 100s).expired.empty());
}

// The task itself, its clock eleven seconds on at every tick: the player
// whose phone went leaves at the second tick without it, and the log names
// it in its logged form.
TEST(PhonePresence, TheTaskLogsTheLeavingPlayerById) {
    const testing::RefusingAddress daemon;
    auto state = std::make_shared<SharedAppState>(app_state_new(daemon.addr(), ""));
    auto hub = state->with([](AppState& s) { return s.companion; });
    ASSERT_TRUE(hub);
    hub->store_party_snapshot(party_of({1, 2}));
    state->with([&](AppState& s) {
        s.phone_players[id(1)] = false;
        s.bindings["phone-a"] = id(1);
    });
    std::mutex lock;
    std::vector<std::string> lines;
    WebLogger log = [&](spdlog::level::level_enum, std::string_view, std::string_view message,
                        const std::vector<LogField>& fields) {
        std::string line(message);
        for (const auto& f : fields) line += " " + f.key + "=" + f.value;
        std::lock_guard guard(lock);
        lines.push_back(std::move(line));
    };
    auto ticks = std::make_shared<std::atomic<int>>(0);
    const auto start = Clock::now();
    PresenceClock clock = [ticks, start] { return start + 11s * (*ticks)++; };

    boost::asio::io_context io;
    boost::asio::co_spawn(io, phone_presence_task(state, clock, log), boost::asio::detached);
    std::thread runner([&] { io.run(); });
    const bool linked = testing::eventually([&] {
        return state->with([&](AppState& s) { return s.phone_players.contains(id(1)) && s.phone_players[id(1)]; });
    });
    state->with([](AppState& s) { s.bindings.erase("phone-a"); });
    const std::string left = "phone left the room, its player leaves the party player=PlayerId(" + id(1).to_string() + ")";
    const bool logged = testing::eventually([&] {
        std::lock_guard guard(lock);
        return std::find(lines.begin(), lines.end(), left) != lines.end();
    });
    io.stop();
    runner.join();
    EXPECT_TRUE(linked);
    EXPECT_TRUE(logged) << "the line with " << left;
}

}  // namespace
}  // namespace velvary::local_web
