// A pass that waits on the hub holds no save: with the hub silent after
// HELLO, taking a large pull slowly, never answering the connection, or its
// name's lookup hanging, a save sent meanwhile (and one sent after it) is
// answered in a commit's time, the pass ends at its bound counted once, and
// closing the store cuts the pass at once and still answers every save.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include "fake_hub/fake_hub.hpp"
#include "deaf_listener.hpp"
#include "store_support.hpp"
#include "velvary/store/hub_sync.hpp"
#include "velvary/store/store_task.hpp"

using namespace velvary;
using namespace velvary::store;
using namespace std::chrono_literals;
using store::testing::DeafListener;
using store::testing::FakeHub;
using store::testing::FakeHubOptions;
using store::testing::HubPeer;
using store::testing::TempDir;
using store::testing::open_at;
using Clock = std::chrono::steady_clock;

namespace {

const std::string owner = "cloud:alice";
const std::string drive = "zorbin:drive-of-alice";

// What the hub saw, with when: the pass waiting on it, the store gone.
class HubEvents {
public:
    void waiting() { note([this] { waiting_.push_back(Clock::now()); }); }
    void gone() { note([this] { gone_.push_back(Clock::now()); }); }
    // The n-th (from 1) of each, once it came, or nothing by the deadline.
    std::optional<Clock::time_point> waiting(std::size_t n, Clock::duration limit) { return nth(waiting_, n, limit); }
    std::optional<Clock::time_point> gone(std::size_t n, Clock::duration limit) { return nth(gone_, n, limit); }
    std::size_t gone_count() {
        std::lock_guard lock(mutex_);
        return gone_.size();
    }

private:
    void note(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    std::optional<Clock::time_point> nth(std::vector<Clock::time_point>& list, std::size_t n, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return list.size() >= n; })) return std::nullopt;
        return list[n - 1];
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> waiting_;
    std::vector<Clock::time_point> gone_;
};

// The saves the task answered, with when.
class Answers {
public:
    void add(const DataSettled& settled) {
        {
            std::lock_guard lock(mutex_);
            answers_.emplace_back(settled, Clock::now());
        }
        changed_.notify_all();
    }
    std::optional<std::pair<DataSettled, Clock::time_point>> wait(const std::string& game, std::uint64_t revision,
                                                                   Clock::duration limit) {
        std::unique_lock lock(mutex_);
        std::optional<std::pair<DataSettled, Clock::time_point>> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& answer : answers_)
                if (answer.first.game == game && answer.first.revision == revision) found = answer;
            return found.has_value();
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<DataSettled, Clock::time_point>> answers_;
};

protocol::SavedPlayerData saved(std::uint64_t revision) {
    return protocol::SavedPlayerData{json::parse(fmt::format(R"({{"round":{}}})", revision)).value(), revision};
}

// HELLO in, a challenge out, AUTH in, AUTH_OK out, SYNC_STATE in.
bool greet(HubPeer& peer) {
    if (!peer.receive()) return false;
    peer.send(store::testing::challenge_frame("c-1"));
    if (!peer.receive()) return false;
    peer.send(store::testing::auth_ok_frame());
    return peer.receive().has_value();
}

// A name lookup that does not come back while the test looks: each call is
// noted and held until the lookup is let go (at the end, or after a minute),
// so no thread is left in it.
class HangingLookup {
public:
    ~HangingLookup() { release(); }
    net::Resolver resolver() const {
        return [state = state_](const std::string&, std::uint16_t) -> std::expected<net::Endpoints, boost::system::error_code> {
            std::unique_lock lock(state->mutex);
            state->calls.push_back(Clock::now());
            state->changed.notify_all();
            state->changed.wait_for(lock, 60s, [&] { return state->released; });
            return std::unexpected(boost::asio::error::host_not_found);
        };
    }
    // The n-th call (from 1), once it came, or nothing by the deadline.
    std::optional<Clock::time_point> call(std::size_t n, Clock::duration limit) const {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, limit, [&] { return state_->calls.size() >= n; })) return std::nullopt;
        return state_->calls[n - 1];
    }
    void release() const {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Clock::time_point> calls;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each pass of the hub sync inside, with when it started and ended and how.
class TimedPasses {
public:
    struct Pass {
        Clock::time_point started;
        Clock::time_point ended;
        std::string error;
    };
    void add(Pass pass) {
        {
            std::lock_guard lock(mutex_);
            passes_.push_back(std::move(pass));
        }
        changed_.notify_all();
    }
    std::optional<Pass> pass(std::size_t n, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return passes_.size() >= n; })) return std::nullopt;
        return passes_[n - 1];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Pass> passes_;
};

class TimedSync final : public HubSync {
public:
    TimedSync(HubLimits limits, std::shared_ptr<TimedPasses> passes)
        : inner_(std::move(limits)), passes_(std::move(passes)) {}
    StoreResult<void> sync(StoreAccess& store, const std::string& url, const std::string& owner,
                           const std::string& drive) override {
        const auto started = Clock::now();
        auto result = inner_.sync(store, url, owner, drive);
        passes_->add({started, Clock::now(), result ? std::string() : result.error()});
        return result;
    }
    void cancel() override { inner_.cancel(); }

private:
    WsHubSync inner_;
    std::shared_ptr<TimedPasses> passes_;
};

}  // namespace

// A lookup of the hub's name that hangs holds neither the pass past its
// connect bound nor the store's close: the pass ends with "the hub did not
// answer" at the bound, and a close while a lookup hangs ends within the
// drain budget with every save answered.
TEST(HubWait, ALookupThatNeverReturnsHoldsNeitherThePassNorTheStop) {
    constexpr auto bound = 2s;
    HangingLookup lookup;
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    store.linked_drives[owner] = drive;
    // A name, so that it is looked up; the first pass is due 2 s after the
    // task starts.
    store.hub = HubSettings{"ws://hub.invalid:9/sync", {{owner, drive}}};
    store.pending_owners = {owner};
    HubLimits limits;
    limits.connect = bound;
    limits.frame = bound;
    limits.resolve = lookup.resolver();
    auto passes = std::make_shared<TimedPasses>();
    Answers answers;
    StoreTaskOptions options;
    options.hub = std::make_shared<TimedSync>(limits, passes);
    options.data_settled = [&answers](const DataSettled& settled) { answers.add(settled); };
    const auto drain_budget = options.drain_budget;
    // The only owner of the hub sync and its loop, once the task has ended.
    std::optional<PlayerStoreHandle> handle = spawn_store_task(std::move(store), std::move(options));

    ASSERT_TRUE(lookup.call(1, 20s));
    const auto sent = Clock::now();
    ASSERT_TRUE(send_save_player_data(*handle, owner, "quiz", saved(1)));
    auto answer = answers.wait("quiz", 1, 20s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->first.stored);
    EXPECT_LT(answer->second - sent, 1s);

    auto pass = passes->pass(1, bound + 20s);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->error, "the hub did not answer");
    EXPECT_GE(pass->ended - pass->started, bound - 50ms);
    EXPECT_LT(pass->ended - pass->started, bound + 1500ms);

    // The owner's next pass hangs in its lookup too; the close does not wait for it.
    ASSERT_TRUE(lookup.call(2, 20s));
    for (std::uint64_t revision = 2; revision <= 4; ++revision)
        ASSERT_TRUE(send_save_player_data(*handle, owner, fmt::format("game-{}", revision), saved(revision)));
    const auto closing = Clock::now();
    handle->close();
    handle.reset();
    EXPECT_LT(Clock::now() - closing, drain_budget);
    for (std::uint64_t revision = 2; revision <= 4; ++revision) {
        auto stored = answers.wait(fmt::format("game-{}", revision), revision, 0s);
        ASSERT_TRUE(stored) << revision;
        EXPECT_TRUE(stored->first.stored) << revision;
    }
}

TEST(HubWait, ASaveIsAnsweredWhileAPassWaitsOnTheHub) {
    enum class Hub { silent, slow_pull, deaf };
    struct Case {
        const char* name;
        Hub hub;
    };
    const std::vector<Case> cases = {
        {"silent after HELLO", Hub::silent},
        {"taking a large pull slowly", Hub::slow_pull},
        {"never answering the connection", Hub::deaf},
    };
    // Long enough that a pass cut by the close is told from one that ran out.
    constexpr auto bound = 5s;
    // One store, opened again for each case (its first opening is the slow
    // one); each case saves games of its own.
    TempDir dir;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto game = [i](std::string_view name) { return fmt::format("{}-{}", name, i); };
        PlayerStore store = open_at(dir.path());
        store.linked_drives[owner] = drive;
        {
            NoHubSync none;
            ASSERT_TRUE(run_store_command(store, none, SaveData{owner, game("quiz"), saved(1)}));
        }
        const std::string record = store.record_index.at(RecordKey{owner, game("quiz")});
        // About 5 MB of history: at 1 MB/s the hub reads it for about 5 s.
        if (c.hub == Hub::slow_pull) store::testing::grow_history(store, record, 20, 256 * 1024);

        HubEvents events;
        std::optional<FakeHub> hub;
        std::optional<DeafListener> deaf;
        std::string url;
        if (c.hub == Hub::deaf) {
            deaf.emplace();
            url = fmt::format("ws://127.0.0.1:{}/sync", deaf->port());
        } else {
            const bool slow = c.hub == Hub::slow_pull;
            hub.emplace(FakeHubOptions{
                .script =
                    [&events, &record, slow](HubPeer& peer) {
                        if (slow) {
                            if (greet(peer)) {
                                peer.send(store::testing::diff_frame(
                                    drive, fmt::format(R"({{"pull":["{}"],"push":[]}})", record)));
                                if (peer.receive_at(1'000'000, [&events] { events.waiting(); }))
                                    peer.send(store::testing::ack_frame());
                            }
                        } else if (peer.receive()) {
                            events.waiting();
                        }
                        while (peer.receive()) {
                        }
                        events.gone();
                    },
                .receive_buffer = 64 * 1024});
            url = hub->url();
        }
        // The first pass is due 2 s after the task starts.
        store.hub = HubSettings{url, {{owner, drive}}};
        store.pending_owners = {owner};

        HubLimits limits;
        limits.connect = bound;
        limits.frame = bound;
        Answers answers;
        StoreTaskOptions options;
        options.hub = std::make_shared<WsHubSync>(limits);
        options.data_settled = [&answers](const DataSettled& settled) { answers.add(settled); };
        auto handle = spawn_store_task(std::move(store), options);

        std::optional<Clock::time_point> waiting;
        if (deaf) {
            if (deaf->connection_waits(20000ms)) waiting = Clock::now();
        } else {
            waiting = events.waiting(1, 20s);
        }
        ASSERT_TRUE(waiting);
        // A save, and one queued right behind it.
        const auto sent = Clock::now();
        ASSERT_TRUE(send_save_player_data(handle, owner, game("quiz"), saved(2)));
        ASSERT_TRUE(send_save_player_data(handle, owner, game("darts"), saved(1)));
        for (const auto& [name, revision] : {std::pair{"quiz", 2}, std::pair{"darts", 1}}) {
            auto answer = answers.wait(game(name), revision, 20s);
            ASSERT_TRUE(answer) << name;
            EXPECT_TRUE(answer->first.stored) << name;
            EXPECT_LT(answer->second - sent, 1s) << name;
            // The pass was still waiting on the hub.
            EXPECT_LT(answer->second - *waiting, bound) << name;
            EXPECT_EQ(events.gone_count(), 0u) << name;
        }

        if (c.hub == Hub::silent) {
            // The silence is counted once from HELLO: the pass ends at the
            // bound, then the owner's next pass comes 2 s later.
            auto ended = events.gone(1, 30s);
            ASSERT_TRUE(ended);
            EXPECT_GE(*ended - *waiting, bound - 100ms);
            EXPECT_LT(*ended - *waiting, bound + bound / 2);
            waiting = events.waiting(2, 20s);
            ASSERT_TRUE(waiting);
        }
        // Closing while the pass waits: it is cut at once, and every save
        // queued before is answered, stored.
        for (std::uint64_t revision = 3; revision <= 5; ++revision)
            ASSERT_TRUE(send_save_player_data(handle, owner, game(fmt::format("game-{}", revision)), saved(revision)));
        const auto closing = Clock::now();
        handle.close();
        EXPECT_LT(Clock::now() - closing, bound / 2);
        for (std::uint64_t revision = 3; revision <= 5; ++revision) {
            auto answer = answers.wait(game(fmt::format("game-{}", revision)), revision, 0s);
            ASSERT_TRUE(answer) << revision;
            EXPECT_TRUE(answer->first.stored) << revision;
        }
    }
}
