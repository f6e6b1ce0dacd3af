// The store task: commands served in order and coalesced per pair, saves
// retried and then reported, SetDrives linking drives only after a sync,
// and the timer's schedule on an injected clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "store_support.hpp"
#include "velvary/store/hub_sync.hpp"
#include "velvary/store/link_drive.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/store/store_task.hpp"
#include "velvary/zorbin/values.hpp"

using namespace velvary;
using namespace velvary::store;
using namespace std::chrono_literals;
using store::testing::LogCapture;
using store::testing::TempDir;
using store::testing::open_at;

namespace {

// Syncs by doing nothing, or fails for the owners it is told to.
class FakeHub final : public HubSync {
public:
    // The pass is noted before the outcome is chosen, so failed passes are listed too. There is no
    // lock: this hub is for tests that call the store's functions on their own thread.
    StoreResult<void> sync(StoreAccess&, const std::string&, const std::string& owner, const std::string& drive) override {
        passes.emplace_back(owner, drive);
        if (failing.contains(owner)) return std::unexpected(std::string("the hub did not answer"));
        return {};
    }
    // May be changed between calls, to let an owner succeed first and fail later.
    std::set<std::string> failing;
    std::vector<std::pair<std::string, std::string>> passes;
};

// A pass that lasts until the store cancels it.
class StuckHub final : public HubSync {
public:
    // Announces that it has started, then blocks until cancel and returns an error, never a
    // success. The cancelled flag is not reset, so a pass begun after the cancel ends at once.
    StoreResult<void> sync(StoreAccess&, const std::string&, const std::string&, const std::string&) override {
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return cancelled_; });
        return std::unexpected(std::string("the hub sync was stopped"));
    }
    // Called from another thread than the one blocked in sync. The flag is set under the same
    // mutex the waiter checks it under, so a cancel that comes before the wait is not missed.
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    // The limit turns a pass that never starts into a false result instead of a test that hangs.
    bool wait_started() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return started_; });
    }
    // Lets a test hold one save in progress until closing has reached the hub.
    bool wait_cancelled() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return cancelled_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool cancelled_ = false;
};

// The text must be valid JSON, for value() throws otherwise.
protocol::SavedPlayerData saved(const char* text, std::uint64_t revision) {
    return protocol::SavedPlayerData{json::parse(text).value(), revision};
}

}  // namespace

TEST(StoreTask, CommandsAreServedInOrderAndTheLastOneWins) {
    TempDir dir;
    {
        auto handle = spawn_store_task(open_at(dir.path()));
        // Three saves for one pair, whether written one by one or merged in the queue, must end
        // with round 3.
        for (std::int64_t i = 1; i <= 3; ++i) send_save_player_settings(handle, "local:a", "quiz", {{"round", i}});
        send_save_player_data(handle, "local:a", "quiz", saved(R"({"b":1,"a":2})", 4));
        send_save_player_data(handle, "local:a", "board", saved("[]", 1));
    }  // the last handle waits for the queue to drain
    PlayerStore store = open_at(dir.path());
    // Five commands but two pairs: the settings and the progress of local:a's quiz share one
    // record, and the board has its own.
    ASSERT_EQ(store.record_index.size(), 2u);
    auto state = read_player_games(store).value();
    EXPECT_EQ(state.settings["local:a"]["quiz"], (SettingMap{{"round", std::int64_t{3}}}));
    EXPECT_EQ(state.data["local:a"]["quiz"], saved(R"({"a":2,"b":1})", 4));
    EXPECT_EQ(state.data["local:a"]["board"], saved("[]", 1));
    auto record = store.db->get_resource(zorbin::Subject::parse(store.record_index.at(RecordKey{"local:a", "quiz"})));
    // The keys were sent as b, a and are stored as a, b, so the stored text does not depend on the
    // order in which they came.
    EXPECT_EQ(record->find(data_property())->fmt(), R"({"a":2,"b":1})");
    EXPECT_EQ(record->find(settings_property())->fmt(), R"({"round":3})");
}

TEST(StoreTask, ASendAfterTheEndIsRefusedQuietly) {
    // A handle that was never connected to a task refuses a send in the same way as one that was
    // closed.
    PlayerStoreHandle none;
    EXPECT_FALSE(send_save_player_settings(none, "local:a", "quiz", {}));

    TempDir dir;
    auto handle = spawn_store_task(open_at(dir.path()));
    // Both handles lead to the same task, so closing through one also ends sending through the
    // other.
    const PlayerStoreHandle copy = handle;
    EXPECT_TRUE(send_save_player_settings(copy, "local:a", "quiz", {{"round", std::int64_t{1}}}));
    LogCapture log;
    // Served what was queued, and its thread has ended.
    handle.close();
    EXPECT_TRUE(log.has("saved to the player store kind=settings game=quiz"));
    // Taken after the close so that the refused sends below can be shown to add no log line.
    const auto lines = log.lines().size();
    EXPECT_FALSE(send_save_player_settings(copy, "local:a", "quiz", {{"round", std::int64_t{2}}}));
    // The command comes back to the caller as it was sent.
    auto back = send_save_player_data(handle, "local:a", "quiz", saved("2", 2));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().owner, "local:a");
    EXPECT_EQ(back.error().game, "quiz");
    EXPECT_EQ(back.error().data, saved("2", 2));
    auto drives = send_player_store_drives(copy, "wss://hub.example/", {{"local:a", "zorbin:drive-a"}});
    ASSERT_FALSE(drives);
    EXPECT_EQ(drives.error().drives, (std::map<std::string, std::string>{{"local:a", "zorbin:drive-a"}}));
    EXPECT_EQ(log.lines().size(), lines);
    // Closing a second time is allowed and does nothing more.
    handle.close();
}

TEST(StoreTask, AFailedSaveIsTriedAgainThenReported) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    // The index names a record the database does not hold: every write fails.
    store.record_index.insert_or_assign(RecordKey{"local:a", "quiz"}, "zorbin:gone");
    std::vector<std::string> lost;
    StoreTaskOptions options;
    options.save_attempts = 2;
    // Collects without a lock because the vector is read only after the scope below has ended, and
    // with it the store task.
    options.save_lost = [&](const std::string& owner, const std::string& game, const std::string& error) {
        lost.push_back(owner + " " + game + " " + error);
    };
    LogCapture log;
    {
        // The task takes the store with its altered index. When the handle goes out of scope the
        // queue is drained, which includes whatever tries the save still has left.
        auto handle = spawn_store_task(std::move(store), options);
        send_save_player_data(handle, "local:a", "quiz", saved("1", 1));
    }
    std::size_t warnings = 0;
    for (const auto& line : log.lines())
        if (line.starts_with("warning velvary_store: could not save to the player store error=")) ++warnings;
    // Two attempts give two warnings; the one error and the one save_lost call come after the
    // second.
    EXPECT_EQ(warnings, 2u);
    EXPECT_TRUE(log.has("error velvary_store: a save to the player store is lost error="));
    EXPECT_TRUE(log.has("owner=" + owner_for_log("local:a") + " game=quiz attempts=2"));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost[0].starts_with("local:a quiz ")) << lost[0];
}

TEST(StoreTask, EverySavedDataCommandIsAnsweredStoredOrLost) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    // The index points at a record that is not in the database, so local:b's save fails while
    // local:a's works.
    store.record_index.insert_or_assign(RecordKey{"local:b", "quiz"}, "zorbin:gone");
    std::mutex mutex;
    std::vector<std::string> answers;
    StoreTaskOptions options;
    // With a single attempt the first failure is final, so there is no retry to wait for.
    options.save_attempts = 1;
    options.data_settled = [&](const DataSettled& d) {
        std::lock_guard lock(mutex);
        answers.push_back(d.owner + " " + d.game + " " + std::to_string(d.revision) + (d.stored ? " stored" : " lost"));
    };
    {
        auto handle = spawn_store_task(std::move(store), options);
        send_save_player_data(handle, "local:a", "quiz", saved("1", 1));
        send_save_player_data(handle, "local:b", "quiz", saved("1", 1));
        // A settings save is served like the others but brings no data_settled answer, which is
        // why the list below has two entries for three commands.
        send_save_player_settings(handle, "local:a", "board", {});
        handle.close();
        // Closed: refused, and never answered.
        EXPECT_FALSE(send_save_player_data(handle, "local:a", "quiz", saved("2", 2)));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"local:a quiz 1 stored", "local:b quiz 1 lost"}));
}

// A store that fails the chosen tries of each pair's saves (counted from 1
// per pair) and writes the others for real.
struct FailingTries {
    // The numbers of the tries that fail: {1} lets the second succeed, {1, 2, 3} fails the first
    // three.
    std::set<int> failing;
    // Keyed by owner and game together, so a try for one pair does not move the count of another.
    std::map<std::string, int> tries;
    StoreResult<void> operator()(PlayerStore& store, HubSync& hub, const StoreCommand& command) {
        if (const auto* data = std::get_if<SaveData>(&command)) {
            // The count goes up before the lookup, so the first try is number 1. Commands other
            // than SaveData are not counted and go straight to the real function.
            if (failing.contains(++tries[data->owner + " " + data->game]))
                return std::unexpected(std::string("the disk is full"));
        }
        return run_store_command(store, hub, command);
    }
};

TEST(StoreTask, ASaveIsAnsweredOnceOnEveryRoadOfItsRetries) {
    struct Case {
        const char* name;
        std::set<int> failing;
        bool close_at_once;  // the last chance at the end, not the 2 s retry
        const char* answer;
        bool kept;
    };
    // The limit of attempts is left at its default here, and the last case relies on it: with
    // tries 1 to 3 failing the save must be given up, for a fourth try would store it.
    const std::vector<Case> cases = {
        {"stored on its first try", {}, false, "local:a quiz 1 stored [1]", true},
        {"failed once, stored on its retry", {1}, false, "local:a quiz 1 stored [1]", true},
        {"failed once, stored on its last chance at the end", {1}, true, "local:a quiz 1 stored [1]", true},
        {"failed on every try: given up", {1, 2, 3}, false, "local:a quiz 1 lost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::mutex mutex;
        std::condition_variable answered;
        std::vector<std::string> answers;
        StoreTaskOptions options;
        // Each case starts with an empty count, so its tries are numbered from 1 again.
        options.run_command = FailingTries{c.failing, {}};
        options.data_settled = [&](const DataSettled& d) {
            // The callback runs on the store's side while the test waits, so the list needs the
            // lock.
            std::lock_guard lock(mutex);
            answers.push_back(d.owner + " " + d.game + " " + std::to_string(d.revision) +
                              (d.stored ? " stored " + json::to_string(d.data.value().data) : " lost"));
            // The stored data comes along only with a success. A lost save gives no data, and the
            // text above reads the value only when it was stored.
            EXPECT_EQ(d.data.has_value(), d.stored);
            answered.notify_all();
        };
        auto handle = spawn_store_task(open_at(dir.path()), options);
        ASSERT_TRUE(send_save_player_data(handle, "local:a", "quiz", saved("[1]", 1)));
        // Waiting here leaves the retries to the task's own timer; 30 s is ample for tries 2 s
        // apart. Skipping the wait lets the close overtake the timer, so the second try has to
        // come from the drain.
        if (!c.close_at_once) {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(answered.wait_for(lock, 30s, [&] { return !answers.empty(); }));
        }
        handle.close();
        // Compared after the close, when no further answer can arrive, so an answer given twice
        // would show up as a second entry.
        EXPECT_EQ(answers, std::vector<std::string>{c.answer});
        PlayerStore reopened = open_at(dir.path());
        // The reopened store confirms the answer: a save called stored is on disk, and one called
        // lost left no record.
        EXPECT_EQ(reopened.record_index.contains(RecordKey{"local:a", "quiz"}), c.kept);
    }
}

TEST(StoreTask, ClosingEndsARunningHubPassAndWritesWhatIsQueuedWithinItsBudget) {
    // Ten seconds are plenty for the two small saves still queued; zero leaves no time for them.
    for (const auto budget : {10000ms, 0ms}) {
        SCOPED_TRACE(budget.count());
        TempDir dir;
        auto hub = std::make_shared<StuckHub>();
        std::mutex mutex;
        std::vector<bool> answers;
        StoreTaskOptions options;
        options.hub = hub;
        options.drain_budget = budget;
        options.data_settled = [&](const DataSettled& d) {
            std::lock_guard lock(mutex);
            answers.push_back(d.stored);
        };
        // The first save is under way when the store closes (it goes on once
        // the hub is told to stop, which closing does after it closed the
        // queue): the two behind it are still queued.
        auto under_way = std::make_shared<std::promise<void>>();
        options.run_command = [hub, under_way, first = true](PlayerStore& store, HubSync& sync,
                                                             const StoreCommand& command) mutable -> StoreResult<void> {
            // exchange gives true once, so just the first call waits. That matters for the promise
            // as well: setting it a second time would throw.
            if (std::exchange(first, false)) {
                under_way->set_value();
                hub->wait_cancelled();
            }
            return run_store_command(store, sync, command);
        };
        LogCapture log;
        auto handle = spawn_store_task(open_at(dir.path()), options);
        send_player_store_drives(handle, "wss://hub.example/", {{"local:a", "zorbin:drive-a"}});
        // The hub's pass must be blocked before anything is closed, or there would be no running
        // pass to end.
        ASSERT_TRUE(hub->wait_started());
        for (const char* owner : {"local:a", "local:b", "local:c"}) send_save_player_data(handle, owner, "quiz", saved("1", 1));
        ASSERT_EQ(under_way->get_future().wait_for(20s), std::future_status::ready);
        handle.close();
        const bool kept = budget > 0ms;
        // With no budget the save already under way still finishes and is answered stored. The two
        // behind it are not written, but each is answered lost instead of being dropped in
        // silence.
        EXPECT_EQ(answers, (kept ? std::vector<bool>{true, true, true} : std::vector<bool>{true, false, false}));
        EXPECT_EQ(log.has("a save to the player store is lost error=\"the daemon stopped before the save was written\""), !kept);
        PlayerStore reopened = open_at(dir.path());
        // What is on disk matches the answers: three records, or the one that was under way.
        EXPECT_EQ(reopened.record_index.size(), kept ? 3u : 1u);
    }
}

TEST(StoreTask, ClosingCutsAHubThatDoesNotAnswer) {
    // A hub that takes the connection and never says a word: without the
    // cut, closing would wait out the 20 s connect limit.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one and getsockname reads it back for
    // the address below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    TempDir dir;
    StoreTaskOptions options;
    // The real hub client, because the cut has to reach a connection that is waiting on the
    // network.
    options.hub = std::make_shared<WsHubSync>();
    auto handle = spawn_store_task(open_at(dir.path()), options);
    send_player_store_drives(handle, url, {{"local:a", "zorbin:drive-a"}});
    pollfd waiting{listener, POLLIN, 0};
    // Returns once the client has connected, so the close that follows meets a sync in progress.
    // If nothing connects within 20 s, poll returns 0 and the test fails.
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1);
    // Accepted and then kept open without an answer, so the client sees neither a reply nor a
    // hang-up.
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const auto start = std::chrono::steady_clock::now();
    handle.close();
    // Half the connect limit: a close that waited the limit out would take about 20 s and fail,
    // while a slow machine still has room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ::close(accepted);
    ::close(listener);
}

TEST(StoreTask, SetDrivesLinksOnlyDrivesWhoseSyncWorked) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    const std::string own = store.default_drive;
    // Owners are visited in the order of the map, so local:a succeeds, local:b fails and local:c
    // would come after the failure.
    FakeHub hub;
    hub.failing = {"local:b"};
    std::vector<StoredPlayerState> updates;
    // Keeps each state the store sends out, so that the number of updates can be checked as well
    // as their content.
    store.update_sender = [&](StoredPlayerState s) { updates.push_back(std::move(s)); };
    ASSERT_TRUE(run_store_command(store, hub, SaveData{"local:a", "quiz", saved(R"({"level":4})", 4)}));

    LogCapture log;
    auto done = run_store_command(store, hub,
                                  SetDrives{"wss://hub.example", {{"local:a", "zorbin:drive-a"}, {"local:b", "zorbin:drive-b"},
                                                                  {"local:c", "zorbin:drive-c"}}});
    EXPECT_EQ(done, (StoreResult<void>{std::unexpected(std::string("the hub did not answer"))}));
    EXPECT_EQ(store.linked_drives, (std::map<std::string, std::string>{{"local:a", "zorbin:drive-a"}}));
    // The command ends at the first failure: local:b was tried but not linked, and local:c was not
    // tried at all.
    EXPECT_EQ(hub.passes, (std::vector<std::pair<std::string, std::string>>{{"local:a", "zorbin:drive-a"},
                                                                            {"local:b", "zorbin:drive-b"}}));
    // Ann's record moved into her drive; the old one in the store's drive is gone.
    const std::string moved = store.record_index.at(RecordKey{"local:a", "quiz"});
    auto record = store.db->get_resource(zorbin::Subject::parse(moved));
    ASSERT_TRUE(record);
    EXPECT_TRUE(has_parent(*record, "zorbin:drive-a"));
    EXPECT_EQ(record->find(data_property())->fmt(), R"({"level":4})");
    // Moving the record keeps the revision it was saved with, 4, so the move does not count as a
    // newer save.
    EXPECT_EQ(data_revision_of(*record), 4);
    // One update, for the one drive that was linked; the failure of local:b sends none.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].data, (DataByOwner{{"local:a", {{"quiz", saved(R"({"level":4})", 4)}}}}));
    // The sync came before the link, so the owner stays pending and a later pass takes the moved
    // record to the hub.
    EXPECT_TRUE(store.pending_owners.contains("local:a"));

    // A link to the store's own drive is refused before anything changes.
    EXPECT_EQ(link_player_drive(store, "local:c", own), (StoreResult<void>{std::unexpected(std::string(own_drive_refusal))}));
    EXPECT_FALSE(store.linked_drives.contains("local:c"));

    // The periodic pass covers linked drives of the hub's list only; a failure
    // leaves the owner pending for the next try.
    hub.passes.clear();
    // Cleared so that the entry found at the end can only come from the failed pass.
    store.pending_owners.clear();
    hub.failing = {"local:a"};
    // Given nullopt, the pass is not limited to chosen owners: local:a is visited though nothing
    // is pending. local:b was never linked, so it is left out.
    sync_linked_drives(store, hub, std::nullopt);
    EXPECT_EQ(hub.passes, (std::vector<std::pair<std::string, std::string>>{{"local:a", "zorbin:drive-a"}}));
    EXPECT_TRUE(log.has("warning velvary_store: could not sync the player store error=\"the hub did not answer\" owner=" +
                        owner_for_log("local:a")));
    EXPECT_TRUE(store.pending_owners.contains("local:a"));
}

TEST(StoreTask, MergingIntoALinkedDriveKeepsTheNewerDataAndJoinsSettings) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    FakeHub hub;
    // The drive already holds a record of the pair (as a sync would bring it).
    store.linked_drives["local:a"] = "zorbin:drive-a";
    // With the link set by hand, these two saves go into the drive and build the record that is
    // already there when the real link is made.
    ASSERT_TRUE(run_store_command(store, hub, SaveSettings{"local:a", "quiz", {{"b", std::int64_t{3}}}}));
    ASSERT_TRUE(run_store_command(store, hub, SaveData{"local:a", "quiz", saved("[7]", 3)}));
    const std::string in_drive = store.record_index.at(RecordKey{"local:a", "quiz"});
    // Forgetting the link and the index makes the next saves start a second record for the same
    // pair, this time in the store's own drive.
    store.linked_drives.clear();
    store.record_index.clear();
    ASSERT_TRUE(run_store_command(store, hub, SaveSettings{"local:a", "quiz", {{"a", std::int64_t{1}}, {"b", std::int64_t{2}}}}));
    ASSERT_TRUE(run_store_command(store, hub, SaveData{"local:a", "quiz", saved("[9]", 7)}));
    const std::string earlier = store.record_index.at(RecordKey{"local:a", "quiz"});
    // Guards the setup: if both saves had hit the same record, there would be nothing to merge.
    ASSERT_NE(earlier, in_drive);

    ASSERT_TRUE(link_player_drive(store, "local:a", "zorbin:drive-a"));
    // The record in the drive is the one that stays, with its subject, and the index must point to
    // it.
    EXPECT_EQ(store.record_index.at(RecordKey{"local:a", "quiz"}), in_drive);
    auto record = store.db->get_resource(zorbin::Subject::parse(in_drive)).value();
    // Settings are joined key by key: a comes from the earlier record, and for b, which both have,
    // the drive's 3 wins over 2.
    EXPECT_EQ(record.find(settings_property())->fmt(), R"({"a":1,"b":3})");
    // Progress is not joined but chosen by revision: "[9]" at 7 replaces the drive's "[7]" at 3,
    // and its revision comes with it.
    EXPECT_EQ(record.find(data_property())->fmt(), "[9]");
    EXPECT_EQ(data_revision_of(record), 7);
    EXPECT_FALSE(store.db->get_resource(zorbin::Subject::parse(earlier)));
}

TEST(StoreTask, TheIndexPrefersTheHigherRevisionThenTheSmallerSubject) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    FakeHub hub;
    // Clearing the index after a save makes the store forget the record, so the next save of the
    // same pair creates another. That gives local:a three records, at revisions 5 and 3 and one
    // with settings alone, and local:b two.
    ASSERT_TRUE(run_store_command(store, hub, SaveData{"local:a", "quiz", saved("5", 5)}));
    const std::string five = store.record_index.at(RecordKey{"local:a", "quiz"});
    store.record_index.clear();
    ASSERT_TRUE(run_store_command(store, hub, SaveData{"local:a", "quiz", saved("3", 3)}));
    const std::string three = store.record_index.at(RecordKey{"local:a", "quiz"});
    store.record_index.clear();
    ASSERT_TRUE(run_store_command(store, hub, SaveSettings{"local:a", "quiz", {}}));
    ASSERT_TRUE(run_store_command(store, hub, SaveSettings{"local:b", "quiz", {}}));
    const std::string zero_a = store.record_index.at(RecordKey{"local:a", "quiz"});
    store.record_index.clear();
    ASSERT_TRUE(run_store_command(store, hub, SaveSettings{"local:b", "quiz", {}}));
    const std::string zero_b2 = store.record_index.at(RecordKey{"local:b", "quiz"});
    (void)zero_a;
    (void)three;

    // The index is rebuilt from nothing each time, and the second round must choose as the first
    // did.
    for (int round = 0; round < 2; ++round) {
        store.record_index.clear();
        auto found = collect_player_games(store, store.default_drive);
        ASSERT_TRUE(found);
        // Every record is returned, duplicates included: three of local:a and two of local:b. The
        // choice of one per pair shows in the index alone.
        EXPECT_EQ(found->size(), 5u);
        EXPECT_EQ(store.record_index.at(RecordKey{"local:a", "quiz"}), five);
    }
    // Collecting again changes nothing.
    auto before = store.record_index;
    // Now with the index filled: the entries already there must neither change nor give way to
    // another record of the pair.
    ASSERT_TRUE(collect_player_games(store, store.default_drive));
    EXPECT_EQ(store.record_index, before);
    (void)zero_b2;
    // Among equal revisions the smaller subject wins.
    std::vector<std::string> b_subjects;
    auto scan = store.db->all_resources(false);
    // The scan also meets resources without an owner and may yield errors; both are passed over.
    while (auto next = scan.next()) {
        if (*next && (*next)->find(owner_property()) && (*next)->find(owner_property())->fmt() == "local:b")
            b_subjects.push_back((*next)->subject().fmt());
    }
    ASSERT_EQ(b_subjects.size(), 2u);
    // Both records hold settings but no progress, so the revision cannot decide between them.
    // Subjects are compared as text, which gives the same winner whatever order the scan takes.
    EXPECT_EQ(store.record_index.at(RecordKey{"local:b", "quiz"}), std::min(b_subjects[0], b_subjects[1]));
}

TEST(StoreTask, TheTimersSchedule) {
    // A made-up time point: the schedule works on the times it is given, so the test needs no
    // waiting.
    const auto start = std::chrono::steady_clock::time_point{} + 1000s;
    SyncSchedule schedule(start);
    // With nothing pending, the next event is the full pass, 60 s after the start.
    EXPECT_EQ(schedule.deadline(start, false), start + 60s);
    // With a save pending, a partial pass is due 2 s from now: 10 + 2 = 12.
    EXPECT_EQ(schedule.deadline(start + 10s, true), start + 12s);
    // 59 + 2 would be 61, but the full pass at 60 comes first and sets the deadline.
    EXPECT_EQ(schedule.deadline(start + 59s, true), start + 60s);
    // The kind of pass depends on the time alone: before 60 s it is partial, from exactly 60 s on
    // it is full.
    EXPECT_EQ(schedule.fired(start + 12s), SyncSchedule::Pass::partial);
    EXPECT_EQ(schedule.fired(start + 60s), SyncSchedule::Pass::full);
    // The next full pass is due a period after the pass ended, not after the timer fired.
    EXPECT_EQ(schedule.fired(start + 60s), SyncSchedule::Pass::full);
    schedule.full_pass_done(start + 75s);
    // The pass ended at 75, so the next full one is due at 75 + 60 = 135, not at 120.
    EXPECT_EQ(schedule.deadline(start + 75s, false), start + 135s);
    EXPECT_EQ(schedule.fired(start + 134s), SyncSchedule::Pass::partial);
    EXPECT_EQ(schedule.fired(start + 135s), SyncSchedule::Pass::full);
}

namespace {

// Counts the passes per owner, from the hub sync's thread.
class CountingHub final : public HubSync {
public:
    // The count changes under the lock and the waiters are woken each time, because the test reads
    // it from its own thread.
    StoreResult<void> sync(StoreAccess&, const std::string&, const std::string& owner, const std::string&) override {
        std::lock_guard lock(mutex);
        passes[owner] += 1;
        changed.notify_all();
        return {};
    }
    // Waits for at least the given count, since further passes may come in before the waiter
    // looks. An owner without a pass so far counts as 0.
    bool wait_for(const std::string& owner, int count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return passes[owner] >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> passes;
};

}  // namespace

TEST(StoreTask, AQueueKeptBusyStillLetsBothPassesRun) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    // Ann saves all the time; Bob is linked but never saves, so only the full pass syncs him.
    store.linked_drives = {{"local:a", "zorbin:drive-a"}, {"local:b", "zorbin:drive-b"}};
    // The hub is set in the store beforehand, so no SetDrives command, with a sync of its own,
    // disturbs the counts.
    store.hub = HubSettings{"wss://hub.example", store.linked_drives};
    auto hub = std::make_shared<CountingHub>();
    std::atomic<std::int64_t> offset{0};
    const auto start = std::chrono::steady_clock::now();
    StoreTaskOptions options;
    options.hub = hub;
    // This clock stands still until offset is changed, and offset is atomic because the task reads
    // it from another thread.
    options.clock = [&] { return start + std::chrono::seconds(offset.load()); };
    auto handle = spawn_store_task(std::move(store), options);

    std::atomic<bool> busy{true};
    std::jthread sender([&] {
        // Faster than the task writes, so the queue never runs empty.
        for (std::int64_t i = 0; busy; ++i) send_save_player_settings(handle, "local:a", "quiz", {{"round", i}});
    });
    // The minute has passed while commands keep coming: the full pass still
    // gets its turn and syncs every linked drive.
    offset = 61;
    // local:b saves nothing, so a pass for it proves that the full pass ran. The check has to be
    // an EXPECT: an ASSERT would return with busy still true, and the sender's destructor would
    // then wait for a loop that does not end.
    EXPECT_TRUE(hub->wait_for("local:b", 1, 20s));
    int after_full = 0;
    {
        std::lock_guard lock(hub->mutex);
        // The passes of local:a so far, which may include partial ones. The last wait asks for one
        // more than this number.
        after_full = hub->passes["local:a"];
    }
    EXPECT_GE(after_full, 1);
    // Commands less than 2 s apart postpone the partial pass; 2 s after the
    // last one it syncs the owner that saved, and only that one.
    busy = false;
    // Joined before the final save is sent, so that no save from the flood can follow it.
    sender.join();
    // The flood may have stopped before a save came after the full pass; this
    // one is the last save for sure.
    send_save_player_settings(handle, "local:a", "quiz", {{"round", -1}});
    EXPECT_TRUE(hub->wait_for("local:a", after_full + 1, 20s));
    {
        std::lock_guard lock(hub->mutex);
        // Still the single full pass: the partial pass left out the linked owner that had not
        // saved.
        EXPECT_EQ(hub->passes["local:b"], 1);
    }
    handle.close();
}
