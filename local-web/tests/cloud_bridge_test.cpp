// The cloud bridge task against the fake cloud lobby service and the real
// daemon: registration and its back-off, polls with their bearer token and
// "activity", a new registration after a 401, a carried token, and a phone
// that joins through the cloud, is picked up and linked to its seat.

#include "daemon_process.hpp"
#include "fake_cloud.hpp"
#include "http_runtime.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/server/cloud_bridge.hpp"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <thread>

namespace velvary::local_web {
namespace {

using namespace std::chrono_literals;
using testing::CloudRequest;
using testing::DaemonProcess;
using testing::FakeCloud;
using testing::json_reply;

// Waits for something another thread does; a safety limit, not a timing.
template <class F>
bool eventually(F&& done) {
    // The condition is tested before the deadline, so one that already holds returns true at once.
    // It runs many times on the calling thread, so it must bear being repeated; false means that
    // 20 real seconds went by.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Text that does not parse fails the test but does not end it: the caller goes on with a default
// Value.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// Runs one cloud bridge task on a thread of its own, with a clock that moves only when a test
// moves it. A test scripts the cloud, calls start, then alternates advance, which lets a waiting
// cycle go on, with wait_cycles, which blocks until the cycle has ended. The lock guards the
// counters, last and log, which the task's hooks write on the runner thread while the test reads
// them.
struct Bridge {
    // Must stay ahead of session: members are initialised in the order they are declared, and
    // session is built from http.cloud().
    testing::ClientRuntime http;
    FakeCloud& cloud;
    std::filesystem::path dir;
    AppStateHandle state;
    CloudSession session;
    std::shared_ptr<ManualBridgeClock> clock = std::make_shared<ManualBridgeClock>();
    std::mutex lock;
    std::condition_variable changed;
    int cycles = 0;
    // Cycles that ended once the cloud had seen a pickup.
    int cycles_after_pickup = 0;
    BridgeTaskState last;
    std::vector<std::string> log;
    boost::asio::io_context io;
    std::thread runner;

    Bridge(FakeCloud& cloud, const std::string& daemon_addr)
        : cloud(cloud), session(cloud.origin(), http.cloud()) {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a string that can
        // be modified.
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-bridge-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        AppState initial = app_state_new(daemon_addr, "http://192.168.1.20:7913");
        // The directory is new and empty, so this loads a file that does not exist yet; that has
        // to count as a success, or value() would throw.
        initial.memory = load_player_memory(dir / "players.json").value();
        // The state and the task are both given the session that the tests read tokens and links
        // from.
        initial.cloud_session = session;
        initial.cloud_bridge = true;
        state = std::make_shared<SharedAppState>(std::move(initial));
    }
    ~Bridge() {
        // Stopped between cycles, with no request of its own on the way.
        if (runner.joinable()) (void)eventually([&] { return clock->sleepers() > 0; });
        // The task is written to go on from cycle to cycle, so io.run would not return by itself;
        // stop makes it return, and only then can the join finish.
        io.stop();
        if (runner.joinable()) runner.join();
        // A request still out ends before the runtime it waits on goes.
        http.client()->stop();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir, ec);
    }

    // Call it once at most, since assigning a new thread over a joinable one ends the program.
    // Tokens and cache entries that the first cycle should find are set before it.
    void start() {
        BridgeOptions options;
        options.clock = clock;
        options.log = [this](spdlog::level::level_enum level, std::string_view target, std::string_view message,
                             const std::vector<LogField>& fields) {
            // Gives "level target message key=value", for example "warning
            // velvary_local_web::cloud cloud poll failed cause=HTTP 401". The tests compare whole
            // lines, so a change to this format breaks them.
            std::string line = fmt::format("{} {} {}", spdlog::level::to_string_view(level), target, message);
            for (const auto& f : fields) line += fmt::format(" {}={}", f.key, f.value);
            std::lock_guard guard(lock);
            log.push_back(std::move(line));
        };
        options.after_cycle = [this](const BridgeTaskState& task) {
            // Counting and waking happen under one lock, so a waiter cannot check the count and
            // then miss the wake-up that follows.
            std::lock_guard guard(lock);
            ++cycles;
            // The cloud's record is asked at the end of the cycle, so the cycle that made the
            // pickup is itself counted.
            if (!this->cloud.requests("POST", "/v1/lobbies/pickup").empty()) ++cycles_after_pickup;
            last = task;
            changed.notify_all();
        };
        boost::asio::co_spawn(io, cloud_bridge_task(session, state, std::move(options)), boost::asio::detached);
        runner = std::thread([this] { io.run(); });
    }

    // Moves the clock once the task waits on it.
    void advance(std::chrono::seconds d) {
        // If the clock moved before the task had begun its wait, the task would measure its wait
        // from the later time and sleep on. A failed assertion leaves only this function, and the
        // test carries on.
        ASSERT_TRUE(eventually([&] { return clock->sleepers() > 0; }));
        clock->advance(d);
    }
    bool wait_cycles(int n) {
        // n is the total since start, not the number of further cycles, so a count already reached
        // returns at once. The 30 seconds are real time, independent of the bridge's clock.
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 30s, [&] { return cycles >= n; });
    }
    // Woken by each cycle's end, not by spinning: a loaded machine keeps
    // its cores for the daemon and the fake cloud.
    bool wait_cycles_after_pickup(int n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 60s, [&] { return cycles_after_pickup >= n; });
    }
    int cycles_done() {
        std::lock_guard guard(lock);
        return cycles;
    }
    int cycles_done_after_pickup() {
        std::lock_guard guard(lock);
        return cycles_after_pickup;
    }
    std::vector<std::string> log_lines() {
        std::lock_guard guard(lock);
        return log;
    }
    std::string device() {
        return state->with([](AppState& s) { return s.memory.data.device; });
    }
};

// A well-formed poll reply that changes no seat and has nobody waiting, for tests that only need
// the poll to succeed.
const std::string empty_updates = R"({"updates":[],"pending":[],"room_code":"QWERTY"})";

class CloudBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // An assertion that fails in SetUp keeps the test body from running, so a missing daemon
        // shows as this one message and not as a string of timeouts.
        ASSERT_TRUE(daemon.snapshot()) << "the daemon did not start";
    }
    DaemonProcess daemon;
    FakeCloud cloud;
    // Declared after cloud because its initialiser calls it; it is held for the whole test unless
    // the test resets it.
    std::unique_ptr<testing::ScopedTrust> trusted = cloud.trust();
};

TEST_F(CloudBridge, AFailedRegistrationWaits30SecondsAndASuccessfulOnePollsAtOnce) {
    // Scripted replies are used up in order: the first registration gets the 500, the second the
    // token. On the bridge's clock the first goes out at 3 seconds, the back-off ends at 33 and
    // the second goes out at 36.
    cloud.script("POST", "/v1/lobbies/register", {json_reply("{}", 500), json_reply(R"({"token":"tok-1"})")});
    cloud.script("POST", "/v1/lobbies/poll", {json_reply(empty_updates)});
    Bridge bridge(cloud, daemon.addr);
    bridge.start();

    bridge.advance(3s);
    ASSERT_TRUE(cloud.wait_for("POST", "/v1/lobbies/register", 1));
    // The back-off: the cycle does not end before 30 seconds have passed.
    bridge.advance(29s);
    // With 29 of the 30 seconds gone the failed cycle is still open, and the single sleeper is the
    // back-off itself.
    EXPECT_EQ(bridge.cycles_done(), 0);
    EXPECT_EQ(bridge.clock->sleepers(), 1u);
    // The clock is moved directly here, as the check above has just shown that the task is waiting
    // on it.
    bridge.clock->advance(1s);
    ASSERT_TRUE(bridge.wait_cycles(1));
    EXPECT_EQ(bridge.session.token(), std::nullopt);
    // And the next cycle's own 3 seconds.
    bridge.advance(2s);
    EXPECT_EQ(cloud.requests("POST", "/v1/lobbies/register").size(), 1u);
    bridge.clock->advance(1s);
    // The second cycle both registers and polls, so a new token is used without another wait.
    ASSERT_TRUE(bridge.wait_cycles(2));

    auto registers = cloud.requests("POST", "/v1/lobbies/register");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(registers[1].body, R"({"device":")" + bridge.device() + R"("})");
    EXPECT_EQ(registers[1].header("content-type"), "application/json");
    // No token exists yet, so a registration must carry no authorization header.
    EXPECT_EQ(registers[1].header("authorization"), std::nullopt);

    auto polls = cloud.requests("POST", "/v1/lobbies/poll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].header("authorization"), "Bearer tok-1");
    json::Value body = parsed(polls[0].body);
    ASSERT_TRUE(body.is_object());
    std::vector<std::string> keys;
    // The keys are collected in the order the object gives them, so the comparison below checks
    // their order as well as their presence.
    for (const auto& [key, value] : body.as_object()) keys.push_back(key);
    // The daemon's player store gives the room its agent.
    EXPECT_EQ(keys, (std::vector<std::string>{"seats", "discovery", "zorbin_agent", "activity"}));
    // The receipt must be there as a null; leaving the key out would fail the assertion.
    const json::Value* receipt = body.find("discovery")->find("agent_receipt");
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->is_null());

    EXPECT_EQ(bridge.session.token(), "tok-1");
    EXPECT_EQ(json::to_string(bridge.session.player_links()), R"({"room_code":"QWERTY","pending":[]})");
    // Logged once with its cause; the token never.
    auto lines = bridge.log_lines();
    EXPECT_EQ(lines, std::vector<std::string>{"warning velvary_local_web::cloud cloud registration failed cause=HTTP 500"});
}

TEST_F(CloudBridge, A401ForgetsTheTokenAndTheNextCycleRegistersAgain) {
    // Three cycles follow: register with tok-1 and poll, poll and get the 401, then register with
    // tok-2 and poll.
    cloud.script("POST", "/v1/lobbies/register", {json_reply(R"({"token":"tok-1"})"), json_reply(R"({"token":"tok-2"})")});
    cloud.script("POST", "/v1/lobbies/poll",
                 {json_reply(R"({"updates":[],"pending":[{"id":"x"}],"room_code":"AAAAAA"})"), json_reply("", 401),
                  json_reply(empty_updates)});
    Bridge bridge(cloud, daemon.addr);
    bridge.session.with_link_cache([](auto& cache) {
        // A link put in by hand, so that the empty cache after the 401 shows it was cleared and
        // not merely never filled.
        cache["someone"] = CachedPairingLink{CloudSeat{0, "someone", 0}, "link", std::chrono::steady_clock::now()};
        return 0;
    });
    bridge.start();

    bridge.advance(3s);
    ASSERT_TRUE(bridge.wait_cycles(1));
    EXPECT_EQ(json::to_string(bridge.session.player_links()), R"({"room_code":"AAAAAA","pending":[{"id":"x"}]})");
    bridge.advance(3s);
    ASSERT_TRUE(bridge.wait_cycles(2));
    // The 401 takes the token, the player links and the cached pairing links together; the new
    // registration waits for the next cycle.
    EXPECT_EQ(bridge.session.token(), std::nullopt);
    EXPECT_EQ(json::to_string(bridge.session.player_links()), "{}");
    EXPECT_EQ(bridge.session.with_link_cache([](auto& cache) { return cache.size(); }), 0u);

    bridge.advance(3s);
    ASSERT_TRUE(bridge.wait_cycles(3));
    EXPECT_EQ(bridge.session.token(), "tok-2");
    auto polls = cloud.requests("POST", "/v1/lobbies/poll");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(polls[1].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(polls[2].header("authorization"), "Bearer tok-2");
    // The room log did not change, but the new registration sends it again.
    EXPECT_TRUE(parsed(polls[0].body).find("activity"));
    // The first poll was accepted with the activity in it, so an unchanged log is left out of the
    // second.
    EXPECT_FALSE(parsed(polls[1].body).find("activity"));
    EXPECT_TRUE(parsed(polls[2].body).find("activity"));
    EXPECT_EQ(bridge.log_lines(), std::vector<std::string>{"warning velvary_local_web::cloud cloud poll failed cause=HTTP 401"});
}

TEST_F(CloudBridge, ACarriedTokenPollsWithoutRegistering) {
    cloud.script("POST", "/v1/lobbies/poll", {json_reply(empty_updates)});
    Bridge bridge(cloud, daemon.addr);
    // Set before start, so the first cycle already finds a token and has no reason to register.
    bridge.session.set_token("carried");
    bridge.start();
    bridge.advance(3s);
    ASSERT_TRUE(bridge.wait_cycles(1));
    EXPECT_TRUE(cloud.requests("POST", "/v1/lobbies/register").empty());
    auto polls = cloud.requests("POST", "/v1/lobbies/poll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].header("authorization"), "Bearer carried");
}

TEST_F(CloudBridge, FailuresAreLoggedOncePerCauseAndKeepTheToken) {
    // The second 503 repeats the cause before it and adds no line. The unreadable reply is a new
    // cause, and the last 503 is logged again after the good poll, which makes three lines for
    // four failures.
    cloud.script("POST", "/v1/lobbies/poll",
                 {json_reply("", 503), json_reply("", 503), json_reply("not json"), json_reply(empty_updates),
                  json_reply("", 503)});
    Bridge bridge(cloud, daemon.addr);
    bridge.session.set_token("kept");
    bridge.start();
    for (int n = 1; n <= 5; ++n) {
        // Three seconds are enough for each cycle, also after a failure: a failed poll has no
        // 30-second back-off like that of a failed registration.
        bridge.advance(3s);
        ASSERT_TRUE(bridge.wait_cycles(n));
    }
    EXPECT_EQ(bridge.session.token(), "kept");
    EXPECT_EQ(bridge.log_lines(), (std::vector<std::string>{
                                      "warning velvary_local_web::cloud cloud poll failed cause=HTTP 503",
                                      "warning velvary_local_web::cloud cloud poll failed cause=unreadable reply",
                                      "warning velvary_local_web::cloud cloud poll failed cause=HTTP 503",
                                  }));
    // A 503 did not accept "activity": the next poll carried it again.
    auto polls = cloud.requests("POST", "/v1/lobbies/poll");
    ASSERT_EQ(polls.size(), 5u);
    EXPECT_TRUE(parsed(polls[1].body).find("activity"));
}

TEST_F(CloudBridge, WithoutTheDaemonNothingGoesToTheCloud) {
    // An address where no daemon is expected to answer. The cycles must still end, with no request
    // to the cloud and nothing logged.
    Bridge bridge(cloud, "127.0.0.1:9");
    bridge.start();
    for (int n = 1; n <= 2; ++n) {
        bridge.advance(3s);
        ASSERT_TRUE(bridge.wait_cycles(n));
    }
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_TRUE(bridge.log_lines().empty());
}

TEST_F(CloudBridge, AnUntrustedCertificateIsNoResponse) {
    // The client trusts another throw-away CA only.
    FakeCloud other;
    // The trust in the fixture's cloud is dropped before the other CA's is set up, so that only
    // the other one is in force when the bridge connects.
    trusted.reset();
    testing::ScopedTrust elsewhere(other.ca_file().string());
    Bridge bridge(cloud, daemon.addr);
    bridge.start();
    bridge.advance(3s);
    ASSERT_TRUE(bridge.wait_cycles(1));
    // The connection fails while TLS is being set up, so the fake cloud never gets a request to
    // record.
    EXPECT_TRUE(cloud.requests().empty());
    auto lines = bridge.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the line is compared, which leaves the wording of the TLS failure open.
    EXPECT_TRUE(lines[0].starts_with("warning velvary_local_web::cloud cloud registration failed cause=")) << lines[0];
}

TEST_F(CloudBridge, APhoneJoiningThroughTheCloudGetsASeat) {
    const std::string pending =
        R"([{"id":"pend-1","phone_seat":true,"profile":{"display_name":"Zed","preferred_color":"#ff0000","avatar":""}}])";
    cloud.script("POST", "/v1/lobbies/register", {json_reply(R"({"token":"tok"})")});
    cloud.script("POST", "/v1/lobbies/pickup", {json_reply("{}", 200)});
    // Until the pickup the phone waits; then the cloud links its account to
    // the seat the pickup named.
    cloud.on("POST", "/v1/lobbies/poll", [this, pending](const CloudRequest&) {
        auto pickups = cloud.requests("POST", "/v1/lobbies/pickup");
        if (pickups.empty()) return json_reply(R"({"updates":[],"pending":)" + pending + R"(,"room_code":"ROOM01"})");
        // The seat is sent back exactly as the pickup named it, so the account is linked to the
        // seat the daemon really gave and not to one guessed by the test.
        std::string seat = json::to_string(*parsed(pickups[0].body).find("seat"));
        return json_reply(R"({"updates":[{"seat":)" + seat +
                          R"(,"account":"acc-9","profile":{"display_name":"Zed","skin_color":"#c58c85","avatar":"","preferred_color":"#ff0000"},"profile_revision":1}],"pending":[],"room_code":"ROOM01"})");
    });
    Bridge bridge(cloud, daemon.addr);
    bridge.start();

    // One tick: the join wakes the bridge, which picks the player up and
    // polls again without waiting for the clock.
    const auto started = bridge.clock->now();
    bridge.advance(3s);
    ASSERT_TRUE(cloud.wait_for("POST", "/v1/lobbies/pickup", 1)) << fmt::format("{}", fmt::join(bridge.log_lines(), "\n"));
    // The pickup's cycle ends, and the woken one after it (whether it
    // polled or the daemon was too slow to show it the party) with the
    // clock unmoved: only the wake can have started it.
    ASSERT_TRUE(bridge.wait_cycles_after_pickup(2)) << fmt::format("{}", fmt::join(bridge.log_lines(), "\n")) << "\n"
                                                    << [&] {
                                                           std::string seen;
                                                           for (const auto& r : cloud.requests()) seen += r.path + " ";
                                                           return seen;
                                                       }();
    EXPECT_EQ(bridge.clock->now() - started, 3s);

    // That poll links the account. A claim the daemon was too slow for is
    // tried again on a later cycle, so the clock may move from here on.
    int cycles_seen = bridge.cycles_done();
    // This condition also acts: each time a further cycle has ended and the task is asleep again,
    // it moves the clock by one interval. Remembering the count stops it from moving the clock
    // over and over for the same cycle.
    ASSERT_TRUE(eventually([&] {
        if (bridge.state->with([](AppState& s) { return s.bindings.contains("cloud_acc-9"); })) return true;
        if (bridge.cycles_done() > cycles_seen && bridge.clock->sleepers() > 0) {
            cycles_seen = bridge.cycles_done();
            bridge.clock->advance(3s);
        }
        return false;
    })) << fmt::format("{}", fmt::join(bridge.log_lines(), "\n"));

    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    // The daemon chose the id, so the new player can only be found by the name given in the
    // pending profile.
    std::optional<protocol::PlayerId> zed;
    for (const auto& p : party->players) {
        if (p.name == "Zed") zed = p.id;
    }
    ASSERT_TRUE(zed);
    auto pickup = parsed(cloud.requests("POST", "/v1/lobbies/pickup")[0].body);
    EXPECT_EQ(json::to_string(*pickup.find("pending")), R"("pend-1")");
    // The player named to the cloud must be the one in the daemon's party; the binding checked
    // below then has to hold the same id.
    EXPECT_EQ(json::to_string(*pickup.find("seat")->find("player")), "\"" + zed->to_string() + "\"");
    EXPECT_EQ(cloud.requests("POST", "/v1/lobbies/pickup")[0].header("authorization"), "Bearer tok");

    bridge.state->with([&](AppState& s) {
        // The key is "cloud_" followed by the account from the poll reply, so acc-9 is found as
        // cloud_acc-9.
        EXPECT_EQ(s.bindings.at("cloud_acc-9"), *zed);
        EXPECT_TRUE(s.phone_players.contains(*zed));
        EXPECT_EQ(s.profiles.at("cloud_acc-9").username, "Zed");
        EXPECT_EQ(s.profiles.at("cloud_acc-9").preferred_color, "#ff0000");
    });
    const auto lines = bridge.log_lines();
    EXPECT_NE(std::ranges::find(lines, "info velvary_local_web::cloud linking a phone player status=200"), lines.end());
}

TEST_F(CloudBridge, ACloudAccountTakingOverASeatBringsItsColours) {
    const auto cam = daemon.join("Cam");
    ASSERT_TRUE(cam);
    auto before = daemon.snapshot();
    ASSERT_TRUE(before);
    std::optional<std::uint8_t> index;
    // The occupant is a variant, and only a seat held by a local player has a player_id to compare
    // with Cam's.
    for (const auto& seat : before->seats) {
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant); local && local->player_id == *cam) index = seat.index;
    }
    ASSERT_TRUE(index) << "the new player has no seat";
    // Doubled braces are fmt's escape for single ones; the text comes out like
    // {"index":0,"player":"...","revision":0}.
    const std::string seat = fmt::format(R"({{"index":{},"player":"{}","revision":0}})", *index, cam->to_string());
    cloud.script("POST", "/v1/lobbies/register", {json_reply(R"({"token":"tok"})")});
    cloud.on("POST", "/v1/lobbies/poll", [seat](const CloudRequest&) {
        return json_reply(R"({"updates":[{"seat":)" + seat +
                          R"(,"account":"acc-d","profile":{"display_name":"Dana","skin_color":"#efc39a","avatar":"","preferred_color":"#648cdd"},"profile_revision":1}],"pending":[],"room_code":"ROOM01"})");
    });
    Bridge bridge(cloud, daemon.addr);
    bridge.start();
    bridge.advance(3s);
    // Waits for the binding itself and not for a count of cycles, with the clock moved just once.
    ASSERT_TRUE(eventually([&] {
        return bridge.state->with([](AppState& s) { return s.bindings.contains("cloud_acc-d"); });
    }));

    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    // Looked up by Cam's id: the account takes over the existing player, so the id stays while the
    // name and both colours become Dana's.
    const auto dana = std::ranges::find_if(party->players, [&](const protocol::Player& p) { return p.id == *cam; });
    ASSERT_NE(dana, party->players.end());
    EXPECT_EQ(dana->name, "Dana");
    EXPECT_EQ(dana->color, std::optional<std::string>("#648cdd"));
    EXPECT_EQ(dana->skin_color, std::optional<std::string>("#efc39a"));
}

}  // namespace
}  // namespace velvary::local_web
