/*
 * Gives the player store to one thread and lets the rest of the program reach it through a queue.
 * Saves sent through the handle are queued, written by the task, tried again when they fail, and
 * reported as stored or lost. The slow hub sync has a thread of its own and touches the store only
 * in short steps, which it puts in the same queue and waits for. Closing the handle closes the
 * queue first, then cancels the hub, then waits while the task drains what is left within its time
 * budget.
 */
#include "velvary/store/store_task.hpp"

#include <algorithm>
#include <random>

#include "velvary/store/link_drive.hpp"
#include "velvary/protocol/random.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::store {

using Clock = std::chrono::steady_clock;

// For a store without a hub: each sync fails with the same text, which callers treat like any
// other failed sync.
StoreResult<void> NoHubSync::sync(StoreAccess&, const std::string&, const std::string&, const std::string&) {
    return std::unexpected(std::string("the hub sync is not available"));
}

// The idle wait counts from now, and the task asks again before each wait, so a steady stream of
// commands keeps moving a partial pass back. The full pass has a fixed time and caps the result.
Clock::time_point SyncSchedule::deadline(Clock::time_point now, bool partial_wanted) const {
    if (!partial_wanted) return next_full_;
    return std::min(next_full_, now + idle_wait);
}

// Decided by the time alone: once the full pass is due, it takes the place of the partial one.
SyncSchedule::Pass SyncSchedule::fired(Clock::time_point now) const {
    return now < next_full_ ? Pass::partial : Pass::full;
}

// Counts from the end of the pass, so one that runs long is not followed at once by the next.
void SyncSchedule::full_pass_done(Clock::time_point now) { next_full_ = now + full_period; }

namespace {

// The kind and pair a save stands for; a newer one replaces a queued one.
std::optional<std::pair<int, RecordKey>> save_key(const StoreCommand& command) {
    // The number keeps the kinds apart: new settings for a pair do not replace data queued for the
    // same pair. A SetDrives command has no key, so it is neither merged nor retried.
    if (const auto* s = std::get_if<SaveSettings>(&command)) return std::pair{0, RecordKey{s->owner, s->game}};
    if (const auto* d = std::get_if<SaveData>(&command)) return std::pair{1, RecordKey{d->owner, d->game}};
    return std::nullopt;
}

// Names the game only: owners carry profile texts, and data stays out of logs.
void log_saved(const StoreCommand& command) {
    if (const auto* s = std::get_if<SaveSettings>(&command)) {
        zorbin::log_event(spdlog::level::debug, "velvary_store", "saved to the player store",
                          {{"kind", "settings"}, {"game", s->game}});
    } else if (const auto* d = std::get_if<SaveData>(&command)) {
        zorbin::log_event(spdlog::level::debug, "velvary_store", "saved to the player store",
                          {{"kind", "data"}, {"game", d->game}});
    }
}

constexpr std::string_view stopped_before_written = "the daemon stopped before the save was written";

void warn_failed(const std::string& error) {
    zorbin::log_event(spdlog::level::warn, "velvary_store", "could not save to the player store", {{"error", error}});
}

constexpr std::string_view record_unread = "the record could not be read, so it is not written over";

// Whether the pair's record is one that could not be read: a save built
// without it is not written over it.
bool held_back(const PlayerStore& store, const std::string& owner, const std::string& game) {
    // A pair without an index entry is not held back, so its first save can still create a record.
    const auto entry = store.record_index.find(RecordKey{owner, game});
    return entry != store.record_index.end() && store.unread_records.contains(entry->second);
}

// A save held back is no save: it is logged as one that was not written.
bool hold_back(const PlayerStore& store, const StoreCommand& command) {
    const auto key = save_key(command);
    if (!key || !held_back(store, key->second.owner, key->second.game)) return false;
    zorbin::log_event(spdlog::level::warn, "velvary_store", "save not written over a record that could not be read",
                      {{"kind", key->first == 0 ? "settings" : "data"}, {"game", key->second.game}});
    return true;
}

}  // namespace

// A step of the hub sync waiting for the task: the caller holds the step and
// waits on `done` until the task has run it or turned it down.
struct StoreStep {
    // Shared by the waiting caller and the task, so it lives until both are through with it;
    // settle still uses it after the caller may have woken and gone.
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<bool> ran;
        void settle(bool value) {
            {
                std::lock_guard lock(mutex);
                ran = value;
            }
            changed.notify_all();
        }
        bool wait() {
            std::unique_lock lock(mutex);
            // The condition also covers a step settled before the caller got here: it then returns
            // without waiting.
            changed.wait(lock, [&] { return ran.has_value(); });
            return *ran;
        }
    };
    // Points at the caller's own function, not a copy. That holds because the caller does not
    // return until the step is settled.
    const std::function<void(PlayerStore&)>* step = nullptr;
    std::shared_ptr<Done> done;
};

// The one way into the task: senders and the hub's thread push, the task alone pops. All fields
// that change are guarded by the mutex, and once closed the queue stays closed but still gives out
// what it holds.
class StoreQueue {
public:
    StoreQueue(std::size_t limit, std::chrono::milliseconds drain_budget) : limit_(limit), drain_budget_(drain_budget) {}

    enum class Offer { queued, closed, full };
    // The command is taken only when queued.
    Offer push(StoreCommand& command) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return Offer::closed;
            // A newer save takes over the place of the queued one for the same pair, so it keeps
            // the older one's turn and adds no length. With a limit of 2 and data for games A and
            // B queued, new data for A still goes in, while data for C is refused as full.
            const auto key = save_key(command);
            auto same = key ? std::find_if(queue_.begin(), queue_.end(),
                                           [&](const Entry& queued) {
                                               const auto* c = std::get_if<StoreCommand>(&queued);
                                               // Steps in the queue never match, as only commands
                                               // have a key.
                                               return c && save_key(*c) == key;
                                           })
                            : queue_.end();
            if (same != queue_.end()) {
                *same = std::move(command);
            } else {
                if (queue_.size() >= limit_) return Offer::full;
                queue_.push_back(std::move(command));
            }
        }
        ready_.notify_one();
        return Offer::queued;
    }
    // Queued in turn with the commands; false once closed: a closing store
    // takes no more of the hub's work.
    bool push(StoreStep step) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            // No limit is checked for a step, but it does take up room that counts against the
            // limit for commands.
            queue_.push_back(std::move(step));
        }
        ready_.notify_one();
        return true;
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            // A second close changes nothing; above all it does not move the drain deadline
            // further out.
            if (closed_) return;
            closed_ = true;
            drain_deadline_ = Clock::now() + drain_budget_;
        }
        ready_.notify_one();
    }
    // Once closed: past this, what is still queued is not written.
    std::optional<Clock::time_point> drain_deadline() {
        std::lock_guard lock(mutex_);
        return drain_deadline_;
    }
    // A command or step; nothing when the deadline passed; the end once
    // closed and empty. When one waits and the deadline has passed too,
    // timer_first picks the timer, so a queue that never empties cannot hold
    // the timer off.
    struct End {};
    // Closing wakes the wait as well as a new entry does. What is still queued is handed out
    // before the end is told, so a closed queue is drained in its old order.
    std::variant<StoreCommand, StoreStep, std::monostate, End> pop_until(Clock::time_point deadline, bool timer_first) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
        // With an entry waiting and the deadline passed, timer_first lets the timer have this
        // turn; the entry stays at the front for the next call.
        if (!queue_.empty() && !(timer_first && Clock::now() >= deadline)) {
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            if (auto* step = std::get_if<StoreStep>(&entry)) return std::move(*step);
            return std::get<StoreCommand>(std::move(entry));
        }
        // Looks at the queue again, since the timer may have gone first while entries still wait.
        if (closed_ && queue_.empty()) return End{};
        return std::monostate{};
    }

private:
    using Entry = std::variant<StoreCommand, StoreStep>;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Entry> queue_;
    std::size_t limit_;
    std::chrono::milliseconds drain_budget_;
    bool closed_ = false;
    std::optional<Clock::time_point> drain_deadline_;
};

namespace {

// The hub sync's side of the queue.
class QueuedStoreAccess final : public StoreAccess {
public:
    explicit QueuedStoreAccess(std::shared_ptr<StoreQueue> queue) : queue_(std::move(queue)) {}
    bool run(const std::function<void(PlayerStore&)>& step) override {
        auto done = std::make_shared<StoreStep::Done>();
        // The address of step is good here only because of the wait below; returning earlier would
        // leave the task with a dangling pointer.
        if (!queue_->push(StoreStep{&step, done})) return false;
        // The task answers every step it took, also while it closes.
        return done->wait();
    }

private:
    std::shared_ptr<StoreQueue> queue_;
};

// The hub sync's thread: runs its jobs one after another; each reaches the
// store only through steps.
class SyncThread {
public:
    ~SyncThread() { stop(); }
    bool start() {
        // Takes one job at a time and sleeps when there is none. The lock is held only while a job
        // is taken out, not while it runs, so post does not wait for a long sync.
        auto started = platform::OwnedThread::start("hub-sync", [this](std::stop_token stop, platform::Wakeup& wakeup) {
            while (!stop.stop_requested()) {
                std::function<void()> job;
                {
                    std::lock_guard lock(mutex_);
                    if (!jobs_.empty()) {
                        job = std::move(jobs_.front());
                        jobs_.pop_front();
                    }
                }
                if (job) {
                    job();
                } else {
                    wakeup.wait(stop);
                }
            }
        });
        if (!started) {
            zorbin::log_event(spdlog::level::err, "velvary_store", "could not start the hub sync",
                              {{"error", started.error()}});
            return false;
        }
        thread_ = std::move(*started);
        return true;
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        thread_.wake();
    }
    // Jobs not started are dropped.
    void stop() { thread_.stop(); }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    platform::OwnedThread thread_;
};

// A save that did not go through, with the number of tries so far and the last error, which is
// reported if the save is lost.
struct FailedSave {
    StoreCommand command;
    int attempts = 1;
    std::string error;
};

// Owns the store and does all work on it in one thread, so the store itself needs no lock. Jobs on
// the sync's thread hold a pointer to this object but may only go through access_; what they need
// of the store is copied into them beforehand.
class StoreTask {
public:
    StoreTask(PlayerStore store, StoreTaskOptions options, std::shared_ptr<StoreQueue> queue)
        : store_(std::move(store)), options_(std::move(options)), queue_(std::move(queue)),
          schedule_(options_.clock()), access_(queue_) {
        // A caller can put its own function in here; otherwise the saves go to run_store_command
        // below.
        if (!options_.run_command) options_.run_command = run_store_command;
    }

    void run() {
        // A sync thread that does not start is no reason to stop: saves go on, and start_job skips
        // the hub's work.
        sync_started_ = sync_.start();
        for (;;) {
            const auto now = options_.clock();
            Clock::duration wait;
            if (jobs_ > 0) {
                // A pass is under way: the timer only retries saves.
                wait = retries_.empty() ? std::chrono::hours(24) : Clock::duration(SyncSchedule::idle_wait);
            } else {
                // Either of two things asks for the shorter wait: owners with changes the hub has
                // not had yet, when a hub is set, or saves waiting to be tried again.
                const bool partial = (!store_.pending_owners.empty() && store_.hub) || !retries_.empty();
                // May come out negative when the deadline has passed; the call below raises it to
                // zero.
                wait = schedule_.deadline(now, partial) - now;
            }
            // The queue waits on the real steady clock; the task's own clock only
            // decides what a fired timer runs.
            // Both ready: even odds, drawn afresh on every pass.
            auto next = queue_->pop_until(Clock::now() + std::max(wait, Clock::duration::zero()), coin_(random_));
            if (std::holds_alternative<StoreQueue::End>(next)) break;
            if (auto* step = std::get_if<StoreStep>(&next)) {
                // A closing store cuts the hub's work short.
                const bool take = !queue_->drain_deadline();
                if (take) (*step->step)(store_);
                // Answered even when the step was not run. Otherwise the hub's thread would wait
                // forever, and stopping it at the end would never finish.
                step->done->settle(take);
                continue;
            }
            if (auto* command = std::get_if<StoreCommand>(&next)) {
                if (past_drain_deadline()) {
                    // Once the drain budget is used up, the remaining saves are reported as lost
                    // without a try, hence 0 attempts.
                    lose(*command, std::string(stopped_before_written), 0);
                } else {
                    handle(std::move(*command), 1);
                }
                continue;
            }
            // The timer has fired. Failed saves come first, whichever pass is due and even while a
            // job is under way.
            retry_failed();
            // At most one pass at a time: a job still open puts off the next, and its end comes
            // back as a step.
            if (jobs_ > 0) continue;
            if (schedule_.fired(options_.clock()) == SyncSchedule::Pass::partial) {
                // The set is emptied before the pass starts, so owners who save while it runs are
                // kept for the next one; sync_drives puts back those that failed. It is empty here
                // when only retries had asked for the timer.
                auto owners = std::exchange(store_.pending_owners, {});
                if (!owners.empty()) start_pass(drives_to_sync(store_, owners), false);
            } else {
                // A full pass takes in each linked drive the hub names, so the waiting owners need
                // no pass of their own.
                store_.pending_owners.clear();
                start_pass(drives_to_sync(store_, std::nullopt), true);
            }
        }
        // The hub was told to stop when the queue closed; its thread ends with
        // what it was doing turned down.
        sync_.stop();
        // Saves still waiting for a retry get their last try before the end.
        for (auto& failed : std::exchange(retries_, {}))
            give_up_or_retry(std::move(failed), !past_drain_deadline(), true);
    }

private:
    // The hub's side of a job runs on the sync's thread; its end comes back
    // as a step, so the schedule goes on from there.
    void start_job(std::function<void()> job, bool full) {
        if (!sync_started_) {
            // Marked as done though nothing ran: otherwise the full pass would stay due and the
            // loop would turn without ever waiting.
            if (full) schedule_.full_pass_done(options_.clock());
            return;
        }
        // Raised here and lowered in a step, both on the task's thread, so the count needs no
        // lock.
        jobs_ += 1;
        sync_.post([this, job = std::move(job), full] {
            job();
            const std::function<void(PlayerStore&)> ended = [this, full](PlayerStore&) {
                jobs_ -= 1;
                if (full) schedule_.full_pass_done(options_.clock());
            };
            // Sent after the job, so the task sees the end only when all the job's own steps are
            // through. On a closed queue it is turned down and the count stays up, which does no
            // harm since the task is then ending.
            access_.run(ended);
        });
    }

    void start_pass(std::vector<std::pair<std::string, std::string>> drives, bool full) {
        if (drives.empty()) {
            // A full pass with nothing to sync is over at once and still moves the schedule on.
            if (full) schedule_.full_pass_done(options_.clock());
            return;
        }
        // store_.hub is set here, because drives_to_sync returns no drives without it. The address
        // and the drives are copied into the job, as its thread may not read the store.
        start_job([this, url = store_.hub->url, drives = std::move(drives)] {
            sync_drives(access_, *options_.hub, url, drives);
        }, full);
    }

    void set_drives(const SetDrives& command) {
        // The new hub settings are stored even when no drive has changed; only changed drives
        // start a job.
        auto drives = take_drives(store_, command);
        if (drives.empty()) return;
        // Not a full pass, so the schedule is left alone, but it counts as a job and keeps the
        // timer's passes waiting until it ends.
        start_job(
            [this, url = command.url, drives = std::move(drives)] {
                if (auto linked = link_synced_drives(access_, *options_.hub, url, drives); !linked)
                    warn_failed(linked.error());
            },
            false);
    }

    // The order is fixed: drives go their own way, a save for an unreadable record is turned down,
    // older retries of the pair are dropped, and only then is the save run. A failure counts as
    // its first try.
    void handle(StoreCommand command, int attempt) {
        if (const auto* drives = std::get_if<SetDrives>(&command)) {
            set_drives(*drives);
            return;
        }
        // A save not written over a record that could not be read is no save:
        // its game must not hear that it is stored.
        if (hold_back(store_, command)) {
            settle(command, false);
            return;
        }
        // A newer save of the same pair makes a waiting retry pointless.
        if (const auto key = save_key(command)) {
            // Left in the list, the older save would later be written over the newer one.
            std::erase_if(retries_, [&](const FailedSave& f) { return save_key(f.command) == key; });
        }
        auto done = run(command);
        if (done) {
            log_saved(command);
            settle(command, true);
            return;
        }
        warn_failed(done.error());
        give_up_or_retry(FailedSave{std::move(command), attempt, done.error()}, false);
    }
    // At the end: `last_chance` gives a save that has tries left one more.
    void give_up_or_retry(FailedSave failed, bool last_chance, bool ending = false) {
        // With save_attempts at 3, a save that fails at once waits with 1 attempt, then with 2
        // after the first retry; the third failure makes 3, which is no longer below the limit,
        // and the save is lost. At the end nothing is put back, as no later timer would take it
        // up.
        if (failed.attempts < options_.save_attempts && !last_chance && !ending) {
            retries_.push_back(std::move(failed));
            return;
        }
        // Only reached for a save with tries left while the task ends within its budget. The try
        // is counted first, so the number logged with a lost save includes it.
        if (last_chance && failed.attempts < options_.save_attempts) {
            failed.attempts += 1;
            auto done = run(failed.command);
            if (done) {
                log_saved(failed.command);
                settle(failed.command, true);
                return;
            }
            warn_failed(done.error());
            failed.error = done.error();
        }
        lose(failed.command, failed.error, failed.attempts);
    }

    StoreResult<void> run(const StoreCommand& command) { return options_.run_command(store_, *options_.hub, command); }

    // The end of a save that will not be tried again: it is logged, the save_lost callback is
    // told, and data is settled as not stored. Commands without a key have no owner or game to
    // report and are passed over.
    void lose(const StoreCommand& command, const std::string& error, int attempts) {
        const auto key = save_key(command);
        if (!key) return;
        zorbin::log_event(spdlog::level::err, "velvary_store", "a save to the player store is lost",
                          {{"error", error},
                           {"owner", owner_for_log(key->second.owner)},
                           {"game", key->second.game},
                           {"attempts", std::to_string(attempts)}});
        if (options_.save_lost) options_.save_lost(key->second.owner, key->second.game, error);
        settle(command, false);
    }

    // Only saved data is answered for, not settings. The data itself goes back only when it was
    // stored; a failure carries just the revision, so the receiver can tell which save is meant.
    void settle(const StoreCommand& command, bool stored) {
        const auto* data = std::get_if<SaveData>(&command);
        if (!data || !options_.data_settled) return;
        DataSettled settled{data->owner, data->game, data->data.revision, stored, std::nullopt};
        if (stored) settled.data = data->data;
        options_.data_settled(settled);
    }

    bool past_drain_deadline() const {
        // Measured on the real steady clock, the one close() set the deadline by, and not on the
        // clock from the options.
        const auto deadline = queue_->drain_deadline();
        return deadline && Clock::now() >= *deadline;
    }

    void retry_failed() {
        // The list is taken out whole before the loop: give_up_or_retry adds to retries_, which
        // must not grow while it is being walked.
        for (auto& failed : std::exchange(retries_, {})) {
            auto done = run(failed.command);
            if (done) {
                log_saved(failed.command);
                settle(failed.command, true);
                continue;
            }
            warn_failed(done.error());
            failed.attempts += 1;
            failed.error = done.error();
            give_up_or_retry(std::move(failed), false);
        }
    }

    // The order of these members counts: schedule_ is set up with the clock from options_, and
    // access_ with queue_, so both must stay below what they use.
    PlayerStore store_;
    StoreTaskOptions options_;
    std::shared_ptr<StoreQueue> queue_;
    SyncSchedule schedule_;
    QueuedStoreAccess access_;
    // Jobs handed to the sync's thread and not yet ended.
    int jobs_ = 0;
    bool sync_started_ = false;
    std::vector<FailedSave> retries_;
    std::mt19937 random_{static_cast<std::uint32_t>(protocol::random_u64())};
    std::bernoulli_distribution coin_{0.5};
    // Last: its thread ends before what its jobs reach goes.
    SyncThread sync_;
};

}  // namespace

// What all copies of a handle share. When the last copy goes, the destructor closes the store, so
// dropping a handle can block until the task has drained.
struct PlayerStoreHandle::Shared {
    std::shared_ptr<StoreQueue> queue;
    std::shared_ptr<HubSync> hub;
    std::mutex closing;
    platform::OwnedThread thread;
    void close() {
        // Held until the thread has been joined, so a second caller also returns only when the
        // task is really over.
        std::lock_guard lock(closing);
        // Closed before the hub is cancelled: from here on new steps are refused and queued ones
        // turned down, so a sync that is winding down cannot start more work on the store.
        queue->close();
        if (hub) hub->cancel();
        // The task ends on its own once the closed queue is drained.
        thread.join();
    }
    ~Shared() { close(); }
};

void PlayerStoreHandle::close() const {
    if (shared_) shared_->close();
}

std::expected<void, StoreCommand> PlayerStoreHandle::send(StoreCommand command) const {
    // The command comes back to the sender whenever it is not queued: with an empty handle, a
    // closed queue or a full one. Only the full queue is logged here.
    if (!shared_) return std::unexpected(std::move(command));
    switch (shared_->queue->push(command)) {
        case StoreQueue::Offer::queued:
            return {};
        case StoreQueue::Offer::full:
            zorbin::log_event(spdlog::level::warn, "velvary_store", "the player store is behind; save refused");
            break;
        case StoreQueue::Offer::closed:
            break;
    }
    return std::unexpected(std::move(command));
}

PlayerStoreHandle spawn_store_task(PlayerStore store, StoreTaskOptions options) {
    auto queue = std::make_shared<StoreQueue>(options.queue_limit, options.drain_budget);
    // Copied out before options is moved into the task, because close() needs the hub to cancel
    // it.
    auto hub = options.hub;
    auto task = std::make_shared<StoreTask>(std::move(store), std::move(options), queue);
    PlayerStoreHandle handle;
    handle.shared_ = std::make_shared<PlayerStoreHandle::Shared>();
    handle.shared_->queue = queue;
    handle.shared_->hub = std::move(hub);
    // The thread's function holds the task, so it lives as long as the thread needs it. The stop
    // token is not used: the task ends only when its queue is closed and empty.
    auto started = platform::OwnedThread::start("player-store", [task](std::stop_token, platform::Wakeup&) { task->run(); });
    if (!started) {
        zorbin::log_event(spdlog::level::err, "velvary_store", "could not start the player store task",
                          {{"error", started.error()}});
        // Without a thread nothing would ever empty the queue. Closed, it refuses each save and
        // gives it back to its sender.
        queue->close();
        return handle;
    }
    handle.shared_->thread = std::move(*started);
    return handle;
}

namespace {

// The command handed back is always the one sent.
template <typename C>
std::expected<void, C> send_as(const PlayerStoreHandle& handle, C command) {
    auto sent = handle.send(std::move(command));
    if (sent) return {};
    // The type can be taken without a check, since send returns the very command it was given.
    return std::unexpected(std::get<C>(std::move(sent.error())));
}

}  // namespace

std::expected<void, SaveSettings> send_save_player_settings(const PlayerStoreHandle& handle, const std::string& owner,
                                                            const std::string& game, SettingMap settings) {
    return send_as(handle, SaveSettings{owner, game, std::move(settings)});
}

std::expected<void, SaveData> send_save_player_data(const PlayerStoreHandle& handle, const std::string& owner,
                                                    const std::string& game, protocol::SavedPlayerData data) {
    return send_as(handle, SaveData{owner, game, std::move(data)});
}

std::expected<void, SetDrives> send_player_store_drives(const PlayerStoreHandle& handle, const std::string& url,
                                                        std::map<std::string, std::string> drives) {
    return send_as(handle, SetDrives{url, std::move(drives)});
}

// Returns only the owners whose drive differs from the one linked now, or who have none, and makes
// the command's drives the hub's current ones. With p1 linked to d1 and p2 to d2, a command naming
// d1 and d3 for them gives just p2 with d3. linked_drives is not changed here, so a link that
// fails shows up as a change again at the next command.
std::vector<std::pair<std::string, std::string>> take_drives(PlayerStore& store, const SetDrives& command) {
    std::vector<std::pair<std::string, std::string>> changes;
    for (const auto& [owner, drive] : command.drives) {
        auto linked = store.linked_drives.find(owner);
        if (linked == store.linked_drives.end() || linked->second != drive) changes.emplace_back(owner, drive);
    }
    store.hub = HubSettings{command.url, command.drives};
    return changes;
}

StoreResult<void> link_synced_drives(StoreAccess& store, HubSync& hub, const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& drives) {
    for (const auto& [owner, drive] : drives) {
        // The sync comes before the link, so an owner is not moved to a drive that could not be
        // synced. The first failure ends the loop; owners handled before it stay linked.
        if (auto synced = hub.sync(store, url, owner, drive); !synced) return synced;
        // One step for link, load and mark, so no save from the queue can come in between.
        auto linked = on_store(store, [&](PlayerStore& s) -> StoreResult<void> {
            if (auto done = link_player_drive(s, owner, drive); !done) return done;
            if (auto loaded = load_player_game(s, {owner}); !loaded) return loaded;
            // What the link changed in the store still has to reach the hub, so the owner joins
            // the next partial pass.
            s.pending_owners.insert(owner);
            return {};
        });
        if (!linked) return linked;
    }
    return {};
}

// Runs one command to its end on the calling thread. StoreTask sends it only saves and handles
// SetDrives as a job of its own, so the last branch serves callers that use this function
// directly.
StoreResult<void> run_store_command(PlayerStore& store, HubSync& hub, const StoreCommand& command) {
    return std::visit(
        [&](const auto& c) -> StoreResult<void> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, SaveSettings>) {
                // Checked here too, because a retry comes straight to this function without
                // passing hold_back, and the record may have become unreadable since.
                if (held_back(store, c.owner, c.game)) return std::unexpected(std::string(record_unread));
                PropertyValues values;
                values.emplace_back(settings_property(), zorbin::Value::string(settings_json(c.settings)));
                auto done = upsert_player_game(std::move(values), store, c.owner, c.game);
                // Only a save that went through has something new for the hub.
                if (done) store.pending_owners.insert(c.owner);
                return done;
            } else if constexpr (std::is_same_v<C, SaveData>) {
                if (held_back(store, c.owner, c.game)) return std::unexpected(std::string(record_unread));
                // The store keeps a signed integer. A larger revision would turn negative in the
                // cast below and be read back as 0.
                if (c.data.revision > static_cast<std::uint64_t>(INT64_MAX))
                    return std::unexpected(std::string("the saved data's revision is too large to store"));
                PropertyValues values;
                values.emplace_back(data_property(), zorbin::Value::string(data_json(c.data.data)));
                // Data and revision go into the same upsert, so one commit carries both and a
                // reader does not meet new data under an old revision.
                values.emplace_back(data_revision_property(),
                                    zorbin::Value::integer(static_cast<std::int64_t>(c.data.revision)));
                auto done = upsert_player_game(std::move(values), store, c.owner, c.game);
                if (done) store.pending_owners.insert(c.owner);
                return done;
            } else {
                DirectStoreAccess access(store);
                return link_synced_drives(access, hub, c.url, take_drives(store, c));
            }
        },
        command);
}

// Pairs where the hub's drive is also the one linked in the store, limited to the owners in the
// filter when there is one. If the hub names d1 for p1 and d2 for p2, but p2 is still linked to
// d0, only p1 is returned: p2 waits until its link is made.
std::vector<std::pair<std::string, std::string>> drives_to_sync(const PlayerStore& store,
                                                                const std::optional<std::set<std::string>>& filter) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!store.hub) return pairs;
    for (const auto& [owner, drive] : store.hub->drives) {
        if (filter && !filter->contains(owner)) continue;
        auto linked = store.linked_drives.find(owner);
        if (linked == store.linked_drives.end() || linked->second != drive) continue;
        pairs.emplace_back(owner, drive);
    }
    return pairs;
}

// Unlike link_synced_drives, a failed drive does not end the loop: one drive out of reach must not
// keep the others from syncing.
void sync_drives(StoreAccess& store, HubSync& hub, const std::string& url,
                 const std::vector<std::pair<std::string, std::string>>& drives) {
    for (const auto& [owner, drive] : drives) {
        if (auto synced = hub.sync(store, url, owner, drive); !synced) {
            zorbin::log_event(spdlog::level::warn, "velvary_store", "could not sync the player store",
                              {{"error", synced.error()}, {"owner", owner_for_log(owner)}});
            // Puts the owner back among the waiting ones, since the pass had emptied the set; the
            // next partial pass tries again. The set belongs to the store, so it is reached
            // through a step.
            store.run([&owner](PlayerStore& s) { s.pending_owners.insert(owner); });
        }
    }
}

// The same pass without queue or sync thread: it returns when all drives have been tried.
void sync_linked_drives(PlayerStore& store, HubSync& hub, const std::optional<std::set<std::string>>& filter) {
    if (!store.hub) return;
    DirectStoreAccess access(store);
    sync_drives(access, hub, store.hub->url, drives_to_sync(store, filter));
}

}  // namespace velvary::store
