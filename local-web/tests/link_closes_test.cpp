// How the web server's daemon links end against a daemon that misbehaves at
// the end: one that never answers a close frame, and one that stops reading.
// A request answers from what its exchange got, inside its own limit; the
// close frame still goes out, and its wait for the daemon runs after the
// answer. A send that the daemon does not take ends at its own bound.

#include "frame_daemon.hpp"
#include "http_test_client.hpp"
#include "run_now.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/server/cloud_delivery.hpp"
#include "velvary/local_web/server/cloud_seats.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/phone_seat.hpp"
#include "velvary/local_web/server/room_controls.hpp"
#include "velvary/local_web/server/server.hpp"
#include "velvary/local_web/server/settings_relay.hpp"
#include "velvary/local_web/server/web_settings.hpp"
#include "velvary/platform/environment.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::Frame;
using testing::FrameDaemon;

const protocol::PlayerId ann = json::Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
const json::Uuid active_id = json::Uuid::parse("00000000-0000-4000-8000-0000000000a1").value();
const json::Uuid warm_id = json::Uuid::parse("00000000-0000-4000-8000-0000000000b2").value();

// Ann on seat 1; "tanks" played, "quiz" warm.
protocol::PartySnapshot party() {
    protocol::PartySnapshot p;
    protocol::Player a;
    a.id = ann;
    a.name = "Ann";
    p.players = {a};
    p.seats = {protocol::Seat{0, protocol::SeatOccupant{protocol::SeatEmpty{}}, std::nullopt},
               protocol::Seat{1, protocol::SeatOccupant{protocol::SeatLocal{ann}}, std::nullopt}};
    protocol::SessionInfo active;
    active.id = active_id;
    active.game = "tanks";
    active.phase = protocol::SessionPhase::running;
    p.active_session = active;
    protocol::SessionInfo warm;
    warm.id = warm_id;
    warm.game = "quiz";
    p.warm_session = warm;
    return p;
}

std::string welcome_text() {
    return protocol::server_message_to_json(protocol::server::Welcome{1, party(), 0, std::nullopt});
}

std::string type_of(const Frame& frame) {
    if (frame.opcode != Frame::text) return {};
    auto value = json::parse(frame.payload);
    const json::Value* type = value && value->is_object() ? value->find("type") : nullptr;
    return type && type->is_string() ? type->as_string() : std::string{};
}

// A close frame as the link sends it: no code, no reason.
bool closes(const Frame& frame) { return frame.opcode == Frame::close && frame.payload.empty(); }

// When the daemon did what the test is about, shared with its script.
struct Marks {
    std::mutex lock;
    std::optional<Clock::time_point> at;
    void mark() {
        std::lock_guard guard(lock);
        at = Clock::now();
    }
    std::optional<Clock::time_point> get() {
        std::lock_guard guard(lock);
        return at;
    }
};

// The web server as the daemon starts it, on its own runtime, with Ann's
// phone bound. It starts without a daemon address, so that no standing link
// of its own talks to the daemon meanwhile; its exchanges read the address
// from the state, where it is put afterwards.
struct Server {
    fs::path dir;
    std::unique_ptr<WebServerRuntime> runtime;
    std::uint16_t port = 0;

    explicit Server(const std::string& daemon_addr) {
        std::string pattern = (fs::temp_directory_path() / "velvary-closes-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        WebServerOptions options;
        options.settings =
            read_web_settings(platform::Environment({{"XDG_DATA_HOME", dir.string()}, {"VELVARY_OFFLINE", "1"}}));
        options.settings.port = 0;
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        runtime = WebServerRuntime::start(std::move(options));
        port = runtime->port().value_or(0);
        runtime->state()->with([&](AppState& s) {
            s.daemon_addr = daemon_addr;
            s.bindings["p-ann"] = ann;
        });
    }
    ~Server() {
        runtime.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST(LinkCloses, ARoomReadWelcomedLateAnswersInsideItsLimit) {
    // The opening takes most of the read's 4 seconds: the handshake comes
    // late, and the welcome late inside its own 2 seconds.
    Marks welcomed;
    const std::string welcome = welcome_text();
    FrameDaemon daemon(
        [&](FrameDaemon::Link& link) -> asio::awaitable<void> {
            if (!co_await link.next()) co_return;
            co_await link.pause(milliseconds(1500));
            welcomed.mark();
            co_await link.send_text(welcome);
            while (co_await link.next()) {
            }
        },
        {.handshake_delay = milliseconds(1800)});
    Server server(daemon.addr);
    ASSERT_NE(server.port, 0);

    const auto start = Clock::now();
    auto reply = testing::http_request(server.port, "GET", "/api/actions?profile=p-ann");
    const auto answered = Clock::now();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, "null");
    const auto at = welcomed.get();
    ASSERT_TRUE(at);
    EXPECT_GE(*at - start, std::chrono::seconds(3)) << "the welcome was meant to come near the limit";
    EXPECT_LT(answered - start, connect_daemon_deadline);
    // On the welcome, not after a wait for the close's answer.
    EXPECT_LT(answered - *at, daemon_close_wait);

    // The close frame still goes out, and the daemon never answers it.
    EXPECT_TRUE(daemon.wait_until(
        [](const FrameDaemon::Links& links) {
            return std::any_of(links.begin(), links.end(),
                               [](const auto& frames) { return !frames.empty() && closes(frames.back()); });
        },
        std::chrono::seconds(10)));
    // Stopping the server ends the close that still waits for that answer.
    const auto stopping = Clock::now();
    server.runtime.reset();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(3));
}

TEST(LinkCloses, APhoneJoinWhosePlayerNeverShowsStillSendsTheClose) {
    // The daemon welcomes and takes the join, but no new player ever shows.
    const std::string welcome = welcome_text();
    FrameDaemon daemon([&](FrameDaemon::Link& link) -> asio::awaitable<void> {
        if (!co_await link.next()) co_return;
        co_await link.send_text(welcome);
        while (co_await link.next()) {
        }
    });
    auto state = std::make_shared<SharedAppState>(app_state_new(daemon.addr, "http://192.168.1.20:7913"));
    auto created =
        run_within(create_phone_player(state, *json::parse(R"({"display_name":"Bo"})")), std::chrono::seconds(20));
    ASSERT_TRUE(created) << "the join still holds its caller";
    ASSERT_FALSE(*created);
    EXPECT_EQ(created->error(), 504u);
    // The join went out, and the link ended with a close frame, not a drop.
    EXPECT_TRUE(daemon.wait_until(
        [](const FrameDaemon::Links& links) {
            return std::any_of(links.begin(), links.end(), [](const auto& frames) {
                const bool joined = std::any_of(frames.begin(), frames.end(),
                                                [](const Frame& f) { return type_of(f) == "join_phone_player"; });
                return joined && !frames.empty() && closes(frames.back());
            });
        },
        std::chrono::seconds(10)))
        << "no close frame after the join";
}

// A busy party's daemon: it welcomes, takes the join and makes no player for
// it, and from shortly before the join's bound until the link ends it sends
// one party_state after another on that link. The join's wait is then over
// while a read is still pending, and one of those frames ends that read
// after the close has begun. Other links (a leave) are only read.
FrameDaemon::Script busy_party_ignoring_joins() {
    return [](FrameDaemon::Link& link) -> asio::awaitable<void> {
        // Written here: g++ 12 destroys temporaries of an awaited expression twice.
        const std::string welcome = welcome_text();
        const std::string busy = protocol::server_message_to_json(protocol::server::PartyState{party()});
        if (!co_await link.next()) co_return;
        co_await link.send_text(welcome);
        auto asked = co_await link.next();
        if (!asked) co_return;
        if (type_of(*asked) != "join_phone_player") {
            while (co_await link.next()) {
            }
            co_return;
        }
        auto ended = std::make_shared<bool>(false);
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](FrameDaemon::Link& l, std::shared_ptr<bool> done) -> asio::awaitable<void> {
                while (co_await l.next()) {
                }
                *done = true;
            }(link, ended),
            asio::detached);
        co_await link.pause(new_phone_player_wait - milliseconds(300));
        while (!*ended) {
            co_await link.send_text(busy);
            co_await link.pause(milliseconds(1));
        }
    };
}

// Runs every step at once on one runtime of the test's own; each result,
// none for a step that had not ended within the budget.
template <class T>
std::vector<std::optional<T>> run_all_within(std::vector<asio::awaitable<T>> steps, std::chrono::seconds budget) {
    asio::io_context io;
    std::vector<std::optional<T>> results(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        asio::co_spawn(io, std::move(steps[i]), [&results, i](std::exception_ptr failed, T value) {
            if (!failed) results[i] = std::move(value);
        });
    }
    io.run_for(budget);
    return results;
}

TEST(LinkCloses, AJoinOutlastedByABusyPartyIsTooLateAndNothingElse) {
    FrameDaemon daemon(busy_party_ignoring_joins());
    std::string pattern = (fs::temp_directory_path() / "velvary-busy-join-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    AppState initial = app_state_new(daemon.addr, "http://192.168.1.20:7913");
    initial.memory = load_player_memory(dir / "players.json").value();
    auto state = std::make_shared<SharedAppState>(std::move(initial));
    const PhoneSeatOptions options{[] { return std::int64_t{1'000'000}; }, {}};

    // Joins of different names run side by side; each is one round.
    constexpr std::size_t rounds = 10;
    for (int wave = 0; wave < 2; ++wave) {
        std::vector<asio::awaitable<unsigned>> claims;
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < rounds; ++i) {
            const std::string id = fmt::format("p-{}-{}", wave, i);
            ids.push_back(id);
            state->with([&](AppState& s) {
                s.profiles[id] = Profile{id, fmt::format("Busy {} {}", wave, i), "#123456", std::nullopt, ""};
                s.pending_joins[id] = PendingJoin{"tok-" + id, 1'000'300};
            });
            claims.push_back(claim_phone_seat(state, PhoneSeat{id}, options));
        }
        const auto statuses = run_all_within(std::move(claims), std::chrono::seconds(30));
        for (std::size_t i = 0; i < rounds; ++i) {
            ASSERT_TRUE(statuses[i]) << ids[i] << ": the claim still holds its caller";
            EXPECT_EQ(*statuses[i], 504u) << ids[i];
            state->with([&](AppState& s) {
                auto at = s.pending_joins.find(ids[i]);
                ASSERT_NE(at, s.pending_joins.end()) << ids[i];
                EXPECT_EQ(at->second, (PendingJoin{"tok-" + ids[i], 1'000'300})) << ids[i];
                EXPECT_FALSE(s.bindings.contains(ids[i])) << ids[i];
            });
        }
    }

    // The cloud's requests for a seat of their own take the same join: each is given up.
    CloudSession session("https://cloud.velvary.example/", CloudHttp());
    std::vector<PhoneSeatRequests> requests(rounds);
    std::vector<Updates> replies(rounds);
    std::vector<asio::awaitable<bool>> stages;
    const std::vector<CloudSeat> no_seats;
    for (std::size_t i = 0; i < rounds; ++i) {
        auto reply = read_json_text<Updates>(fmt::format(
            R"({{"updates":[],"pending":[{{"id":"c{}","phone_seat":true,"profile":{{"display_name":"Cloud {}"}}}}]}})", i, i));
        ASSERT_TRUE(reply);
        replies[i] = std::move(*reply);
        stages.push_back([](CloudSession c, AppStateHandle s, PhoneSeatRequests& r, const Updates& u,
                            const std::vector<CloudSeat>& seats) -> asio::awaitable<bool> {
            co_await apply_phone_seat_requests(std::move(c), std::move(s), r, u, seats);
            co_return true;
        }(session, state, requests[i], replies[i], no_seats));
    }
    const auto staged = run_all_within(std::move(stages), std::chrono::seconds(30));
    for (std::size_t i = 0; i < rounds; ++i) {
        ASSERT_TRUE(staged[i]) << "cloud request " << i << " still holds the bridge";
        const std::string id = fmt::format("c{}", i);
        ASSERT_TRUE(requests[i].contains(id));
        EXPECT_EQ(requests[i].at(id), PhoneSeatRequest(PhoneSeatGivenUp{})) << id;
    }
    EXPECT_TRUE(state->with([](AppState& s) { return s.phone_players.empty(); }));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(LinkCloses, ASettingsChangeConfirmedLateIsASuccess) {
    // The daemon confirms the change well inside its 6 seconds, but later
    // than those 6 seconds less a close's wait.
    constexpr milliseconds confirm_after{5500};
    Marks confirmed;
    const std::string welcome = welcome_text();
    // Written here: g++ 12 destroys temporaries of an awaited expression twice.
    const std::string accepted = protocol::server_message_to_json(protocol::server::SettingsAccepted{"quiz", warm_id, 5});
    FrameDaemon daemon([&](FrameDaemon::Link& link) -> asio::awaitable<void> {
        if (!co_await link.next()) co_return;
        co_await link.send_text(welcome);
        while (auto frame = co_await link.next()) {
            if (type_of(*frame) != "control_settings") continue;
            co_await link.pause(confirm_after);
            confirmed.mark();
            co_await link.send_text(accepted);
        }
    });
    Server server(daemon.addr);
    ASSERT_NE(server.port, 0);

    const std::string body = fmt::format(
        R"({{"profile":"p-ann","command":{{"action":"set","instance":"{}","expected_revision":4,"values":{{"rounds":5}}}}}})",
        warm_id.to_string());
    auto reply = testing::http_request(server.port, "POST", "/api/settings", body, "application/json", {},
                                       std::chrono::seconds(30));
    const auto answered = Clock::now();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u) << reply->body;
    EXPECT_EQ(reply->body, "null");
    const auto at = confirmed.get();
    ASSERT_TRUE(at);
    // The settings read that follows the change costs no close wait either.
    EXPECT_LT(answered - *at, daemon_close_wait);

    // Every link, the change's and the two reads', ends with its close
    // frame after the answer; the change's link sent nothing else.
    EXPECT_TRUE(daemon.wait_until(
        [](const FrameDaemon::Links& links) {
            return !links.empty() && std::all_of(links.begin(), links.end(), [](const auto& frames) {
                return !frames.empty() && closes(frames.back());
            });
        },
        std::chrono::seconds(10)));
    const auto links = daemon.links();
    auto change = std::find_if(links.begin(), links.end(), [](const auto& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return type_of(f) == "control_settings"; });
    });
    ASSERT_NE(change, links.end());
    ASSERT_EQ(change->size(), 3u);
    EXPECT_EQ(type_of((*change)[0]), "hello");
    EXPECT_EQ(type_of((*change)[1]), "control_settings");
    EXPECT_TRUE(closes((*change)[2]));
}

TEST(LinkCloses, ASendTheDaemonDoesNotTakeEndsAtItsBound) {
    // More than the socket buffers on both sides hold while the daemon,
    // after its welcome, reads nothing more.
    const std::string large(16 * 1024 * 1024, 'a');
    struct Case {
        std::string_view what;
        // The failure as the caller sees it; none when it did not end in time.
        std::function<std::optional<std::string>(const std::string& addr)> run;
        std::string failure;
    };
    const Case cases[] = {
        {"the cloud's delivery",
         [&](const std::string& addr) -> std::optional<std::string> {
             auto state = std::make_shared<SharedAppState>(app_state_new(addr, "http://192.168.1.20:7913"));
             protocol::client::PlayerStoreDrives drives{"wss://cloud.test/hub", {{"main", large}}};
             auto sent = run_within(send_once_to_daemon(state, protocol::ClientMessage(std::move(drives))),
                                    std::chrono::seconds(20));
             if (!sent) return std::nullopt;
             return *sent ? "sent" : "not sent";
         },
         "not sent"},
        {"a phone player's join",
         [&](const std::string& addr) -> std::optional<std::string> {
             auto state = std::make_shared<SharedAppState>(app_state_new(addr, "http://192.168.1.20:7913"));
             json::Object profile;
             profile.emplace_back("display_name", json::Value(large));
             auto created = run_within(create_phone_player(state, json::Value(std::move(profile))), std::chrono::seconds(20));
             if (!created) return std::nullopt;
             return *created ? std::string("joined") : std::to_string(created->error());
         },
         "502"},
        {"a settings change",
         [&](const std::string& addr) -> std::optional<std::string> {
             Command command;
             command.instance = active_id;
             command.expected_revision = 4;
             command.values["note"] = large;
             auto changed = run_within(relay_settings_change(DaemonTarget{addr, ""}, CloudSeat{1, ann.to_string(), 0}, ann,
                                                             std::string("tanks"), command),
                                       std::chrono::seconds(20));
             if (!changed) return std::nullopt;
             return *changed ? std::string("changed") : changed->error();
         },
         std::string(host_disconnected)},
    };
    for (const auto& c : cases) {
        const std::string welcome = welcome_text();
        FrameDaemon daemon(
            [welcome](FrameDaemon::Link& link) -> asio::awaitable<void> {
                if (!co_await link.next()) co_return;
                co_await link.send_text(welcome);
                co_await link.pause(std::chrono::minutes(2));
            },
            {.receive_buffer = 64 * 1024});
        const auto start = Clock::now();
        const auto failure = c.run(daemon.addr);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(failure) << c.what << ": the send still holds its caller";
        EXPECT_EQ(*failure, c.failure) << c.what;
        // Held until its bound (the daemon never takes it all), then no longer.
        EXPECT_GE(took, daemon_send_wait) << c.what;
        EXPECT_LT(took, daemon_send_wait + std::chrono::seconds(3)) << c.what;
    }
}

}  // namespace
}  // namespace velvary::local_web
