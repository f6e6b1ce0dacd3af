#pragma once
// The store task: one thread that owns the player store and serves the
// daemon's saves one after another, in the order sent. The sync passes with
// the hub run on a thread of their own beside it: their sockets and waits
// never hold a command back, and their database work comes to the task as
// short steps, run between commands, one at a time, so the task stays the
// store's one writer. The daemon only queues commands and never waits; the
// queue keeps at most one pending save per (owner, game) and kind, a newer
// one taking the older one's place, so it stays bounded. Each saved-data
// command is reported once it is committed (or given up), so the daemon tells
// a game its save is stored only when it is.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velvary/store/store_db.hpp"

namespace velvary::store {

struct SaveSettings {
    std::string owner;
    std::string game;
    SettingMap settings;
};
struct SaveData {
    std::string owner;
    std::string game;
    protocol::SavedPlayerData data;
};
struct SetDrives {
    std::string url;
    std::map<std::string, std::string> drives;
};
using StoreCommand = std::variant<SaveSettings, SaveData, SetDrives>;

inline constexpr std::string_view hub_sync_stopped = "the hub sync was stopped";

// The store as the hub sync reaches it: each step runs where the store lives,
// between its commands, and the caller waits for it; the store never waits
// for the caller.
class StoreAccess {
public:
    virtual ~StoreAccess() = default;
    // True once the step has run; false when the store takes no more steps
    // (it is closing), the step not run.
    virtual bool run(const std::function<void(PlayerStore&)>& step) = 0;
};

// Runs each step at once, for a caller that holds the store itself.
class DirectStoreAccess final : public StoreAccess {
public:
    explicit DirectStoreAccess(PlayerStore& store) : store_(store) {}
    bool run(const std::function<void(PlayerStore&)>& step) override {
        step(store_);
        return true;
    }

private:
    PlayerStore& store_;
};

// A step that gives a result: the step's own, or "the hub sync was stopped"
// when the store took it no more.
template <typename Step>
auto on_store(StoreAccess& access, Step&& step) -> std::invoke_result_t<Step&, PlayerStore&> {
    std::optional<std::invoke_result_t<Step&, PlayerStore&>> result;
    if (!access.run([&](PlayerStore& store) { result.emplace(step(store)); }))
        return std::unexpected(std::string(hub_sync_stopped));
    return std::move(*result);
}

// One sync pass of an owner's drive with the hub, run off the store task: it
// reaches the store only through the access's steps.
class HubSync {
public:
    virtual ~HubSync() = default;
    // The hub's address is the one the pass was started with: a SetDrives
    // that names another hub meanwhile changes the next pass, not this one.
    virtual StoreResult<void> sync(StoreAccess& store, const std::string& url, const std::string& owner,
                                   const std::string& drive) = 0;
    // From any thread, when the store closes: a pass that is running ends at
    // once, and every later one fails, so queued saves never wait behind the hub.
    virtual void cancel() {}
};

// The sync of a store that names no hub: every pass fails, so no drive is
// linked on the strength of a sync that never ran.
class NoHubSync final : public HubSync {
public:
    StoreResult<void> sync(StoreAccess&, const std::string&, const std::string&, const std::string&) override;
};

// What became of one saved-data command: committed to the store file, or
// given up. A command that took a queued one's place, or made a waiting
// retry pointless, answers for it too: its revision is the higher.
struct DataSettled {
    std::string owner;
    std::string game;
    std::uint64_t revision = 0;
    bool stored = false;
    // What was committed, when stored: the daemon keeps it as the pair's last
    // stored value, to fall back on when a later save is not stored.
    std::optional<protocol::SavedPlayerData> data;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// When the task's timer is due and what it then runs: the full pass over all
// linked drives every 60 s, a partial pass for pending owners 2 s after the
// last command or pass.
class SyncSchedule {
public:
    static constexpr std::chrono::seconds full_period{60};
    static constexpr std::chrono::seconds idle_wait{2};
    enum class Pass { partial, full };

    explicit SyncSchedule(std::chrono::steady_clock::time_point start) : next_full_(start + full_period) {}
    // Armed afresh after every command and pass.
    std::chrono::steady_clock::time_point deadline(std::chrono::steady_clock::time_point now, bool partial_wanted) const;
    // Which pass the fired timer runs.
    Pass fired(std::chrono::steady_clock::time_point now) const;
    // A full pass has ended: the next one is due a period after its end, so a
    // slow pass never makes the next one due at once.
    void full_pass_done(std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::time_point next_full_;
};

struct StoreTaskOptions {
    std::shared_ptr<HubSync> hub = std::make_shared<NoHubSync>();
    SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
    // A failed save is tried this many times in all, 2 s apart.
    int save_attempts = 3;
    // Told of a save that failed for good.
    std::function<void(const std::string& owner, const std::string& game, const std::string& error)> save_lost;
    // Most commands waiting; past it a send is refused.
    std::size_t queue_limit = 4096;
    // Called on the task's thread for every saved-data command.
    std::function<void(const DataSettled&)> data_settled;
    // Once the queue is closed, how long the task goes on writing what is
    // queued; what is left then is logged as lost.
    std::chrono::milliseconds drain_budget{3000};
    // What runs one save command; tests put a store that fails chosen writes
    // here. SetDrives goes to the hub sync's thread.
    std::function<StoreResult<void>(PlayerStore&, HubSync&, const StoreCommand&)> run_command;
};

class StoreQueue;

// The sending side of the store task's queue. The last copy to go closes the
// queue; the task serves what is queued, then ends, and the last copy's
// destruction waits for that.
class PlayerStoreHandle {
public:
    // Queued, or the command handed back unsent when the task has ended or
    // the queue is full (logged).
    std::expected<void, StoreCommand> send(StoreCommand command) const;
    // Stops taking commands, ends a running hub pass, and waits until the
    // task has written what is queued (within its drain budget) and ended.
    // Later sends are refused. The last copy's destruction does the same.
    void close() const;

private:
    friend PlayerStoreHandle spawn_store_task(PlayerStore store, StoreTaskOptions options);
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Starts the task on a thread of its own with the store.
PlayerStoreHandle spawn_store_task(PlayerStore store, StoreTaskOptions options = {});

// Each queues its command, or hands it back unsent to the caller when the
// task has ended or its queue is full.
std::expected<void, SaveSettings> send_save_player_settings(const PlayerStoreHandle& handle, const std::string& owner,
                                                            const std::string& game, SettingMap settings);
std::expected<void, SaveData> send_save_player_data(const PlayerStoreHandle& handle, const std::string& owner,
                                                    const std::string& game, protocol::SavedPlayerData data);
std::expected<void, SetDrives> send_player_store_drives(const PlayerStoreHandle& handle, const std::string& url,
                                                        std::map<std::string, std::string> drives);

// What one command does, all of it on the caller's thread (SetDrives's
// passes included); errors are the command's failure.
StoreResult<void> run_store_command(PlayerStore& store, HubSync& hub, const StoreCommand& command);
// One sync pass per linked drive of the hub's drives, or only the filter's
// owners, on the caller's thread.
void sync_linked_drives(PlayerStore& store, HubSync& hub, const std::optional<std::set<std::string>>& filter);

// The pieces of both, which the task splits between itself and the sync's thread.
// The linked drives a pass covers: (owner, drive) in owner order.
std::vector<std::pair<std::string, std::string>> drives_to_sync(const PlayerStore& store,
                                                                const std::optional<std::set<std::string>>& filter);
// One pass per pair; a failed one is logged and its owner made pending again.
void sync_drives(StoreAccess& store, HubSync& hub, const std::string& url,
                 const std::vector<std::pair<std::string, std::string>>& drives);
// Takes SetDrives's hub settings and gives the pairs it newly links.
std::vector<std::pair<std::string, std::string>> take_drives(PlayerStore& store, const SetDrives& command);
// For each pair in turn: its pass, the link, the player's saved state sent
// back; the first failure ends it.
StoreResult<void> link_synced_drives(StoreAccess& store, HubSync& hub, const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& drives);

}  // namespace velvary::store
