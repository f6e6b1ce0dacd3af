/*
 * Turns one game request picked by a cloud selection into a finished message or an error text. It
 * first refuses requests that cannot run: no command, an expired time, an unreadable player id, or
 * a seat whose link has changed. The rest go through the relay, which answers, fails, or hands the
 * turn to the assistant. Both waits are bounded, the relay by its own deadline and the assistant
 * by what the selection's expiry leaves.
 */
#include "velvary/local_web/server/live_control_task.hpp"

#include <algorithm>
#include <utility>

#include "velvary/local_web/server/off_thread.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

// Both subtractions are guarded because the values are unsigned: an expiry at or before start, or
// one no further off than the margin, gives a budget of 0 instead of wrapping to a huge number.
std::chrono::seconds assistant_budget(std::uint64_t start, std::uint64_t expires) {
    const std::uint64_t left = expires > start ? expires - start : 0;
    const std::uint64_t budget = left > live_assistant_margin ? left - live_assistant_margin : 0;
    // An expiry far ahead (the cloud may send up to 2^64 - 1) is more time
    // than the timer counts; the longest it takes is as good as forever.
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min<std::uint64_t>(
        budget, static_cast<std::uint64_t>(longest_assistant_budget.count()))));
}

asio::awaitable<LiveOutcome> live_control_task(Selection selection, CloudSession session, AppStateHandle state,
                                               LiveControlOptions options) {
    using Failure = std::unexpected<std::string>;
    if (!selection.game_command) co_return Failure(std::string(live_missing_command));
    // The caller's clock wins when one is given. This one reading serves both the expiry check and
    // the assistant's budget.
    const std::uint64_t start = options.now ? options.now() : unix_seconds_now();
    if (selection.expires <= start) co_return Failure(std::string(live_request_expired));
    auto player = json::Uuid::parse(selection.seat.player);
    if (!player) co_return Failure(std::string(live_invalid_player));

    // The revision check and the copies of address and key happen under one lock, so they belong
    // to the same state. A player with no recorded revision counts as revision 0.
    auto target = state->with([&](AppState& s) -> std::optional<std::pair<std::string, std::string>> {
        const auto found = s.link_revisions.find(*player);
        const std::uint64_t revision = found == s.link_revisions.end() ? 0 : found->second;
        if (revision != selection.seat.revision) return std::nullopt;
        return std::pair{s.daemon_addr, s.overlay_key};
    });
    if (!target) co_return Failure(std::string(live_link_changed));

    CommandRelayRequest request;
    request.daemon_addr = std::move(target->first);
    request.overlay_key = std::move(target->second);
    request.seat = selection.seat;
    request.player = *player;
    request.id = selection.id;
    request.game = selection.game;
    request.assistant_allowed = true;
    request.text = selection.game_command->text;
    auto relay = options.relay;
    if (!relay) relay = relay_game_command;
    auto relayed = co_await within(relay(std::move(request)), options.relay_deadline);
    if (!relayed) co_return Failure(std::string(live_game_too_slow));

    if (auto* answered = std::get_if<RelayAnswered>(&*relayed)) co_return std::move(answered->message);
    if (auto* failed = std::get_if<RelayFailed>(&*relayed)) co_return Failure(std::move(failed->message));
    // Reached once the other two alternatives are ruled out, so std::get finds this one. The
    // reference points into relayed, which has to stay alive until mcp is moved out.
    auto& use = std::get<RelayUseAssistant>(*relayed);

    const std::chrono::seconds budget = assistant_budget(start, selection.expires);
    auto assistant = options.assistant;
    if (!assistant) {
        assistant = [](std::string mcp, std::string id, CloudSession s) {
            return run_assistant_turn(std::move(mcp), std::move(id), std::move(s));
        };
    }
    auto turn = co_await within(assistant(std::move(use.mcp), selection.id, std::move(session)), budget);
    if (!turn) co_return Failure(std::string(live_assistant_out_of_time));
    co_return std::move(*turn);
}

}  // namespace velvary::local_web
