// The phone seat route against the real daemon: a seat for a pending join
// or a day-long session, a join that is gone before the daemon is asked,
// and a refused claim that puts the pending join back and takes the new
// player out of the party again.

#include "daemon_process.hpp"

#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/phone_seat.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

struct Phones {
    std::filesystem::path dir;
    AppStateHandle state;
    std::int64_t unix = 1'000'000;
    PhoneSeatOptions options{[this] { return unix; }, {}};

    explicit Phones(std::string daemon_addr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-phone-seat-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new(std::move(daemon_addr), "http://192.168.1.20:7913");
        initial.memory = load_player_memory(dir / "players.json").value();
        initial.profiles["p-eve"] = Profile{"p-eve", "Eve", "#123456", std::nullopt, ""};
        initial.profiles["p-none"] = Profile{"p-none", "", "#654321", std::nullopt, ""};
        state = std::make_shared<SharedAppState>(std::move(initial));
    }
    ~Phones() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void pend(const std::string& profile, std::uint64_t expires) {
        state->with([&](AppState& s) { s.pending_joins[profile] = PendingJoin{"tok-" + profile, expires}; });
    }
    std::optional<PendingJoin> pending(const std::string& profile) {
        return state->with([&](AppState& s) -> std::optional<PendingJoin> {
            auto at = s.pending_joins.find(profile);
            if (at == s.pending_joins.end()) return std::nullopt;
            return at->second;
        });
    }
};

std::size_t named(const protocol::PartySnapshot& party, const std::string& name) {
    return static_cast<std::size_t>(
        std::count_if(party.players.begin(), party.players.end(), [&](const auto& p) { return p.name == name; }));
}

TEST(PhoneSeat, AgainstTheDaemon) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    Phones p(daemon.addr);

    // No pending join, or one that expires exactly now: 410 before the daemon is asked.
    EXPECT_EQ(run_now(claim_phone_seat(p.state, PhoneSeat{"p-eve"}, p.options)), 410u);
    p.pend("p-eve", 1'000'000);
    EXPECT_EQ(run_now(claim_phone_seat(p.state, PhoneSeat{"p-eve"}, p.options)), 410u);
    EXPECT_EQ(named(*daemon.snapshot(), "Eve"), 0u);

    // A refused claim: the profile already plays somebody in the party.
    auto held = daemon.join("Held");
    ASSERT_TRUE(held);
    p.state->with([&](AppState& s) { s.bindings["p-eve"] = *held; });
    p.pend("p-eve", 1'000'300);
    EXPECT_EQ(run_now(claim_phone_seat(p.state, PhoneSeat{"p-eve"}, p.options)), 409u);
    EXPECT_EQ(p.pending("p-eve"), (PendingJoin{"tok-p-eve", 1'000'300}));
    // The leave goes on a link of its own; a later link's welcome shows it.
    std::size_t left = 1;
    for (int i = 0; i < 20 && left; ++i) left = named(*daemon.snapshot(), "Eve");
    EXPECT_EQ(left, 0u) << "the created player was left in the party";

    // A day-long session claims a seat without a join.
    p.state->with([&](AppState& s) {
        s.bindings.clear();
        issue_profile_session(s, "p-eve", 1'000'000);
    });
    EXPECT_EQ(run_now(claim_phone_seat(p.state, PhoneSeat{"p-eve"}, p.options)), 204u);
    EXPECT_FALSE(p.pending("p-eve"));
    auto party = daemon.snapshot();
    ASSERT_EQ(named(*party, "Eve"), 1u);
    p.state->with([&](AppState& s) {
        ASSERT_TRUE(s.bindings.contains("p-eve"));
        EXPECT_TRUE(s.phone_players.contains(s.bindings.at("p-eve")));
    });

    // A nameless profile's phone player is "Player", and stays so.
    p.pend("p-none", 1'000'300);
    EXPECT_EQ(run_now(claim_phone_seat(p.state, PhoneSeat{"p-none"}, p.options)), 204u);
    party = daemon.snapshot();
    const auto id = p.state->with([](AppState& s) { return s.bindings.at("p-none"); });
    auto player = std::find_if(party->players.begin(), party->players.end(), [&](const auto& pl) { return pl.id == id; });
    ASSERT_NE(player, party->players.end());
    EXPECT_EQ(player->name, "Player");

    // With a cloud bridge the route answers 404 and nothing happens.
    p.state->with([](AppState& s) { s.cloud_bridge = true; });
    p.pend("p-eve", 1'000'300);
    EXPECT_EQ(run_now(claim_phone_seat(p.state, PhoneSeat{"p-eve"}, p.options)), 404u);
    EXPECT_TRUE(p.pending("p-eve"));
}

}  // namespace
}  // namespace velvary::local_web
