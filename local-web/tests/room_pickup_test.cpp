// Room pickups through the real route table against the real daemon: only
// this PC with the pickup header gets through, a pending join is handed to
// a seated player and bound, a refused or failed claim puts the join back,
// and a swap takes the player from its old phone first.

#include "daemon_process.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/room_pickup.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

constexpr std::int64_t start_time = 1'000'000;

// One pickup request: from this PC with the header unless a case says otherwise.
struct Ask {
    std::string peer = "127.0.0.1";
    std::optional<std::string> host = "127.0.0.1:7913";
    std::optional<std::string> local = "1";
    std::optional<std::string> swap;
};

struct Pickups {
    std::filesystem::path dir;
    AppStateHandle state;
    std::int64_t unix = start_time;
    Router router;

    explicit Pickups(std::string daemon_addr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-pickup-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new(std::move(daemon_addr), "http://192.168.1.20:7913");
        initial.memory = load_player_memory(dir / "players.json").value();
        initial.profiles["p-eve"] = Profile{"p-eve", "Eve", "#123456", std::nullopt, ""};
        initial.profiles["p-max"] = Profile{"p-max", "Max", "#654321", std::nullopt, ""};
        state = std::make_shared<SharedAppState>(std::move(initial));
        RouteOptions options;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        options.room_clock.unix_seconds = [this] { return unix; };
        router = local_web_router(state, options);
    }
    ~Pickups() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    unsigned pickup(const std::string& pending, const std::string& player, const Ask& ask) const {
        WebRequest request;
        request.method = "POST";
        request.target = "/api/room-pickup/" + pending + "/" + player;
        request.peer.address = boost::asio::ip::make_address(ask.peer);
        request.peer.port = 50000;
        if (ask.host) request.headers.emplace_back("Host", *ask.host);
        if (ask.local) request.headers.emplace_back("X-Velvary-Local-Pickup", *ask.local);
        if (ask.swap) request.headers.emplace_back("x-velvary-swap", *ask.swap);
        WebResponse response = handle_now(router, request);
        EXPECT_TRUE(response.status == 400 || response.body.empty()) << response.body;
        return response.status;
    }
    unsigned pickup(const std::string& pending, const protocol::PlayerId& player, const Ask& ask = {}) const {
        return pickup(pending, player.to_string(), ask);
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
    std::optional<protocol::PlayerId> bound(const std::string& profile) {
        return state->with([&](AppState& s) -> std::optional<protocol::PlayerId> {
            auto at = s.bindings.find(profile);
            if (at == s.bindings.end()) return std::nullopt;
            return at->second;
        });
    }
    std::uint64_t revision(const protocol::PlayerId& player) {
        return state->with([&](AppState& s) {
            auto at = s.link_revisions.find(player);
            return at == s.link_revisions.end() ? std::uint64_t{0} : at->second;
        });
    }
};

TEST(RoomPickup, OnlyThisPcWithTheHeader) {
    // No daemon: every refusal here comes before any link is opened.
    Pickups p("127.0.0.1:9");
    const auto player = json::Uuid::parse("0b1f9a52-3c4d-4e5f-8a6b-7c8d9e0f1a2b").value();
    p.pend("p-eve", start_time + 300);

    struct Case {
        const char* what;
        Ask ask;
    };
    const Case refused[] = {
        {"a LAN peer", {.peer = "192.168.1.30"}},
        {"an IPv4 address mapped into IPv6", {.peer = "::ffff:127.0.0.1"}},
        {"no pickup header", {.local = std::nullopt}},
        {"pickup header 0", {.local = "0"}},
        {"pickup header true", {.local = "true"}},
        {"pickup header with a space", {.local = "1 "}},
        {"a foreign Host", {.host = "rebound.example:7913"}},
        {"no Host", {.host = std::nullopt}},
        {"a LAN peer asking for a swap", {.peer = "192.168.1.30", .swap = "1"}},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(p.pickup("tok-p-eve", player, c.ask), 403u) << c.what;
    }
    // Nothing changed: the join waits, the swap did not happen.
    EXPECT_EQ(p.pending("p-eve"), (PendingJoin{"tok-p-eve", start_time + 300}));
    EXPECT_EQ(p.revision(player), 0u);

    // A player segment that is not a UUID is refused before anything else.
    EXPECT_EQ(p.pickup("tok-p-eve", "not-a-player", {}), 400u);
    // IPv6 loopback is this PC too; the daemon is not there, so the claim fails with the join restored.
    const unsigned failed = p.pickup("tok-p-eve", player, {.peer = "::1", .host = "[::1]:7913"});
    EXPECT_NE(failed, 403u);
    EXPECT_NE(failed, 204u);
    EXPECT_EQ(p.pending("p-eve"), (PendingJoin{"tok-p-eve", start_time + 300}));

    // With a cloud bridge the waiting joins are not this server's.
    p.state->with([](AppState& s) { s.cloud_bridge = true; });
    EXPECT_EQ(p.pickup("tok-p-eve", player), 503u);
    EXPECT_TRUE(p.pending("p-eve"));
}

TEST(RoomPickup, AgainstTheDaemon) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    Pickups p(daemon.addr);
    auto pad = daemon.join("Pad");
    auto other = daemon.join("Other");
    ASSERT_TRUE(pad && other);

    // Unknown and expired joins: 410, and an expired one stays where it is.
    EXPECT_EQ(p.pickup("tok-nobody", *pad), 410u);
    p.pend("p-eve", start_time);
    EXPECT_EQ(p.pickup("tok-p-eve", *pad), 410u);
    EXPECT_EQ(p.pending("p-eve"), (PendingJoin{"tok-p-eve", start_time}));
    // The token is compared exactly.
    p.pend("p-eve", start_time + 300);
    EXPECT_EQ(p.pickup("TOK-P-EVE", *pad), 410u);

    // A refused claim (the profile already plays another player): 409, the join is back.
    p.state->with([&](AppState& s) { s.bindings["p-eve"] = *other; });
    EXPECT_EQ(p.pickup("tok-p-eve", *pad), 409u);
    EXPECT_EQ(p.pending("p-eve"), (PendingJoin{"tok-p-eve", start_time + 300}));
    EXPECT_EQ(p.bound("p-eve"), *other);
    p.state->with([&](AppState& s) { s.bindings.erase("p-eve"); });

    // A player the party does not have: the claim's own 404, the join is back.
    const auto stranger = json::Uuid::parse("0b1f9a52-3c4d-4e5f-8a6b-7c8d9e0f1a2b").value();
    EXPECT_EQ(p.pickup("tok-p-eve", stranger), 404u);
    EXPECT_TRUE(p.pending("p-eve"));

    // The pickup: 204, the join consumed, the profile bound to the seated player.
    EXPECT_EQ(p.pickup("tok-p-eve", *pad), 204u);
    EXPECT_FALSE(p.pending("p-eve"));
    EXPECT_EQ(p.bound("p-eve"), *pad);

    // Without a swap a bound player is refused and nothing changes.
    p.pend("p-max", start_time + 300);
    EXPECT_EQ(p.pickup("tok-p-max", *pad), 409u);
    EXPECT_EQ(p.pickup("tok-p-max", *pad, {.swap = "yes"}), 409u);
    EXPECT_TRUE(p.pending("p-max"));
    EXPECT_EQ(p.bound("p-eve"), *pad);
    EXPECT_EQ(p.revision(*pad), 0u);

    // A swap whose pickup then fails: the old phone is unbound and its link retired all the same.
    EXPECT_EQ(p.pickup("tok-gone", *pad, {.swap = "1"}), 410u);
    EXPECT_FALSE(p.bound("p-eve"));
    EXPECT_EQ(p.revision(*pad), 1u);

    // A swap onto a player that is bound again: it goes to the new phone under the raised revision.
    p.state->with([&](AppState& s) {
        s.bindings["p-eve"] = *pad;
        s.link_revisions[*pad] = 4;
    });
    EXPECT_EQ(p.pickup("tok-p-max", *pad, {.swap = "1"}), 204u);
    EXPECT_EQ(p.revision(*pad), 5u);
    EXPECT_FALSE(p.bound("p-eve"));
    EXPECT_EQ(p.bound("p-max"), *pad);
    EXPECT_FALSE(p.pending("p-max"));
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    EXPECT_EQ(std::count_if(party->players.begin(), party->players.end(), [](const auto& pl) { return pl.name == "Max"; }),
              1)
        << "the seated player did not take the new profile's name";
}

}  // namespace
}  // namespace velvary::local_web
