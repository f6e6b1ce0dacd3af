// Seat claims against the real daemon: every answer a claim can give, the
// binding and the player memory it leaves, and a nameless profile.

#include "daemon_process.hpp"
#include "refusing_address.hpp"

#include "run_now.hpp"
#include "velvary/local_web/server/seat_claim.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

struct Claims {
    std::filesystem::path dir;
    AppStateHandle state;
    std::vector<std::string> logged;
    WebLogger log = [this](spdlog::level::level_enum, std::string_view, std::string_view message,
                           const std::vector<LogField>& fields) {
        std::string line(message);
        for (const auto& f : fields) line += " " + f.key + "=" + f.value;
        logged.push_back(line);
    };

    explicit Claims(std::string daemon_addr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-claim-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new(std::move(daemon_addr), "http://192.168.1.20:7913");
        initial.memory = load_player_memory(dir / "players.json").value();
        initial.profiles["p-ann"] = Profile{"p-ann", "Ann", "#123456", "#ff0000", "fox"};
        initial.profiles["p-bob"] = Profile{"p-bob", "Bob", "#223344", std::nullopt, ""};
        initial.profiles["p-cat"] = Profile{"p-cat", "Cat", "#334455", std::nullopt, "owl"};
        initial.profiles["p-none"] = Profile{"p-none", "", "#445566", std::nullopt, ""};
        initial.profiles["cloud_guest7"] = Profile{"cloud_guest7", "Gus", "#556677", std::nullopt, ""};
        state = std::make_shared<SharedAppState>(std::move(initial));
    }
    ~Claims() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ClaimResult claim(std::string profile, std::optional<protocol::PlayerId> player = std::nullopt,
                      std::optional<std::uint8_t> seat = std::nullopt, std::uint64_t revision = 0) {
        return run_now(daemon_client_with_timeout(state, SeatClaim{std::move(profile), revision, player, seat}, log));
    }
    std::string body(const ClaimResult& r) { return r.answer ? json::to_string(*r.answer) : ""; }
    std::optional<protocol::PlayerId> bound(const std::string& profile) {
        return state->with([&](AppState& s) -> std::optional<protocol::PlayerId> {
            auto at = s.bindings.find(profile);
            if (at == s.bindings.end()) return std::nullopt;
            return at->second;
        });
    }
};

const protocol::Player* find(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    for (const auto& p : party.players) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::optional<std::uint8_t> seat_of(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    for (const auto& seat : party.seats) {
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant); local && local->player_id == id) return seat.index;
    }
    return std::nullopt;
}

TEST(SeatClaim, EveryAnswerAgainstTheDaemon) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    Claims c(daemon.addr);

    EXPECT_EQ(c.claim("nobody").status, 404u);

    // A join: a new player with the profile's identity, bound, and the first
    // profile becomes the main player.
    auto joined = c.claim("p-ann");
    ASSERT_TRUE(joined.answer) << joined.status;
    const auto ann = c.bound("p-ann");
    ASSERT_TRUE(ann);
    EXPECT_EQ(c.body(joined), fmt::format(R"({{"claimed":null,"player":"Ann","player_id":"{}","seat":null,"status":"joined"}})",
                                          ann->to_string()));
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    const auto* shown = find(*party, *ann);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, "Ann");
    EXPECT_EQ(shown->avatar, std::optional<std::string>("fox"));
    EXPECT_EQ(shown->skin_color, std::optional<std::string>("#123456"));
    EXPECT_EQ(shown->color, std::optional<std::string>("#ff0000"));
    c.state->with([](AppState& s) { EXPECT_EQ(s.memory.data.main_profile, std::optional<std::string>("p-ann")); });

    // A claim by seat: Bob takes over the player on Ann's seat.
    const auto ann_seat = seat_of(*party, *ann);
    ASSERT_TRUE(ann_seat) << "the daemon did not seat the new player";
    auto by_seat = c.claim("p-bob", std::nullopt, *ann_seat);
    EXPECT_EQ(c.body(by_seat), fmt::format(R"({{"claimed":"{0}","player":"Bob","player_id":"{0}","seat":{1},"status":"claimed"}})",
                                           ann->to_string(), *ann_seat));
    EXPECT_EQ(c.bound("p-bob"), ann);
    party = daemon.snapshot();
    EXPECT_EQ(find(*party, *ann)->name, "Bob");

    // Bob asks for another player while still on that one.
    auto carl = daemon.join("Carl");
    ASSERT_TRUE(carl);
    auto second = c.claim("p-bob", *carl);
    EXPECT_EQ(c.body(second),
              fmt::format(R"({{"message":"{}","player_id":"{}","seat":{},"status":"already_signed_in"}})",
                          already_signed_in_message, ann->to_string(), *ann_seat));
    EXPECT_EQ(c.bound("p-bob"), ann);

    // An outdated link revision.
    c.state->with([&](AppState& s) { s.link_revisions[*carl] = 3; });
    auto stale = c.claim("p-cat", *carl, std::nullopt, 0);
    EXPECT_EQ(c.body(stale), fmt::format(R"({{"message":"{}","status":"unlinked"}})", unlinked_message));
    EXPECT_FALSE(c.bound("p-cat"));
    // The current revision passes.
    auto current = c.claim("p-cat", *carl, std::nullopt, 3);
    EXPECT_TRUE(current.claimed()) << c.body(current) << current.status;

    // A seat nobody sits on; the player named beside it is not looked at.
    auto empty = c.claim("p-cat", *carl, 200);
    EXPECT_EQ(c.body(empty), fmt::format(R"({{"message":"{}","seat":200,"status":"no_such_seat"}})", no_such_seat_message));
    EXPECT_EQ(no_such_seat_message.size(), 106u + 2);  // the dash takes three bytes
    EXPECT_NE(std::find(c.logged.begin(), c.logged.end(), "claim for a seat nobody is sitting in seat=200"), c.logged.end());

    // A player the party does not have.
    EXPECT_EQ(c.claim("p-cat", protocol::PlayerId::parse("00000000-0000-4000-8000-000000000001").value()).status, 404u);
}

TEST(SeatClaim, NamelessProfileKeepsThePlayersName) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    Claims c(daemon.addr);
    auto dora = daemon.join("Dora");
    ASSERT_TRUE(dora);
    auto claimed = c.claim("p-none", *dora);
    EXPECT_EQ(c.body(claimed), fmt::format(R"({{"claimed":"{0}","player":"Dora","player_id":"{0}","seat":null,"status":"claimed"}})",
                                           dora->to_string()));
    auto party = daemon.snapshot();
    EXPECT_EQ(find(*party, *dora)->name, "Dora");
    EXPECT_EQ(find(*party, *dora)->skin_color, std::optional<std::string>("#445566"));

    // A join of a nameless profile makes a "Player".
    c.state->with([](AppState& s) { s.bindings.clear(); });
    auto joined = c.claim("p-none");
    ASSERT_TRUE(joined.claimed()) << joined.status;
    EXPECT_NE(c.body(joined).find(R"("player":"Player")"), std::string::npos) << c.body(joined);
    party = daemon.snapshot();
    EXPECT_EQ(find(*party, *c.bound("p-none"))->name, "Player");
}

TEST(SeatClaim, CloudSessionLeavesThePlayerMemoryAlone) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    Claims c(daemon.addr);
    c.state->with([](AppState& s) { s.cloud_bridge = true; });
    auto joined = c.claim("cloud_guest7");
    ASSERT_TRUE(joined.claimed()) << joined.status;
    EXPECT_TRUE(c.bound("cloud_guest7"));
    c.state->with([](AppState& s) {
        EXPECT_FALSE(s.memory.data.main_initialized);
        EXPECT_TRUE(s.memory.data.profiles.empty());
    });
}

TEST(SeatClaim, DaemonThatCannotBeReached) {
    const testing::RefusingAddress refusing;
    Claims c(refusing.addr());
    auto result = c.claim("p-ann");
    EXPECT_EQ(result.status, 502u);
    EXPECT_FALSE(result.answer);
    ASSERT_FALSE(c.logged.empty());
    EXPECT_TRUE(c.logged.back().starts_with("Failed to connect to Velvary daemon at ws://" + refusing.addr() + ": "))
        << c.logged.back();
    c.state->with([](AppState& s) { EXPECT_TRUE(s.bindings.empty()); });
}

// The profile join route logs its claims as every seat claim does.
TEST(SeatClaim, TheProfileJoinRouteLogsItsClaims) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto run = [](Claims& c, const std::string& profile, const std::string& body) {
        RouteOptions options;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        options.log = c.log;
        Router router = local_web_router(c.state, options);
        WebRequest request;
        request.method = "POST";
        request.target = "/api/profiles/" + profile + "/join";
        request.headers = {{"content-type", "application/json"}};
        request.body = body;
        return handle_now(router, request);
    };

    Claims c(daemon.addr);
    EXPECT_EQ(run(c, "p-ann", R"({"seat":200})").status, 200u);
    ASSERT_FALSE(c.logged.empty());
    EXPECT_EQ(c.logged.back(), "claim for a seat nobody is sitting in seat=200");

    // Ann joins, then asks for Bob's player as well: the second seat is refused.
    ASSERT_EQ(run(c, "p-ann", "{}").status, 200u);
    auto bob = daemon.join("Bob");
    ASSERT_TRUE(bob);
    const auto ann = c.bound("p-ann");
    ASSERT_TRUE(ann);
    EXPECT_EQ(run(c, "p-ann", R"({"claim":")" + bob->to_string() + R"("})").status, 200u);
    EXPECT_EQ(c.logged.back(), "refusing a second seat for one profile profile=p-ann held=PlayerId(" +
                                   ann->to_string() + ") want=PlayerId(" + bob->to_string() + ")");

    const testing::RefusingAddress refusing;
    Claims away(refusing.addr());
    EXPECT_EQ(run(away, "p-ann", "{}").status, 502u);
    ASSERT_FALSE(away.logged.empty());
    EXPECT_TRUE(away.logged.back().starts_with("Failed to connect to Velvary daemon at ws://" + refusing.addr() + ": "))
        << away.logged.back();
}

}  // namespace
}  // namespace velvary::local_web
