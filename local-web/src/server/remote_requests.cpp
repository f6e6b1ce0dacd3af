/*
 * Carries out the selection that a cloud cycle brings and records a receipt or an acknowledgement
 * in RemoteRequestState. Each cycle first collects a game command that has finished, then handles
 * the new selection as a game command, a settings command or a plain choice of game. Game commands
 * run as tasks of their own beside the cycle, while the other two are awaited within it.
 * Selections can arrive again, so the stored ids decide whether there is still something to do.
 */
#include "velvary/local_web/server/remote_requests.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "velvary/local_web/server/game_selection.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/server/playlist.hpp"
#include "velvary/local_web/server/settings_relay.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

// A game command running on its own; the bridge looks at it once a cycle.
struct CommandRun {
    // Guards the two fields below, which the task's completion writes and a later cycle reads.
    std::mutex lock;
    bool finished = false;
    std::optional<LiveOutcome> outcome;  // none: it ended without one
};

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// True only for a receipt whose id is a string equal to this one; no receipt at all counts as not
// answered.
bool receipt_answers(const std::optional<json::Value>& receipt, std::string_view id) {
    if (!receipt) return false;
    const json::Value* answered = receipt->find("id");
    return answered && answered->is_string() && answered->as_string() == id;
}

// Every way out yields a receipt, so the selection counts as answered and isn't tried again. The
// link, the expiry and the revision are tested before anything goes to the daemon.
asio::awaitable<json::Value> settings_receipt(AppStateHandle state, const Selection& selection,
                                              const CloudCycle& cycle, const RemoteRequestCalls& calls) {
    if (!seat_link_holds(selection.seat, cycle)) co_return remote_receipt(selection.id, false, receipt_not_linked);
    const std::uint64_t now = calls.now ? calls.now() : unix_seconds_now();
    // A request with expires 100 is already refused at 100.
    if (selection.expires <= now) co_return remote_receipt(selection.id, false, live_request_expired);
    auto player = json::Uuid::parse(selection.seat.player);
    if (!player) co_return remote_receipt(selection.id, false, receipt_not_linked);
    // The revision and the daemon's address are read under one lock. A missing entry counts as 0,
    // so a seat issued at revision 0 is refused after the first unlink has raised it to 1.
    auto target = state->with([&](AppState& s) -> std::optional<DaemonTarget> {
        const auto found = s.link_revisions.find(*player);
        const std::uint64_t revision = found == s.link_revisions.end() ? 0 : found->second;
        if (revision != selection.seat.revision) return std::nullopt;
        return DaemonTarget{s.daemon_addr, s.overlay_key};
    });
    if (!target) co_return remote_receipt(selection.id, false, live_link_changed);

    auto relay = calls.settings;
    if (!relay) relay = relay_settings_change;
    auto relayed = co_await within(relay(std::move(*target), selection.seat, *player, selection.game, *selection.command),
                                   calls.settings_deadline);
    // An empty outer result means the deadline passed; the inner one carries the relay's own error
    // text.
    if (!relayed) co_return remote_receipt(selection.id, false, host_confirmation_timed_out);
    if (!*relayed) co_return remote_receipt(selection.id, false, relayed->error());
    co_return remote_receipt(selection.id, true, receipt_settings_accepted);
}

using LiveControlCall = std::function<asio::awaitable<LiveOutcome>(Selection, CloudSession, AppStateHandle)>;

// The task owns its function object, so whatever that captured outlives
// the bridge's cycle.
asio::awaitable<LiveOutcome> run_command(LiveControlCall task, Selection selection, CloudSession session,
                                         AppStateHandle state) {
    co_return co_await task(std::move(selection), std::move(session), std::move(state));
}

}  // namespace

json::Value remote_receipt(std::string_view id, bool ok, std::string_view message) {
    return json::Value(json::Object{
        {"id", json::Value(id)}, {"ok", json::Value(ok)}, {"message", json::Value(message)}});
}

// Both must hold: the seat was part of this cycle, and the reply has an update for exactly that
// seat.
bool seat_link_holds(const CloudSeat& seat, const CloudCycle& cycle) {
    return std::ranges::find(cycle.seats, seat) != cycle.seats.end() &&
           std::ranges::any_of(cycle.reply.updates, [&](const Update& u) { return u.seat == seat; });
}

asio::awaitable<void> apply_remote_request(CloudSession session, AppStateHandle state, RemoteRequestState& requests,
                                           const CloudCycle& cycle, RemoteRequestCalls calls) {
    if (requests.command_task) {
        // The handle carries no type, so this cast must name the type that is stored when the
        // command starts.
        auto run = std::static_pointer_cast<CommandRun>(requests.command_task->handle);
        // The outer optional says whether the run has finished, the inner one whether it left an
        // outcome. Still running, ended without an outcome, and ended with one thus stay distinct.
        std::optional<std::optional<LiveOutcome>> done;
        {
            std::lock_guard guard(run->lock);
            if (run->finished) done = run->outcome;
        }
        if (done) {
            // The id is taken out before the reset destroys the task that holds it.
            const std::string id = std::move(requests.command_task->id);
            requests.command_task.reset();
            if (*done && **done) requests.receipt = remote_receipt(id, true, ***done);
            else if (*done) requests.receipt = remote_receipt(id, false, (*done)->error());
            else requests.receipt = remote_receipt(id, false, receipt_request_failed);
            session.wake().notify();
        }
    }

    if (!cycle.reply.selection) co_return;
    const Selection& selection = *cycle.reply.selection;

    if (selection.game_command) {
        // These two tests keep a repeated selection from starting its command twice: the first
        // catches one already answered, the second one still running. A command that finished
        // since the last cycle has its receipt by now, as it was collected above.
        if (receipt_answers(requests.receipt, selection.id)) co_return;
        if (requests.command_task && requests.command_task->id == selection.id) co_return;
        if (!seat_link_holds(selection.seat, cycle)) {
            requests.receipt = remote_receipt(selection.id, false, receipt_not_linked);
            co_return;
        }
        // Shared between the request state and the completion handler, so it lives on whichever
        // lets go first.
        auto run = std::make_shared<CommandRun>();
        auto task = calls.live_control;
        if (!task) {
            task = [](Selection s, CloudSession c, AppStateHandle a) {
                return live_control_task(std::move(s), std::move(c), std::move(a));
            };
        }
        const auto executor = co_await asio::this_coro::executor;
        // Starts the command and returns at once, so a long one doesn't hold up the cycle. If it
        // throws, outcome stays empty and a later cycle reports receipt_request_failed.
        asio::co_spawn(executor, run_command(std::move(task), selection, session, state),
                       [run](std::exception_ptr failure, LiveOutcome outcome) {
                           std::lock_guard guard(run->lock);
                           run->finished = true;
                           if (!failure) run->outcome = std::move(outcome);
                       });
        requests.command_task = CommandTask{selection.id, run};
        co_return;
    }

    if (selection.command) {
        if (receipt_answers(requests.receipt, selection.id)) co_return;
        // Unlike a game command this is awaited here, so the cycle waits for the relay, though no
        // longer than settings_deadline.
        requests.receipt = co_await settings_receipt(state, selection, cycle, calls);
        co_return;
    }

    // A plain choice leaves no receipt, only this id, so a seat link that doesn't hold is passed
    // over in silence.
    if (requests.acknowledged_selection == selection.id) co_return;
    if (!seat_link_holds(selection.seat, cycle)) co_return;
    auto apply = calls.apply_selection;
    if (!apply) {
        apply = [](AppStateHandle s, Selection chosen) {
            SelectionHooks hooks;
            hooks.playlist_edit = playlist_edit_hook(s);
            return apply_selection_async(std::move(s), std::move(chosen), std::move(hooks));
        };
    }
    // The id is stored only on success. After a failure the same selection is tried again when it
    // next arrives.
    if (co_await apply(state, selection)) requests.acknowledged_selection = selection.id;
}

}  // namespace velvary::local_web
