// The room API against the real daemon: the read steps and their failures,
// the room log, where a profile stands, the playlist and its guarded edits,
// actions and the settings routes.

#include "daemon_process.hpp"
#include "refusing_address.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/player_links.hpp"
#include "velvary/local_web/server/profile_session.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/server/room_controls.hpp"
#include "velvary/local_web/server/settings_relay.hpp"
#include "velvary/local_web/web_messages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace velvary::local_web {
namespace {

using testing::DaemonProcess;

// Runs the room routes without a web server: get and post build a WebRequest by hand and give it
// to the router through handle_now. Each fixture has its own temporary folder and state, so
// bindings and player memory do not leak from one test into another.
struct RoomFixture {
    std::filesystem::path dir;
    AppStateHandle state;
    Router router;

    explicit RoomFixture(std::string daemon_addr, RoomRoutes routes = {}) {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a mutable
        // string. The pointer it returns leads into that string, and the path copies the text
        // before the string goes away.
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-room-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new(std::move(daemon_addr), "http://192.168.1.20:7913");
        // The folder is brand new, so there is no players.json yet. The load has to accept a
        // missing file, or value() would end the test here.
        initial.memory = load_player_memory(dir / "players.json").value();
        state = std::make_shared<SharedAppState>(std::move(initial));
        add_room_routes(router, state, std::move(routes));
    }
    ~RoomFixture() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor,
        // which would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Writes the binding straight into the state, without any claim step, and replaces an earlier
    // binding of the same profile. It does not seat the player; a test that needs a seat has the
    // daemon join the player first.
    void bind(const std::string& profile, const protocol::PlayerId& player) {
        state->with([&](AppState& s) { s.bindings[profile] = player; });
    }
    WebResponse get(std::string target) const {
        WebRequest request;
        request.method = "GET";
        request.target = std::move(target);
        return handle_now(router, request);
    }
    WebResponse post(std::string target, std::string body) const {
        WebRequest request;
        request.method = "POST";
        request.target = std::move(target);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        return handle_now(router, request);
    }
};

// Accepts TCP connections (the kernel does, from the backlog) and never says a word.
struct SilentListener {
    int fd = -1;
    std::uint16_t port = 0;
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The braces leave sin_port at 0, which makes bind pick a free port. getsockname then
        // reads back the chosen one, so tests running side by side do not collide.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // The kernel reports the port in network byte order, and addr() needs it as an ordinary
        // number.
        port = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
};

// Goes through the seats in list order and gives the first one held by this player, whether local
// or remote; AI seats match neither type and are passed over. The result is the seat's own index,
// not its position in the list: in a list of seats 0, 2 and 3, a match on the second entry gives
// 2.
std::optional<std::uint8_t> seat_of(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    for (const auto& seat : party.seats) {
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant); local && local->player_id == id) {
            return seat.index;
        }
        if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant); remote && remote->player_id == id) {
            return seat.index;
        }
    }
    return std::nullopt;
}

TEST(RoomApi, QueryReadsAndItsRefusals) {
    // Both %20 and + decode to a space, and the unknown x is ignored instead of refused.
    EXPECT_EQ(read_room_query("profile=a%20b+c&x=1").value(), (RoomQuery{"a b c", std::nullopt}));
    // An empty value still counts as given, so this is an empty profile and not a missing field.
    EXPECT_EQ(read_room_query("profile=").value(), (RoomQuery{"", std::nullopt}));
    EXPECT_EQ(read_room_query("game=g&profile=p").value(), (RoomQuery{"p", "g"}));
    // Field names are matched with their case, so "Profile" leaves `profile` missing. A repeated
    // field is refused instead of letting the first or last value win, and that holds for the
    // optional `game` too.
    const struct {
        std::string query;
        std::string reason;
    } refused[] = {
        {"game=x", "missing field `profile`"},
        {"", "missing field `profile`"},
        {"Profile=a", "missing field `profile`"},
        {"profile=a&profile=b", "duplicate field `profile`"},
        {"profile=a&game=g&game=h", "duplicate field `game`"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(read_room_query(c.query).error(), (Refusal{400, "Failed to deserialize query string: " + c.reason}))
            << c.query;
    }
    // A refused query never reaches the daemon: nothing listens at this address.
    RoomFixture r("127.0.0.1:1");
    // An attempt to connect would end in 502, as the test with the refusing address shows. A 400
    // here therefore means the query was read first on each of these four routes.
    for (auto path : {"/api/activity", "/api/actions", "/api/settings", "/api/player-settings"}) {
        auto answer = r.get(std::string(path) + "?game=x");
        EXPECT_EQ(answer.status, 400u) << path;
        EXPECT_EQ(answer.header("content-type"), std::optional<std::string_view>("text/plain; charset=utf-8"));
        EXPECT_EQ(answer.body, "Failed to deserialize query string: missing field `profile`");
    }
}

// Pins the exact bytes of the replies, since the tests below compare bodies as text and depend on
// key order and spacing.
TEST(RoomApi, ReplyForms) {
    json::Object built;
    // The ampersand, the curly quotes and the slash must all come through unescaped.
    built.emplace_back("title", json::Value("Tanks & “friends”/2"));
    built.emplace_back("id", json::Value("t"));
    // Keys go in out of order at both levels, z before a inside and title before id outside, so
    // the expected text proves that sorting reaches nested objects.
    built.emplace_back("nested", json::Value(json::Object{{"z", json::Value(1u)}, {"a", json::Value(true)}}));
    auto answer = json_response(json::Value(std::move(built)));
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("content-type"), std::optional<std::string_view>("application/json"));
    EXPECT_EQ(answer.body, R"({"id":"t","nested":{"a":true,"z":1},"title":"Tanks & “friends”/2"})");

    // Having nothing to show is a successful answer with the JSON value null, not a 404 or an
    // empty body.
    auto none = optional_json_response(std::nullopt);
    EXPECT_EQ(none.status, 200u);
    EXPECT_EQ(none.header("content-type"), std::optional<std::string_view>("application/json"));
    EXPECT_EQ(none.body, "null");

    auto conflict = json_error_response(409, "Host did not reply");
    EXPECT_EQ(conflict.status, 409u);
    EXPECT_EQ(conflict.body, R"({"error":"Host did not reply"})");

    auto page = html_response(std::string("<p>x</p>"));
    EXPECT_EQ(page.header("content-type"), std::optional<std::string_view>("text/html; charset=utf-8"));
    EXPECT_EQ(page.body, "<p>x</p>");
    // The error side carries just a status, so the reply has neither a body nor a content type.
    auto bare = html_response(std::unexpected(404u));
    EXPECT_EQ(bare.status, 404u);
    EXPECT_TRUE(bare.headers.empty());
    EXPECT_TRUE(bare.body.empty());
}

TEST(RoomApi, SeatedPlayerIsTheFirstSeatOfTheBoundPlayer) {
    protocol::PartySnapshot party;
    const auto ann = json::Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
    const auto bob = json::Uuid::parse("00000000-0000-4000-8000-00000000000b").value();
    // Ann holds two seats, remote on 2 and local on 3, behind an AI seat on 0. The lookup has to
    // skip the AI seat and stop at 2, whichever kind of occupant comes first.
    party.seats = {protocol::Seat{0, protocol::SeatOccupant{protocol::SeatAi{}}},
                   protocol::Seat{2, protocol::SeatOccupant{protocol::SeatRemote{ann}}},
                   protocol::Seat{3, protocol::SeatOccupant{protocol::SeatLocal{ann}}}};
    SharedAppState state(AppState{});
    state.with([&](AppState& s) {
        s.bindings["p-ann"] = ann;
        s.bindings["p-bob"] = bob;
        s.link_revisions[ann] = 4;
    });
    // The expected value joins three sources: seat index 2 from the party, the player id from the
    // binding, and revision 4 from link_revisions.
    EXPECT_EQ(seated_player_for_link(state, party, "p-ann"), (CloudSeat{2, ann.to_string(), 4}));
    // Bound, but on no seat.
    EXPECT_EQ(seated_player_for_link(state, party, "p-bob"), std::nullopt);
    // A profile without a binding gives the same empty result as a bound player without a seat, so
    // callers cannot tell the two apart.
    EXPECT_EQ(seated_player_for_link(state, party, "nobody"), std::nullopt);
}

TEST(RoomApi, DaemonThatCannotBeReachedOrStaysSilent) {
    const testing::RefusingAddress refusing;
    RoomFixture gone(refusing.addr());
    // The playlist and session routes are in the list because they also ask the daemon, although
    // the playlist request names no profile. Each failure is a bare 502 without headers.
    for (auto path : {"/api/activity?profile=p", "/api/actions?profile=p", "/api/playlist", "/api/profiles/p/session"}) {
        auto answer = gone.get(path);
        EXPECT_EQ(answer.status, 502u) << path;
        EXPECT_TRUE(answer.body.empty()) << path;
        EXPECT_TRUE(answer.headers.empty()) << path;
    }
    // Connecting succeeds here, because the kernel completes the handshake from the backlog, but
    // no welcome follows. That makes it a timeout, 504, and not the 502 of a refused connection.
    SilentListener silent;
    RoomFixture quiet(silent.addr());
    const auto start = std::chrono::steady_clock::now();
    auto answer = quiet.get("/api/activity?profile=p");
    EXPECT_EQ(answer.status, 504u);
    EXPECT_TRUE(answer.body.empty());
    // The limit of six seconds shows that the route gives up by itself. The steady clock keeps a
    // change of the system time from disturbing the measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST(RoomApi, RoomLogAndProfileSessionAgainstTheDaemon) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto ann = daemon.join("Ann");
    ASSERT_TRUE(ann);
    RoomFixture r(daemon.addr);
    // The join seated Ann in the daemon; this ties the web profile to that player. The activity
    // route needs both, and the stranger below has neither.
    r.bind("p-ann", *ann);

    // A profile without a seated player gets a bare 403.
    auto stranger = r.get("/api/activity?profile=stranger");
    EXPECT_EQ(stranger.status, 403u);
    EXPECT_TRUE(stranger.body.empty());

    auto log = r.get("/api/activity?profile=p-ann");
    ASSERT_EQ(log.status, 200u);
    EXPECT_TRUE(log.body.starts_with(R"({"entries":[{"at":)")) << log.body;
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    ASSERT_FALSE(party->activity.empty());
    const auto& first = party->activity.front();
    // Doubled braces are literal braces to fmt. The search stops at the opening of the text
    // member, so the wording of the log entry stays free while its time, id and kind are checked.
    EXPECT_NE(log.body.find(fmt::format(R"({{"at":{},"id":{},"kind":"joined","text":)", first.at, first.id)),
              std::string::npos)
        << log.body;
    // The query's game changes nothing.
    EXPECT_EQ(r.get("/api/activity?profile=p-ann&game=other").body, log.body);

    // Where a profile stands, members in ascending key order.
    r.state->with([&](AppState& s) {
        // Three cases are set up at once: a revision that must appear in Ann's reply, a join that
        // is good for another 300 seconds, and one that expired at second 1 of the Unix clock.
        s.link_revisions[*ann] = 3;
        s.pending_joins["p-waiting"] = PendingJoin{"j1", unix_seconds_now() + 300};
        s.pending_joins["p-expired"] = PendingJoin{"j2", 1};
    });
    auto status = r.get("/api/profiles/p-ann/session");
    ASSERT_EQ(status.status, 200u);
    const auto seat = seat_of(*party, *ann);
    ASSERT_TRUE(seat);
    // Only the start and end of the reply are compared. The value of "next" in between is the
    // daemon's choice and is left open.
    EXPECT_TRUE(status.body.starts_with(R"({"current":null,"link_revision":3,"linked":true,"main_player":false,"next":)"))
        << status.body;
    EXPECT_TRUE(status.body.ends_with(
        fmt::format(R"("player_id":"{}","player_name":"Ann","players":{},"remembered":false,"seat":{},"waiting":false}})",
                    ann->to_string(), party->players.size(), *seat)))
        << status.body;
    auto waiting = r.get("/api/profiles/p-waiting/session");
    // An unbound profile still gets a 200-style body: revision 0, null for the player and seat,
    // and the party's player count of 1, which is Ann.
    EXPECT_TRUE(waiting.body.starts_with(R"({"current":null,"link_revision":0,"linked":false,)")) << waiting.body;
    EXPECT_TRUE(waiting.body.ends_with(R"("player_id":null,"player_name":null,"players":1,"remembered":false,"seat":null,"waiting":true})"))
        << waiting.body;
    // The expired join is still stored, yet the reply says waiting is false, so the route compares
    // the expiry with the clock and does not merely look for an entry.
    EXPECT_TRUE(r.get("/api/profiles/p-expired/session").body.ends_with(R"("waiting":false})"));
}

TEST(RoomApi, GuestNameSkipsTheCurrentName) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;
    auto pixel = daemon.join("Pixel");
    ASSERT_TRUE(pixel);
    // Index 6 draws "Pixel", which the player already has.
    EXPECT_EQ(run_within(assign_guest_name(DaemonTarget{daemon.addr, ""}, *pixel, 6), std::chrono::seconds(4)), std::optional(true));
    // The name is read back from a new snapshot, so the check covers what the daemon stored and
    // not just what the call returned.
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    for (const auto& p : party->players) {
        if (p.id == *pixel) {
            EXPECT_EQ(p.name, "Mango");
            // A missing avatar and an empty one are both accepted as having none.
            EXPECT_EQ(p.avatar.value_or(""), "");
        }
    }
    // And "Mango" drawing "Mango" moves on to "Rocket".
    EXPECT_EQ(run_within(assign_guest_name(DaemonTarget{daemon.addr, ""}, *pixel, 7), std::chrono::seconds(4)), std::optional(true));
    party = daemon.snapshot();
    for (const auto& p : party->players) {
        if (p.id == *pixel) EXPECT_EQ(p.name, "Rocket");
    }
}

}  // namespace
}  // namespace velvary::local_web
