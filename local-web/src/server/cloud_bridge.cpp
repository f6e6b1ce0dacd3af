/*
 * Keeps the local room in step with the cloud. cloud_bridge_task loops without end, waiting for a
 * timer or a wake-up and then running one cycle. A cycle takes a snapshot of the party, registers
 * if it has no token, posts the state with poll_body and applies what the reply asks for.
 * BridgeTaskState outlives the cycles and remembers what was already applied or sent, while
 * CloudSession holds the token and the links shown to players. Time comes from a BridgeClock, so a
 * ManualBridgeClock can drive the waits by hand.
 */
#include "velvary/local_web/server/cloud_bridge.hpp"

#include <algorithm>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "one_shot.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/discovery.hpp"
#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/cloud_origin.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/phone_seat.hpp"
#include "velvary/protocol/random.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

class SteadyBridgeClock : public BridgeClock {
public:
    Clock::time_point now() const override { return Clock::now(); }
    asio::awaitable<void> sleep(Clock::duration d) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        // as_tuple turns a cancelled wait into a returned error code instead of an exception, so
        // losing the race against a wake-up ends the sleep quietly.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
};

// The last cause a failure was logged with; a failure is logged again only
// once its cause changed, and a success forgets it.
class FailureNotes {
public:
    explicit FailureNotes(WebLogger log) : log_(std::move(log)) {}
    void failed(std::string_view message, std::string cause) {
        // Message and cause together form the key, so a registration and a poll that both fail
        // with "HTTP 500" are each logged. Three polls in a row with that cause log once.
        std::string key = fmt::format("{}\n{}", message, cause);
        if (key == last_) return;
        last_ = std::move(key);
        if (log_) log_(spdlog::level::warn, cloud_target, message, {LogField{"cause", std::move(cause)}});
    }
    void succeeded() { last_.clear(); }

private:
    WebLogger log_;
    std::string last_;
};

constexpr std::string_view register_failed = "cloud registration failed";
constexpr std::string_view poll_failed = "cloud poll failed";

bool success(long status) { return status >= 200 && status <= 299; }

std::string status_cause(long status) { return fmt::format("HTTP {}", status); }

std::optional<std::uint64_t> last_activity_id(const protocol::PartySnapshot& party) {
    if (party.activity.empty()) return std::nullopt;
    return party.activity.back().id;
}

// The log is due when none was sent yet, when its last id changed, or when the last sending is
// older than the refresh time. An empty log has no last id, which also compares: going from empty
// to one entry counts as a change.
bool activity_due(const protocol::PartySnapshot& party, const std::optional<ActivityMark>& mark, Clock::time_point now) {
    if (!mark) return true;
    if (last_activity_id(party) != mark->last_id) return true;
    return now - mark->at > cloud_activity_refresh;
}

json::Result<json::Value> record_value(const auto& record) {
    // Records keep their declared field order in what the cloud receives.
    return json::parse(protocol::to_json(record));
}

// References to what cloud_bridge_task keeps in its own frame. It is built anew for each cycle and
// must not outlive it.
struct CycleContext {
    CloudSession& session;
    AppStateHandle& state;
    BridgeOptions& options;
    BridgeTaskState& task;
    FailureNotes& notes;
};

// A registration; the token to poll with, or none when this cycle ends.
asio::awaitable<std::optional<std::string>> register_room(CycleContext& c) {
    // The lambda returns a copy of the id, so nothing of the state is held across the request
    // below.
    const std::string device = c.state->with([](AppState& s) { return s.memory.data.device; });
    json::Object body;
    body.emplace_back("device", json::Value(device));
    std::string text;
    json::write_value(text, json::Value(std::move(body)));
    auto reply = co_await c.session.http().post_json(c.session.url("/v1/lobbies/register"), std::move(text), std::nullopt);
    if (!reply) {
        c.notes.failed(register_failed, reply.error().cause);
        co_return std::nullopt;
    }
    if (!success(reply->status)) {
        c.notes.failed(register_failed, status_cause(reply->status));
        // Only a reply with a failing status waits here. The other failures end the cycle and
        // leave the pause to the main loop.
        co_await c.options.clock->sleep(cloud_register_backoff);
        co_return std::nullopt;
    }
    auto registration = read_json_text<Registration>(reply->body);
    if (!registration) {
        c.notes.failed(register_failed, "unreadable reply");
        co_return std::nullopt;
    }
    // What was applied, acknowledged or sent under an earlier token does not count for the new
    // one, so it is all forgotten. With activity_mark gone, the poll that follows in this same
    // cycle carries the activity log again.
    c.session.set_token(registration->token);
    c.task.applied_links.clear();
    c.task.requests.acknowledged_selection.reset();
    c.task.requests.receipt.reset();
    c.task.activity_mark.reset();
    co_return std::move(registration->token);
}

asio::awaitable<void> run_cycle(CycleContext& c) {
    // The whole cycle works from this one snapshot; changes made to the room meanwhile are seen by
    // the next cycle.
    auto fetched = co_await fetch_party_snapshot(c.state);
    if (!fetched) co_return;
    c.session.set_seats(fetched->seats);

    std::optional<std::string> token = c.session.token();
    if (!token) {
        token = co_await register_room(c);
        if (!token) co_return;
    }

    std::optional<std::optional<std::uint64_t>> sent_activity;
    const auto body =
        poll_body(fetched->party, fetched->seats, fetched->store_agent, c.task, c.options.clock->now(), sent_activity);
    if (!body) {
        c.notes.failed(poll_failed, body.error().text());
        co_return;
    }
    std::string text;
    json::write_value(text, *body);
    auto reply = co_await c.session.http().post_json(c.session.url("/v1/lobbies/poll"), std::move(text), *token);
    if (!reply) {
        c.notes.failed(poll_failed, reply.error().cause);
        co_return;
    }
    // Marked only after the cloud accepted the poll, so a log lost on the way is sent again. The
    // id is the one poll_body recorded, and the time is taken after the reply.
    if (success(reply->status) && sent_activity) {
        c.task.activity_mark = ActivityMark{*sent_activity, c.options.clock->now()};
    }
    // The token is no longer accepted. Dropping it makes the next cycle register, and the cached
    // and shown links go too, since they belong to the old registration. Other failing statuses
    // keep the token and the links.
    if (reply->status == 401) {
        c.notes.failed(poll_failed, status_cause(reply->status));
        c.session.set_token(std::nullopt);
        c.session.with_link_cache([](auto& cache) { cache.clear(); });
        c.session.set_player_links(json::Value(json::Object{}));
        co_return;
    }
    if (!success(reply->status)) {
        c.notes.failed(poll_failed, status_cause(reply->status));
        co_return;
    }
    auto updates = read_json_text<Updates>(reply->body);
    if (!updates) {
        c.notes.failed(poll_failed, "unreadable reply");
        co_return;
    }
    // Forgets the last cause only after a readable reply, so a failure that returns later is
    // logged again.
    c.notes.succeeded();

    json::Object links;
    links.emplace_back("room_code", json::Value(updates->room_code));
    links.emplace_back("pending", json::Value(json::Array(updates->pending.begin(), updates->pending.end())));
    c.session.set_player_links(json::Value(std::move(links)));

    const CloudCycle cycle{fetched->party, fetched->seats, fetched->store_agent, *updates};
    co_await apply_cloud_links(c.state, c.task.applied_links, updates->updates, fetched->seats, fetched->party,
                               daemon_cloud_link_calls(c.options.log));
    co_await apply_phone_seat_requests(c.session, c.state, c.task.phone_seat_requests, *updates, fetched->seats,
                                       c.options.log);
    co_await c.options.stages.drives_and_playtests(c.session, c.state, c.task.delivery, cycle);
    co_await c.options.stages.remote_request(c.session, c.state, c.task.requests, cycle);

    // Drops cached links whose seat is not in this snapshot, before the loop below asks for links
    // for the seats that remain.
    c.session.with_link_cache([&](std::map<std::string, CachedPairingLink>& cache) {
        std::erase_if(cache, [&](const auto& entry) {
            return std::ranges::find(fetched->seats, entry.second.seat) == fetched->seats.end();
        });
    });

    for (const auto& seat : fetched->seats) {
        PairingQuery query;
        query.emplace("claim", seat.player);
        PairingOutcome outcome = co_await c.options.stages.pairing_link_or_wake(c.session, std::move(query));
        if (outcome.woken) {
            // The next cycle starts at once; the other seats wait for it.
            c.session.wake().notify();
            break;
        }
    }
}

}  // namespace

std::shared_ptr<BridgeClock> steady_bridge_clock() { return std::make_shared<SteadyBridgeClock>(); }

// One pending sleep on the manual clock, shared by the clock's list and the sleeping coroutine.
// done is read and written under the clock's lock and means due or abandoned.
struct ManualBridgeClock::Sleeper {
    Sleeper(Clock::time_point until, const asio::any_io_executor& executor) : until(until), shot(executor) {}
    Clock::time_point until;
    OneShot shot;
    bool done = false;
};

Clock::time_point ManualBridgeClock::now() const {
    std::lock_guard guard(lock_);
    return now_;
}

// Wakes when advance moves the time to now + d or beyond: a sleep of 5 s started at 0 stays asleep
// after an advance of 3 s and wakes after 2 s more. Zero or less returns at once.
asio::awaitable<void> ManualBridgeClock::sleep(Clock::duration d) {
    const auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Sleeper> sleeper;
    {
        // The lock ends with this block: it must not be held while waiting, because advance and
        // Leave take it too.
        std::lock_guard guard(lock_);
        if (d <= Clock::duration::zero()) co_return;
        sleeper = std::make_shared<Sleeper>(now_ + d, executor);
        sleepers_.push_back(sleeper);
    }
    // Also when the runtime drops the sleep: its channel goes with it.
    struct Leave {
        ManualBridgeClock* clock;
        std::shared_ptr<Sleeper> sleeper;
        ~Leave() {
            std::lock_guard guard(clock->lock_);
            sleeper->done = true;
            std::erase(clock->sleepers_, sleeper);
        }
    } leave{this, sleeper};
    co_await sleeper->shot.wait();
}

void ManualBridgeClock::advance(Clock::duration d) {
    std::lock_guard guard(lock_);
    now_ += d;
    for (auto& sleeper : sleepers_) {
        if (!sleeper->done && sleeper->until <= now_) {
            // Set before the coroutine has run again, so a second advance in between does not fire
            // the same shot twice. The entry itself is taken off the list by Leave.
            sleeper->done = true;
            sleeper->shot.fire();
        }
    }
}

// Counts sleeps still waiting for their time; one that is due but has not resumed yet is left out.
std::size_t ManualBridgeClock::sleepers() const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(std::ranges::count_if(sleepers_, [](const auto& s) { return !s->done; }));
}

// Builds the poll's JSON without changing the task state. sent_activity tells the caller what went
// in: no outer value means the log was left out, and an outer value holding none means an empty
// log was sent.
json::Result<json::Value> poll_body(const protocol::PartySnapshot& party, const std::vector<CloudSeat>& seats,
                      const std::optional<std::string>& store_agent, const BridgeTaskState& task, Clock::time_point now,
                      std::optional<std::optional<std::uint64_t>>& sent_activity) {
    sent_activity.reset();
    json::Object body;
    body.emplace_back("seats", cloud_seats_value(seats));
    auto shown = discovery_state(party, task.requests.acknowledged_selection);
    if (!shown) return std::unexpected(std::move(shown.error()));
    json::Value discovery = std::move(*shown);
    if (discovery.is_object()) {
        // Without a receipt the member is written as null.
        put_member(discovery.as_object(), "agent_receipt",
                   task.requests.receipt ? *task.requests.receipt : json::Value(json::Null{}));
    }
    body.emplace_back("discovery", std::move(discovery));
    // Left out altogether when there is no agent.
    if (store_agent) body.emplace_back("zorbin_agent", json::Value(*store_agent));
    if (activity_due(party, task.activity_mark, now)) {
        json::Array entries;
        // Keeps the newest entries at the end of the log: with three more than the cap, the first
        // three are skipped. The test comes first because the unsigned subtraction would wrap on a
        // shorter log.
        const std::size_t skip = party.activity.size() > cloud_activity_entries ? party.activity.size() - cloud_activity_entries : 0;
        for (std::size_t i = skip; i < party.activity.size(); ++i) {
            auto entry = record_value(party.activity[i]);
            if (!entry) return std::unexpected(std::move(entry.error()));
            // A value tree of the room log keeps an entry's members by key,
            // as GET /api/activity shows them: at, game, id, kind, text.
            entries.push_back(json::sort_keys(std::move(*entry)));
        }
        body.emplace_back("activity", json::Value(std::move(entries)));
        sent_activity = last_activity_id(party);
    }
    return json::Value(std::move(body));
}

// Takes its arguments by value, so the coroutine's frame owns them for as long as the loop runs
// and the references in CycleContext stay valid.
asio::awaitable<void> cloud_bridge_task(CloudSession session, AppStateHandle state, BridgeOptions options) {
    auto executor = co_await asio::this_coro::executor;
    // Runs beside the loop and is not waited for.
    asio::co_spawn(executor, options.stages.companion_link(session, state), asio::detached);
    BridgeTaskState task;
    FailureNotes notes(options.log);
    std::minstd_rand coin(static_cast<std::uint_fast32_t>(protocol::random_u64()));
    for (;;) {
        // Whichever comes first; neither side is favoured.
        if (coin() & 1) {
            co_await (options.clock->sleep(cloud_cycle_wait) || session.wake().wait());
        } else {
            co_await (session.wake().wait() || options.clock->sleep(cloud_cycle_wait));
        }
        // The cycle starting now serves a notification held, whichever side
        // ended the wait; one given from here on starts the next at once.
        (void)session.wake().take();
        CycleContext context{session, state, options, task, notes};
        // An exception ends only its own cycle: the task state keeps what was done so far and the
        // loop goes on to the next wait.
        try {
            co_await run_cycle(context);
        } catch (const std::exception& e) {
            if (options.log) {
                options.log(spdlog::level::warn, cloud_target, "cloud bridge cycle failed",
                            {LogField{"error", e.what()}});
            }
        }
        // Also called after a cycle that ended early or threw, so a caller can count on one call
        // per cycle.
        if (options.after_cycle) options.after_cycle(task);
    }
}

}  // namespace velvary::local_web
