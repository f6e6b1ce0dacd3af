/*
 * Keeps the party's view of connected phones in step with the profile bindings. A task wakes on a
 * fixed tick, takes the hub's latest party snapshot and works out two things from it: which phone
 * players have been unbound too long, and whether the daemon's list of phones is out of date. It
 * then removes the former from the party and reports the new list over a short-lived daemon link.
 * The absence times live in the task and are passed into each step, while the linked flags live in
 * the shared state.
 */
#include "velvary/local_web/server/phone_presence.hpp"

#include <algorithm>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/local_web/server/companion.hpp"
#include "velvary/local_web/server/daemon_link.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Each entry in phone_players maps a player to whether it has ever been seen bound. Players who
// left the party are dropped first, then absence times with no remaining entry, so a player who
// comes back later starts afresh. A single sighting in the bindings clears the absence.
std::vector<protocol::PlayerId> expire_absent_phones(AppState& state, const std::vector<protocol::PlayerId>& ids,
                                                     AbsentSince& absent_since, Clock::time_point now) {
    const std::unordered_set<protocol::PlayerId, UuidHash> in_party(ids.begin(), ids.end());
    std::erase_if(state.phone_players, [&](const auto& entry) { return !in_party.contains(entry.first); });
    std::erase_if(absent_since, [&](const auto& entry) { return !state.phone_players.contains(entry.first); });
    std::unordered_set<protocol::PlayerId, UuidHash> bound;
    for (const auto& [profile, player] : state.bindings) bound.insert(player);

    std::vector<protocol::PlayerId> expired;
    for (auto& [player, linked] : state.phone_players) {
        if (bound.contains(player)) {
            linked = true;
            absent_since.erase(player);
        } else if (linked) {
            // try_emplace keeps the time already stored, so the absence is measured from the first
            // tick that noticed it. Overwriting it on each tick would keep the difference at zero
            // and nobody would expire.
            auto since = absent_since.try_emplace(player, now).first->second;
            if (now - since >= phone_absence_limit) expired.push_back(player);
        }
        // Never seen linked: such a player never expires.
    }
    // Erased in a second pass because removing entries inside the loop above would invalidate its
    // iterator.
    for (const auto& player : expired) {
        state.phone_players.erase(player);
        absent_since.erase(player);
    }
    return expired;
}

std::vector<protocol::PlayerId> present_phone_links(const AppState& state, const protocol::PartySnapshot& snapshot) {
    std::unordered_set<protocol::PlayerId, UuidHash> in_party;
    for (const auto& player : snapshot.players) in_party.insert(player.id);
    std::vector<protocol::PlayerId> present;
    for (const auto& [profile, player] : state.bindings) {
        if (in_party.contains(player)) present.push_back(player);
    }
    // Uuid orders by its bytes, which is the order of the canonical text.
    std::sort(present.begin(), present.end());
    // Two profiles can be bound to the same player, who must be listed once. unique only removes
    // neighbours, so it relies on the sort.
    present.erase(std::unique(present.begin(), present.end()), present.end());
    return present;
}

// Returns 0 once the daemon sends a party state whose phones equal the list sent, in the same
// order. Otherwise it returns the connection's own error, 504 for a timeout or 502 for other
// failures. The list must stay unmoved after sending, as the predicate still compares against it.
asio::awaitable<unsigned> report_linked_phones(AppStateHandle state, std::vector<protocol::PlayerId> players) {
    auto opened = co_await connect_daemon(std::move(state));
    if (!opened) co_return opened.error();
    auto& link = *opened->link;
    const protocol::ClientMessage phones{protocol::client::SetPhones{players}};
    AwaitRules rules;
    rules.wait = daemon_reply_wait;
    rules.refusals_end = false;
    auto reply = co_await send_and_await(
        link, phones,
        [&](const protocol::ServerMessage& message) {
            auto* state = std::get_if<protocol::server::PartyState>(&message);
            return state && state->party.phones == players;
        },
        rules);
    // After a failed send the link is dropped at once, without trying a closing handshake.
    if (!reply && reply.error().end == ExchangeEnd::send_failed) {
        link.abort();
        co_return 502u;
    }
    // Gives the close a fresh time limit, as the wait for the reply may have used up the earlier
    // one.
    link.expires_at(Clock::now() + daemon_reply_wait);
    co_await link.close();
    link.abort();
    if (reply) co_return 0u;
    co_return reply.error().end == ExchangeEnd::timed_out ? 504u : 502u;
}

PresenceStep presence_step(const AppStateHandle& state, const protocol::PartySnapshot& snapshot,
                           AbsentSince& absent_since, Clock::time_point now) {
    std::vector<protocol::PlayerId> ids;
    ids.reserve(snapshot.players.size());
    for (const auto& player : snapshot.players) ids.push_back(player.id);
    PresenceStep step;
    step.expired = state->with([&](AppState& s) { return expire_absent_phones(s, ids, absent_since, now); });
    auto present = state->with([&](AppState& s) { return present_phone_links(s, snapshot); });
    // An empty report differs from no report: if the snapshot lists one phone and none is bound
    // any more, the empty list is what clears it. A failed report is tried again on a later tick
    // for as long as the snapshot still differs.
    if (present != snapshot.phones) step.report = std::move(present);
    return step;
}

asio::awaitable<void> phone_presence_task(AppStateHandle state, PresenceClock clock, WebLogger log) {
    auto hub = state->with([](AppState& s) { return s.companion; });
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    auto next = Clock::now();
    AbsentSince absent_since;
    for (;;) {
        timer.expires_at(next);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // The schedule advances from the planned time, not from the end of the work. After a slow
        // round the next deadlines may already have passed, and rounds then follow without a pause
        // until the schedule has caught up.
        next += presence_tick;
        auto snapshot = hub ? hub->current_party_snapshot() : std::nullopt;
        if (!snapshot) continue;
        // The injected clock only judges absence; the timer keeps running on the steady clock.
        auto step = presence_step(state, *snapshot, absent_since, clock ? clock() : Clock::now());
        for (const auto& player : step.expired) {
            if (log)
                log(spdlog::level::info, phones_target, "phone left the room, its player leaves the party",
                    {LogField{"player", logged_player_id(player)}});
            co_await leave_party_for_phone(state, player);
        }
        if (!step.report) continue;
        const unsigned status = co_await report_linked_phones(state, std::move(*step.report));
        if (status != 0 && log)
            log(spdlog::level::debug, phones_target, "could not report linked phones",
                {LogField{"status", std::to_string(status)}});
    }
}

}  // namespace velvary::local_web
