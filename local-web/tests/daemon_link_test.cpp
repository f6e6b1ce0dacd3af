// The daemon link's waits against a scripted stand-in for the daemon's
// port: a link that closes, a daemon that stays silent, frames before the
// welcome, and the reply predicates. Then the same failures as the seat
// claim and the phone seat see them.

#include "scripted_daemon.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/cloud_delivery.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/own_join.hpp"
#include "velvary/local_web/server/phone_seat.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/profile_session.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/server/seat_claim.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
using testing::ScriptedDaemon;
using Clock = std::chrono::steady_clock;
using Socket = ScriptedDaemon::Socket;

// Zero-pads n to twelve digits, so id_of(7) is 00000000-0000-4000-8000-000000000007. Equal numbers
// give equal ids, which lets a script and the expectation about it name the same player without
// sharing an object. Calling value() makes a text that parse rejects throw here, not travel on as
// some other id.
protocol::PlayerId id_of(int n) {
    return protocol::PlayerId::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value();
}

// An avatar or skin colour left out stays unset, which is not the same as an empty string: the
// tests below tell "no avatar" from an avatar of "" when they match a join, while a profile asking
// for "" is met by a player with none.
protocol::Player player(int n, std::string name, std::optional<std::string> avatar = std::nullopt,
                        std::optional<std::string> skin = std::nullopt) {
    protocol::Player p;
    p.id = id_of(n);
    p.name = std::move(name);
    p.avatar = std::move(avatar);
    p.skin_color = std::move(skin);
    return p;
}

protocol::PartySnapshot party_of(std::vector<protocol::Player> players) {
    protocol::PartySnapshot party;
    party.players = std::move(players);
    return party;
}

// A whole party_state frame holding just these players. Each such frame shows the full party, so a
// player missing from the list is a player who is not there.
protocol::server::PartyState state_of(std::vector<protocol::Player> players) {
    return protocol::server::PartyState{party_of(std::move(players))};
}

// Every call builds a fresh state that knows one profile, so no binding or pending join passes
// from one block to the next. The "Ann" and "fox" in the join texts expected further down come
// from this profile.
AppStateHandle state_for(const std::string& addr) {
    AppState s = app_state_new(addr, "http://192.168.1.20:7913");
    s.profiles["p-ann"] = Profile{"p-ann", "Ann", "#123456", std::nullopt, "fox"};
    return std::make_shared<SharedAppState>(std::move(s));
}

// The script's hello is read first by every script below.
std::string text_of(const protocol::ServerMessage& message) { return protocol::server_message_to_json(message); }

// Says the hello is heard, then sends these texts in order and reads on.
ScriptedDaemon::Script sends(std::vector<std::string> texts) {
    // The texts are captured by copy because the parameter is gone once sends() returns. The
    // coroutine reads them through the closure and not from its own frame, so the closure has to
    // outlive the running script.
    return [texts](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);
        for (const auto& text : texts) co_await d.send_raw(ws, text);
        // Reading on keeps the link open after the last text. A client still waiting then meets
        // silence and runs into its own time limit, where a script that closed would give it a
        // lost link.
        co_await d.drain(ws);
    };
}

ScriptedDaemon::Script close_after_hello() {
    return [](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);
        // The hello is read before the close, so received() has it for the test to check. as_tuple
        // returns the error as a value, so a client that has already gone cannot throw out of the
        // script.
        auto [ec] = co_await ws.async_close(boost::beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
        (void)ec;
    };
}

// The connection and the handshake succeed and the hello is taken in, but no welcome follows. What
// the client runs out of is therefore its wait for the welcome, not its connect.
ScriptedDaemon::Script silent() {
    return [](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> { co_await d.drain(ws); };
}

// The status of a link that could not be opened; 0 when it opened (a link
// never leaves the runtime it was made on).
unsigned open_once(const std::string& addr) {
    // Three outcomes share one number: 0 for an opened link, the link's own status such as 502 or
    // 504 for a failure, and 1 when ten seconds pass with no answer at all. As no test expects 1,
    // a hang shows up as a mismatch.
    return run_within(
               [](std::string a) -> asio::awaitable<unsigned> {
                   // The address comes in as a parameter, which the coroutine frame keeps for
                   // itself. The opened link is a local here, so it is destroyed before the result
                   // leaves the coroutine.
                   auto opened = co_await open_daemon_socket(a, "k3y");
                   co_return opened ? 0u : opened.error();
               }(addr),
               std::chrono::seconds(10))
        .value_or(1u);
}

TEST(DaemonLink, ClosedRightAfterTheHelloIsLost) {
    ScriptedDaemon daemon(close_after_hello());
    const auto start = Clock::now();
    EXPECT_EQ(open_once(daemon.addr), 502u);
    // The short bound shows that the close itself ended the wait. A link that ignored the close
    // and sat out its wait for the welcome would answer late, and with a 504.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    // The hello carried the overlay key.
    ASSERT_FALSE(daemon.received().empty());
    EXPECT_EQ(daemon.received().front(), R"({"type":"hello","role":"overlay","token":"k3y"})");
    // With no key the hello is the fixed text, so the token field appears when there is a token to
    // send.
    EXPECT_EQ(overlay_hello_text(""), OVERLAY_HELLO);

    // The same failure through the app state: connect_daemon must pass on the 502 it got from
    // opening the link and not turn it into a status of its own.
    auto via_state = run_within(connect_daemon(state_for(daemon.addr)), std::chrono::seconds(10));
    ASSERT_TRUE(via_state);
    EXPECT_EQ(via_state->error(), 502u);
}

TEST(DaemonLink, SilentDaemonTimesOut) {
    ScriptedDaemon daemon(silent());
    const auto start = Clock::now();
    EXPECT_EQ(open_once(daemon.addr), 504u);
    // The two bounds together tell which limit fired. At least the welcome wait has passed, so
    // nothing gave up early, and the overall connect deadline has not, so the 504 comes from the
    // inner wait. Raising daemon_welcome_wait to the deadline or beyond would break this pair.
    EXPECT_GE(Clock::now() - start, daemon_welcome_wait);
    EXPECT_LT(Clock::now() - start, connect_daemon_deadline);
    auto via_state = run_within(connect_daemon(state_for(daemon.addr)), std::chrono::seconds(10));
    ASSERT_TRUE(via_state);
    EXPECT_EQ(via_state->error(), 504u);
    // value() throws if the fetch did not finish in ten seconds. What is then checked is the inner
    // optional, which is empty because a silent daemon gives no party.
    EXPECT_FALSE(run_within(fetch_party_snapshot(state_for(daemon.addr)), std::chrono::seconds(10)).value());
}

TEST(DaemonLink, FramesBeforeTheWelcomeAreSkipped) {
    auto welcome = ScriptedDaemon::welcome(party_of({player(1, "Ann")}));
    welcome.store_agent = "did:qv:agent";
    protocol::Seat seat;
    seat.index = 3;
    seat.occupant = protocol::SeatLocal{id_of(1)};
    welcome.party.seats.push_back(seat);
    // A readable party_state with a player of its own, number 9. If the link took its party from
    // this frame, the test would see "Early" where it expects "Ann".
    const std::string early = text_of(state_of({player(9, "Early")}));
    const std::string welcome_text = text_of(welcome);
    ScriptedDaemon daemon([early, welcome_text](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);
        co_await d.send_raw(ws, early);
        std::string junk = "not json";
        co_await d.send_raw(ws, junk);
        std::string unknown = R"({"type":"no_such_message"})";
        co_await d.send_raw(ws, unknown);
        // A ping is a control frame between the texts. It must neither pass for the welcome nor
        // end the wait for it.
        const boost::beast::websocket::ping_data payload;
        auto [ec] = co_await ws.async_ping(payload, asio::as_tuple(asio::use_awaitable));
        (void)ec;
        co_await d.send_raw(ws, welcome_text);
        co_await d.drain(ws);
    });
    // Two layers of optional: the outer one is empty when the time ran out, the inner one when the
    // link did not open. The assertion below checks both before it looks inside.
    auto party = run_within(
        [](std::string addr) -> asio::awaitable<std::optional<protocol::PartySnapshot>> {
            auto opened = co_await open_daemon_socket(addr, "");
            if (!opened) co_return std::nullopt;
            // The party is returned after the close, so it has to be held by the opened result
            // itself and not depend on a live link.
            co_await opened->link->close();
            co_return opened->party;
        }(daemon.addr),
        std::chrono::seconds(10));
    ASSERT_TRUE(party && *party);
    ASSERT_EQ((*party)->players.size(), 1u);
    EXPECT_EQ((*party)->players[0].name, "Ann");

    auto state = state_for(daemon.addr);
    // The revision lives in the app state under the player's id, while the seat comes from the
    // daemon. The fetch joins the two: seat 3 is held by player 1, whose revision is 7, which
    // gives the CloudSeat of 3, that id and 7 expected below.
    state->with([](AppState& s) { s.link_revisions[id_of(1)] = 7; });
    auto fetched = run_within(fetch_party_snapshot(state), std::chrono::seconds(10));
    ASSERT_TRUE(fetched && *fetched);
    EXPECT_EQ((*fetched)->store_agent, std::optional<std::string>("did:qv:agent"));
    ASSERT_EQ((*fetched)->seats.size(), 1u);
    EXPECT_EQ((*fetched)->seats[0], (CloudSeat{3, id_of(1).to_string(), 7}));
}

TEST(DaemonLink, CloseFrameEndsAWaitAtOnce) {
    const std::string welcome = text_of(ScriptedDaemon::welcome());
    const std::string empty = text_of(state_of({}));
    ScriptedDaemon daemon([welcome, empty](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);
        co_await d.send_raw(ws, welcome);
        // An empty party holds nobody new, so this frame cannot satisfy the wait. It makes sure
        // the close arrives while the wait is already going through frames.
        co_await d.send_raw(ws, empty);
        auto [ec] = co_await ws.async_close(boost::beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
        (void)ec;
    });
    const auto start = Clock::now();
    auto waited = run_within(
        [](std::string addr) -> asio::awaitable<std::expected<protocol::PlayerId, LinkFailure>> {
            auto opened = co_await open_daemon_socket(addr, "");
            // A link that fails to open is reported as TimedOut, so it cannot be mistaken for the
            // Lost that the test looks for.
            if (!opened) co_return std::unexpected(LinkFailure::TimedOut);
            // The wait is allowed 30 seconds but the run around it ends after 10. Only the close
            // frame can finish it in time, and the 2 second bound below tightens that further.
            co_return co_await await_new_player(*opened->link, {}, std::chrono::seconds(30));
        }(daemon.addr),
        std::chrono::seconds(10));
    ASSERT_TRUE(waited);
    ASSERT_FALSE(*waited);
    EXPECT_EQ(waited->error(), LinkFailure::Lost);
    EXPECT_EQ(link_failure_status(waited->error()), 502u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// Welcomes the link, reads `messages` more frames, then never reads again,
// so a close frame from the link is never answered.
ScriptedDaemon::Script never_answers_a_close(int messages) {
    // `messages` counts the frames after the hello. Beast answers a close frame from inside a
    // read, so once the script stops reading, the other side's close gets no reply although the
    // connection is still up.
    const std::string welcome = text_of(ScriptedDaemon::welcome());
    return [messages, welcome](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);
        co_await d.send_raw(ws, welcome);
        for (int n = 0; n < messages; ++n) co_await d.read(ws);
        // Far longer than the 20 second limits of the runs that use this script, so the daemon
        // does not end the link while they are being measured.
        co_await d.pause(std::chrono::minutes(5));
    };
}

TEST(DaemonLink, ACloseTheDaemonNeverAnswersHoldsNothing) {
    // A read that had its welcome answers with it, well inside its 4 seconds.
    {
        ScriptedDaemon daemon(never_answers_a_close(0));
        // The 20 second limit is a guard against hanging. A read held up by its close would leave
        // the optional empty and fail the first assertion, while one that gave up would carry a
        // status and fail the second.
        auto read = run_within(fetch_daemon_snapshot(state_for(daemon.addr)), std::chrono::seconds(20));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->has_value()) << "status " << (read->has_value() ? 0u : read->error());
    }
    // The cloud's delivery hands the drives over and its cycle goes on.
    {
        // One more frame is read here, because the drives message has to reach received() before
        // the script falls silent.
        ScriptedDaemon daemon(never_answers_a_close(1));
        CloudSession session{"https://cloud.test", CloudHttp()};
        DeliveryState delivery;
        Updates reply;
        reply.zorbin = ZorbinDrives{"/hub", {{"main", "d1"}}};
        const CloudCycle cycle{{}, {}, std::nullopt, reply};
        auto state = state_for(daemon.addr);
        // The lambda captures by reference, which holds because run_within blocks until the
        // coroutine is done or its time is up, while the session, state and delivery are locals of
        // the enclosing block.
        auto delivered = run_within(
            [&]() -> asio::awaitable<bool> {
                co_await deliver_drives_and_playtests(session, state, delivery, cycle);
                co_return true;
            }(),
            std::chrono::seconds(20));
        EXPECT_TRUE(delivered) << "the delivery still waits on the close";
        EXPECT_TRUE(delivery.sent_drives);
        const auto got = daemon.received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], R"({"type":"player_store_drives","url":"wss://cloud.test/hub","drives":{"main":"d1"}})");
    }
    // The close itself goes on without its caller: the wait for the
    // daemon's answer runs after the caller has gone on.
    {
        ScriptedDaemon daemon(never_answers_a_close(0));
        auto waited = run_within(
            [](std::string addr) -> asio::awaitable<std::optional<Clock::duration>> {
                auto opened = co_await open_daemon_socket(addr, "");
                if (!opened) co_return std::nullopt;
                const auto start = Clock::now();
                co_await opened->link->close();
                co_return Clock::now() - start;
            }(daemon.addr),
            std::chrono::seconds(20));
        ASSERT_TRUE(waited) << "the close still waits";
        ASSERT_TRUE(*waited) << "the link did not open";
        // The daemon never answers, so a close that waited for it would take at least
        // daemon_close_wait. Returning sooner shows that the caller is let go before that wait is
        // over.
        EXPECT_LT(**waited, daemon_close_wait);
    }
}

// How each read ends its link: the room reads with a close frame, the
// profile-session read and the cloud's party read by dropping it.
TEST(DaemonLink, ReadsEndTheirLinksAsTheySay) {
    struct Case {
        std::string_view what;
        std::function<bool(AppStateHandle)> read;  // true when it had the party
        std::string_view end;
    };
    const Case cases[] = {
        {"a room read", [](AppStateHandle state) { return run_now(fetch_daemon_snapshot(state)).has_value(); },
         "close frame"},
        {"the profile session",
         [](AppStateHandle state) {
             return run_now(profile_session_status(state, "p-ann", [] { return std::uint64_t{1}; })).has_value();
         },
         "dropped"},
        {"the cloud's party read", [](AppStateHandle state) { return run_now(fetch_party_snapshot(state)).has_value(); },
         "dropped"},
    };
    for (const auto& c : cases) {
        // The promise is shared between the test and the script because the end of the link may be
        // noticed after the read has already returned its result.
        auto ended = std::make_shared<std::promise<std::string>>();
        const std::string welcome = text_of(ScriptedDaemon::welcome());
        ScriptedDaemon daemon([ended, welcome](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
            co_await d.read(ws);
            co_await d.send_raw(ws, welcome);
            boost::beast::flat_buffer buffer;
            // The script reads the socket directly here since it needs the error code. Beast
            // reports `closed` when a close frame came in, and a different error when the
            // connection went away without one. No error means the client sent something more,
            // which none of these reads should do.
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            (void)n;
            ended->set_value(ec == boost::beast::websocket::error::closed ? "close frame" : ec ? "dropped" : "a message");
        });
        EXPECT_TRUE(c.read(state_for(daemon.addr))) << c.what;
        auto end = ended->get_future();
        // Waiting with a limit first means that a link left open fails the test. A bare get()
        // would block for ever.
        ASSERT_EQ(end.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
        EXPECT_EQ(end.get(), c.end) << c.what;
    }
}

TEST(DaemonLink, AGuestNameEndsItsLinkAsItSays) {
    // Every frame the daemon gets after its welcome, opcodes included: a
    // player the party does not know is dropped with nothing said (no close
    // frame either); a confirmed guest name ends with the close frame.
    const protocol::Player ann = player(1, "Ann", "fox", "#123456");
    // The same id as Ann with everything else changed: the new name, no avatar and a new colour.
    // The party has to show all of it before the change counts as confirmed, and the empty avatar
    // asked for is met by a player who has none.
    protocol::Player guest = player(1, "Rocket", std::nullopt, "#f5e9be");
    const std::string ann_id = ann.id.to_string();
    // The frames are compared as a whole list, so their order matters as much as their content:
    // first the profile is taken off, then name, avatar and skin colour are set, and the close
    // comes last. A stranger's list has the single entry "dropped", so not one change may go out
    // for an id the party lacks.
    const struct {
        std::string_view what;
        protocol::PlayerId asked;
        bool done;
        std::vector<std::string> frames;
    } cases[] = {
        {"a stranger", id_of(9), false, {"dropped"}},
        {"a player of the party", ann.id, true,
         {"text " R"({"type":"set_player_profile","player_id":")" + ann_id + R"(","profile":null})",
          "text " R"({"type":"rename_player","player_id":")" + ann_id + R"(","name":"Rocket"})",
          "text " R"({"type":"set_player_avatar","player_id":")" + ann_id + R"(","avatar":""})",
          "text " R"({"type":"set_player_skin_color","player_id":")" + ann_id + R"(","skin_color":"#f5e9be"})",
          "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ended = std::make_shared<std::promise<std::vector<std::string>>>();
        const std::string welcome = text_of(ScriptedDaemon::welcome(party_of({ann})));
        const std::string renamed = text_of(state_of({guest}));
        ScriptedDaemon daemon([ended, welcome, renamed](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
            co_await d.read(ws);  // the hello
            co_await d.send_raw(ws, welcome);
            // The party as the four changes leave it, read once they are sent.
            co_await d.send_raw(ws, renamed);
            ended->set_value(co_await d.frames(ws));
        });
        // The same script serves both cases. For the stranger the answer must be false although a
        // second party frame is on its way, since the welcome already shows that player 9 is not
        // in the party.
        auto done = run_within(assign_guest_name(DaemonTarget{daemon.addr, ""}, c.asked, 0), std::chrono::seconds(10));
        ASSERT_TRUE(done) << "no answer";
        EXPECT_EQ(*done, c.done);
        auto frames = ended->get_future();
        ASSERT_EQ(frames.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the link never ended";
        EXPECT_EQ(frames.get(), c.frames);
    }
}

TEST(DaemonLink, Predicates) {
    const auto two = party_of({player(1, "Ann"), player(2, "Bob"), player(3, "Cat")});
    // The answer is the first player in party order who is not in the known list. With 1 known,
    // both 2 and 3 are new and 2 is returned; with nobody known it is 1; with all three known, or
    // an empty party, there is none.
    EXPECT_EQ(new_player_in(two, {id_of(1)}), id_of(2));
    EXPECT_EQ(new_player_in(two, {id_of(1), id_of(2), id_of(3)}), std::nullopt);
    EXPECT_EQ(new_player_in(two, {}), id_of(1));
    EXPECT_EQ(new_player_in(party_of({}), {}), std::nullopt);

    struct Case {
        protocol::Player shown;
        bool applied;
    } cases[] = {
        {player(1, "Ann", "fox", "#123456"), true},
        {player(1, "Ann", std::nullopt, "#123456"), false},  // avatar not there yet
        {player(1, "Ann", "fox", std::nullopt), false},      // no skin colour never passes
        {player(1, "ann", "fox", "#123456"), false},         // byte for byte
        {player(1, "Ann", "fox", "#123457"), false},
        {player(2, "Ann", "fox", "#123456"), false},         // another player
    };
    for (const auto& c : cases) {
        // Each row is held against the same request: player 1, "Ann", "fox", "#123456". Id, name,
        // avatar and colour must all match, and one difference is enough to keep the wait going.
        EXPECT_EQ(profile_applied(party_of({c.shown}), id_of(1), "Ann", "fox", "#123456"), c.applied) << c.shown.name;
    }
    // Asking for an empty avatar is met by a player with no avatar. Without this rule, clearing an
    // avatar could never be confirmed.
    EXPECT_TRUE(profile_applied(party_of({player(1, "Ann", std::nullopt, "#1")}), id_of(1), "Ann", "", "#1"));
}

TEST(DaemonLink, WaitsPickTheRightBroadcast) {
    auto wrong_order = party_of({});
    // The same two phones in reverse. The echo has to match in order as well, so this frame must
    // be passed over and the next one taken.
    wrong_order.phones = {id_of(2), id_of(1)};
    auto right_order = party_of({});
    right_order.phones = {id_of(1), id_of(2)};
    // The waits share one stream, and each starts where the one before it stopped. The first skips
    // the party with Ann alone and stops at Bob, the second skips Bob without a colour, the third
    // skips the reversed phones. A wait that read one frame too many would take away what the next
    // one needs.
    ScriptedDaemon daemon(sends({
        text_of(ScriptedDaemon::welcome(party_of({player(1, "Ann")}))),
        text_of(state_of({player(1, "Ann")})),                     // nobody new
        text_of(state_of({player(1, "Ann"), player(2, "Bob")})),   // Bob
        text_of(state_of({player(2, "Bob", "owl")})),              // no skin yet
        text_of(state_of({player(2, "Bob", "owl", "#abcdef")})),  // applied
        text_of(protocol::server::PartyState{wrong_order}),
        text_of(protocol::server::PartyState{right_order}),
    }));
    // Built outside the coroutine: g++ 12 mishandles these initialisers inside one.
    const std::vector<protocol::PlayerId> known{id_of(1)};
    const std::vector<protocol::PlayerId> phones{id_of(1), id_of(2)};
    const protocol::PlayerId bob = id_of(2);
    const std::string name = "Bob", avatar = "owl", skin = "#abcdef";
    // The coroutine returns the name of the first step that went wrong, or "ok". A failure then
    // reads as "profile" or "phones", and an empty optional means the whole run hung.
    auto done = run_within(
        [&](std::string addr) -> asio::awaitable<std::string> {
            auto opened = co_await open_daemon_socket(addr, "");
            if (!opened) co_return "no link";
            DaemonLink& link = *opened->link;
            auto fresh = co_await await_new_player(link, known);
            if (!fresh || *fresh != bob) co_return "new player";
            if (!co_await await_profile_applied(link, bob, name, avatar, skin)) co_return "profile";
            if (!co_await await_phones_echo(link, phones)) co_return "phones";
            // Nothing more comes: the next wait runs out.
            std::vector<protocol::PlayerId> none;
            // All frames are used up by now, so this wait has nothing to read on a link that is
            // still open. It must end as TimedOut and not as Lost.
            auto more = co_await await_phones_echo(link, none, std::chrono::milliseconds(200));
            if (more || more.error() != LinkFailure::TimedOut) co_return "timeout";
            co_return "ok";
        }(daemon.addr),
        std::chrono::seconds(10));
    EXPECT_EQ(done, std::optional<std::string>("ok"));
}

// One exchange per case: our message, then the daemon's frames ("<ping>" a
// ping frame, "<close>" a close) before the party that confirms it, and how
// each set of rules ends the wait.
TEST(DaemonLink, SendAndAwaitEndsByItsRules) {
    // One player is enough to confirm, as the predicate below asks for a party that is not empty.
    // An empty party before it is a readable message that does not confirm, and it is skipped.
    const std::string confirming = text_of(state_of({player(1, "Ann")}));
    const std::string refusal = text_of(protocol::server::Error{"not now"});
    AwaitRules strict;
    strict.unreadable_ends = true;
    AwaitRules lenient;
    lenient.refusals_end = false;
    AwaitRules text_only;
    // With text_only a control frame ends the wait: the ping that the default rules pass over
    // gives `lost`, the same end as a close.
    text_only.text_only = true;
    AwaitRules short_wait;
    short_wait.wait = std::chrono::milliseconds(200);
    AwaitRules capped;  // its cap is set when its case runs
    // The wait alone would allow 30 seconds, more than the run's limit of 10. The case can pass
    // only when the earlier cap wins over the longer wait.
    capped.wait = std::chrono::seconds(30);
    struct Case {
        std::string_view name;
        std::vector<std::string> frames;
        AwaitRules rules;
        std::optional<ExchangeEnd> end;  // none: confirmed
        std::string refusal = {};
    };
    const Case cases[] = {
        {"confirmed", {text_of(state_of({})), confirming}, {}, std::nullopt},
        {"refused", {refusal, confirming}, {}, ExchangeEnd::refused, "not now"},
        {"refusal skipped", {refusal, confirming}, lenient, std::nullopt},
        {"junk skipped", {"not json", confirming}, {}, std::nullopt},
        {"junk ends", {"not json", confirming}, strict, ExchangeEnd::unreadable},
        {"ping answered", {"<ping>", confirming}, {}, std::nullopt},
        {"ping ends", {"<ping>", confirming}, text_only, ExchangeEnd::lost},
        {"closed", {"<close>"}, {}, ExchangeEnd::lost},
        {"closed, text only", {"<close>"}, text_only, ExchangeEnd::lost},
        {"silent", {}, short_wait, ExchangeEnd::timed_out},
        {"silent past the cap", {}, capped, ExchangeEnd::timed_out},
    };
    const protocol::ClientMessage sent{protocol::client::QuitParty{}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string welcome = text_of(ScriptedDaemon::welcome());
        ScriptedDaemon daemon([welcome, frames = c.frames](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
            co_await d.read(ws);
            co_await d.send_raw(ws, welcome);
            // This second read holds the frames back until our message has arrived. Sent earlier,
            // they could reach the client before it had asked anything.
            co_await d.read(ws);
            for (const auto& frame : frames) {
                if (frame == "<ping>") {
                    const boost::beast::websocket::ping_data payload;
                    auto [ec] = co_await ws.async_ping(payload, asio::as_tuple(asio::use_awaitable));
                    (void)ec;
                } else if (frame == "<close>") {
                    auto [ec] = co_await ws.async_close(boost::beast::websocket::close_code::normal,
                                                        asio::as_tuple(asio::use_awaitable));
                    (void)ec;
                    co_return;
                } else {
                    co_await d.send_raw(ws, frame);
                }
            }
            co_await d.drain(ws);
        });
        AwaitRules rules = c.rules;
        // The cap is a point in time, not a length. Worked out with the table, its 300
        // milliseconds would already be spent by the cases that run before this one.
        if (c.name == "silent past the cap") rules.not_after = Clock::now() + std::chrono::milliseconds(300);
        const auto start = Clock::now();
        auto done = run_within(
            [&](std::string addr) -> asio::awaitable<std::expected<void, ExchangeFailure>> {
                auto opened = co_await open_daemon_socket(addr, "");
                // No row expects send_failed, so a link that did not open fails its case whatever
                // end the case was looking for.
                if (!opened) co_return std::unexpected(ExchangeFailure{ExchangeEnd::send_failed, "no link"});
                auto answer = co_await send_and_await(
                    *opened->link, sent,
                    [](const protocol::ServerMessage& message) {
                        // get_if gives null for any other kind of message, so the party is looked
                        // at only when the message holds one.
                        auto* state = std::get_if<protocol::server::PartyState>(&message);
                        return state && !state->party.players.empty();
                    },
                    rules);
                opened->link->abort();
                co_return answer;
            }(daemon.addr),
            std::chrono::seconds(10));
        ASSERT_TRUE(done);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        if (!c.end) {
            EXPECT_TRUE(*done) << (done->has_value() ? "" : done->error().refusal);
        } else {
            ASSERT_FALSE(*done);
            EXPECT_EQ(done->error().end, *c.end);
            // The text is compared in every failing case: "not now" for the refusal, and empty for
            // the rest, where the daemon gave no reason.
            EXPECT_EQ(done->error().refusal, c.refusal);
        }
        const auto received = daemon.received();
        ASSERT_GE(received.size(), 2u);
        EXPECT_EQ(received[1], protocol::client_message_to_json(sent));
    }
}

TEST(DaemonLink, SeatClaimSeesTheLinkFail) {
    {
        ScriptedDaemon daemon(close_after_hello());
        auto result = run_now(daemon_client_with_timeout(state_for(daemon.addr), SeatClaim{"p-ann", 0, std::nullopt, std::nullopt}, {}));
        EXPECT_EQ(result.status, 502u);
        EXPECT_FALSE(result.answer);
    }
    {
        ScriptedDaemon daemon(silent());
        auto result = run_now(daemon_client_with_timeout(state_for(daemon.addr), SeatClaim{"p-ann", 0, std::nullopt, std::nullopt}, {}));
        EXPECT_EQ(result.status, 504u);
    }
    {
        // Welcome, then nothing after the join: the new player never shows.
        ScriptedDaemon daemon(sends({text_of(ScriptedDaemon::welcome())}));
        auto state = state_for(daemon.addr);
        auto result = run_now(daemon_client_with_timeout(state, SeatClaim{"p-ann", 0, std::nullopt, std::nullopt}, {}));
        EXPECT_EQ(result.status, 504u);
        // The join went out but its player never appeared, so no seat may be recorded for the
        // profile. A binding made on sending would point to a player nobody has seen.
        state->with([](AppState& s) { EXPECT_TRUE(s.bindings.empty()); });
        const auto got = daemon.received();
        // Exactly the hello and the join. The colour is not part of the join, and as there is no
        // player id to set it on, nothing may follow.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], R"({"type":"join_party","name":"Ann","avatar":"fox"})");
    }
}

TEST(DaemonLink, PhoneSeatFailuresTakeNothingAndLeaveNoPlayer) {
    // Gives the profile a join that is waiting to be claimed. The blocks below look for the same
    // "tok" afterwards, to show that a failed claim does not use it up.
    auto pending_state = [](const std::string& addr) {
        auto state = state_for(addr);
        state->with([](AppState& s) { s.pending_joins["p-ann"] = PendingJoin{"tok", 4'000'000'000u}; });
        return state;
    };
    {
        ScriptedDaemon daemon(close_after_hello());
        auto state = pending_state(daemon.addr);
        EXPECT_EQ(run_now(claim_phone_seat(state, PhoneSeat{"p-ann"})), 502u);
        state->with([](AppState& s) { EXPECT_EQ(s.pending_joins.at("p-ann").id, "tok"); });
    }
    {
        // The daemon closes the link once the player is asked for.
        const std::string welcome = text_of(ScriptedDaemon::welcome());
        ScriptedDaemon daemon([welcome](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
            co_await d.read(ws);
            co_await d.send_raw(ws, welcome);
            // The join is read before the close, so this failure falls in the wait for the new
            // player. In the block above the link was lost before there was a welcome.
            co_await d.read(ws);
            auto [ec] = co_await ws.async_close(boost::beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
            (void)ec;
        });
        auto state = pending_state(daemon.addr);
        EXPECT_EQ(run_now(claim_phone_seat(state, PhoneSeat{"p-ann"})), 502u);
        const auto got = daemon.received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], R"({"type":"join_phone_player","name":"Ann","avatar":"fox"})");
    }
    {
        // The player shows up after the 2 seconds: the phone has its 504 by
        // then, and the player the daemon made stays in the party.
        const std::string welcome = text_of(ScriptedDaemon::welcome());
        const std::string late = text_of(state_of({player(5, "Ann")}));
        // Set by the script just before it sends the late player and read by the test after the
        // claim has answered. It is shared and atomic because the script goes on while the test
        // waits for its answer.
        auto sent_late = std::make_shared<std::atomic<bool>>(false);
        ScriptedDaemon daemon([welcome, late, sent_late](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
            co_await d.read(ws);
            co_await d.send_raw(ws, welcome);
            co_await d.read(ws);
            co_await d.pause(std::chrono::milliseconds(3000));
            sent_late->store(true);
            co_await d.send_raw(ws, late);
            co_await d.drain(ws);
        });
        auto state = pending_state(daemon.addr);
        EXPECT_EQ(run_now(claim_phone_seat(state, PhoneSeat{"p-ann"})), 504u);
        EXPECT_FALSE(sent_late->load()) << "the 504 waited for the late player";
        const auto got = daemon.received();
        // The hello and the join, and nothing after the 504. A message to remove the late player
        // would make it three.
        ASSERT_EQ(got.size(), 2u) << "something was sent after the join";
        state->with([](AppState& s) { EXPECT_EQ(s.pending_joins.at("p-ann").id, "tok"); });
    }
}

// A web join takes only the player its own join made: a player that another
// client (a couch pad) adds under the same name at the same moment is never
// bound, renamed or given the profile's owner key.

const std::string couch_face = R"({"face":1})";

TEST(OwnJoin, TheNewPlayerThatShowsWhatTheJoinAskedFor) {
    struct Case {
        const char* what;
        std::vector<protocol::Player> players;
        std::vector<int> known;
        JoinAsked asked;
        std::optional<int> found;
    };
    // A player is ours when it was not known before, has the name asked for, and has the avatar
    // asked for if there was one. Exactly one may fit. Players 7 and 8 both being "Ann" with "fox"
    // gives none, because picking either could take somebody else's player. With no avatar asked,
    // 8 is found by its name even though it wears the couch's face.
    const Case cases[] = {
        {"only the couch's player so far", {player(7, "Ann", couch_face)}, {}, {"Ann", "fox"}, std::nullopt},
        {"the couch's and ours", {player(7, "Ann", couch_face), player(8, "Ann", "fox")}, {}, {"Ann", "fox"}, 8},
        {"ours was there before the join", {player(8, "Ann", "fox")}, {8}, {"Ann", "fox"}, std::nullopt},
        {"another name", {player(8, "Bob", "fox")}, {}, {"Ann", "fox"}, std::nullopt},
        {"an empty avatar is one too", {player(7, "Ann", couch_face), player(8, "Ann", "")}, {}, {"Ann", ""}, 8},
        {"two alike: which is ours is unknown", {player(7, "Ann", "fox"), player(8, "Ann", "fox")}, {}, {"Ann", "fox"},
         std::nullopt},
        {"no avatar asked: the name alone", {player(1, "Bob", couch_face), player(8, "Ann", couch_face)}, {1},
         {"Ann", std::nullopt}, 8},
    };
    for (const auto& c : cases) {
        std::vector<protocol::PlayerId> known;
        // The table writes ids as plain numbers to stay readable; they become real ids here, by
        // the same rule that built the players.
        for (int n : c.known) known.push_back(id_of(n));
        const auto found = own_joined_player(party_of(c.players), known, c.asked);
        EXPECT_EQ(found, c.found ? std::optional(id_of(*c.found)) : std::nullopt) << c.what;
    }
}

// A daemon where a couch pad's player named Ann comes in just before ours:
// its party_state shows the couch's player first, then both.
ScriptedDaemon::Script couch_join_crosses_ours() {
    return [](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        co_await d.read(ws);
        co_await d.send(ws, ScriptedDaemon::welcome());
        // Made before the awaits: g++ 12 destroys temporaries of an awaited expression twice.
        const auto couch = player(7, "Ann", couch_face, "#aaaaaa");
        const protocol::ServerMessage couch_first = protocol::server::PartyState{party_of({couch})};
        const protocol::ServerMessage both = protocol::server::PartyState{party_of({couch, player(8, "Ann", "fox")})};
        const protocol::ServerMessage applied =
            protocol::server::PartyState{party_of({couch, player(8, "Ann", "fox", "#123456")})};
        const std::string ours = id_of(8).to_string();
        for (;;) {
            auto text = co_await d.read(ws);
            // An empty read means the link has ended, and it is the loop's way out.
            if (!text) co_return;
            if (text->find(R"("type":"join_party")") != std::string::npos ||
                text->find(R"("type":"join_phone_player")") != std::string::npos) {
                // The couch's player arrives alone first. A claim that took the first new player
                // it saw would settle on 7 here, before 8 had been shown at all.
                co_await d.send(ws, couch_first);
                co_await d.send(ws, both);
            } else if (text->find(R"("type":"set_player_skin_color")") != std::string::npos &&
                       text->find(ours) != std::string::npos) {
                // Sent for a colour change that names player 8. Had the claim set the colour on 7,
                // this frame would never come and the claim could not be confirmed. It shows name,
                // avatar and colour together, which is what a profile needs to count as applied.
                co_await d.send(ws, applied);
            }
        }
    };
}

TEST(OwnJoin, ACouchPlayerOfTheSameNameIsNeverTaken) {
    {
        SCOPED_TRACE("a profile's join");
        ScriptedDaemon daemon(couch_join_crosses_ours());
        AppState initial = app_state_new(daemon.addr, "http://192.168.1.20:7913");
        initial.profiles["p-ann"] = Profile{"p-ann", "Ann", "#123456", std::nullopt, "fox"};
        auto state = std::make_shared<SharedAppState>(std::move(initial));
        auto result = run_now(daemon_client_with_timeout(state, SeatClaim{"p-ann", 0, std::nullopt, std::nullopt}, {}));
        ASSERT_TRUE(result.claimed()) << result.status;
        EXPECT_EQ(result.answer->find("player_id")->as_string(), id_of(8).to_string());
        // The answer and the stored binding are checked apart: the answer tells the client who it
        // is, and the binding is what the state keeps for the profile. Both must name player 8.
        EXPECT_EQ(state->with([](AppState& s) { return s.bindings.at("p-ann"); }), id_of(8));
        // Every frame the daemon got is searched, so a rename, profile or colour change aimed at
        // player 7 is caught even when the claim ended on the right player.
        for (const auto& text : daemon.received()) {
            EXPECT_EQ(text.find(id_of(7).to_string()), std::string::npos) << "sent about the couch's player: " << text;
        }
    }
    {
        SCOPED_TRACE("a phone's join");
        ScriptedDaemon daemon(couch_join_crosses_ours());
        auto state = std::make_shared<SharedAppState>(app_state_new(daemon.addr, "http://192.168.1.20:7913"));
        // There is no stored profile behind this join. The name and avatar in the request are all
        // there is to tell player 8 from the couch's player of the same name.
        auto created = run_now(create_phone_player(state, *json::parse(R"({"display_name":"Ann","avatar":"fox"})")));
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(*created, id_of(8));
    }
}

}  // namespace
}  // namespace velvary::local_web
