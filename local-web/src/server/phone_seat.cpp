#include "velvary/local_web/server/phone_seat.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/phone_presence.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/server/own_join.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

namespace {

std::uint64_t unix_now(const PhoneSeatOptions& options) {
    RoomClock clock;
    if (options.unix_seconds) clock.unix_seconds = options.unix_seconds;
    return clock.now();
}

std::optional<std::string> text_member(const json::Value& profile, std::string_view key) {
    const json::Value* value = profile.find(key);
    if (!value || !value->is_string() || value->as_string().empty()) return std::nullopt;
    return value->as_string();
}

// The close that ends the wait for a new player, unless the wait was settled
// first: then its own ending closes the link, which may be gone by now.
asio::awaitable<void> close_unless_settled(DaemonLink& link, std::shared_ptr<const bool> settled) {
    if (!*settled) co_await link.close();
}

}  // namespace

json::Value phone_profile_json(const Profile& profile) {
    return json::Value(json::Object{
        {"display_name", json::Value(profile.username)},
        {"preferred_color", profile.preferred_color ? json::Value(*profile.preferred_color) : json::Value()},
        {"avatar", json::Value(profile.avatar)},
    });
}

asio::awaitable<std::expected<protocol::PlayerId, unsigned>> create_phone_player(AppStateHandle state,
                                                                                json::Value profile) {
    protocol::client::JoinPhonePlayer join;
    join.name = text_member(profile, "display_name").value_or(std::string(default_player_name));
    join.color = text_member(profile, "preferred_color");
    join.avatar = text_member(profile, "avatar");
    const JoinAsked asked{join.name, join.avatar};
    const std::string& name = asked.name;

    // Joins of one name one at a time, from before the welcome until the new
    // player shows: a new player of that name (and avatar) is then this join's.
    auto waiting = take_join_turn(state, name);
    JoinNameTurn turn = co_await std::move(waiting);

    auto opened = co_await connect_daemon(state);
    if (!opened) co_return std::unexpected(opened.error());
    DaemonLink& link = *opened->link;
    std::vector<protocol::PlayerId> known;
    for (const auto& p : opened->party.players) known.push_back(p.id);

    std::string text = protocol::client_message_to_json(protocol::ClientMessage{std::move(join)});
    if (!co_await link.send(std::move(text))) {
        link.abort();
        co_return std::unexpected(502u);
    }
    // The phone hears within 2 seconds. A player the daemon makes later is
    // too late for this request and stays in the party: the phone's presence
    // (or its next attempt) decides about it, not a guess made here.
    //
    // The wait ends with a close frame whatever it found. The stream's own
    // deadline would drop the connection without one, so the wait has a timer
    // of its own that starts the close while the read is still pending; the
    // read then ends with the close. The stream's deadline only backs it up.
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer wait_over(executor, new_phone_player_wait);
    auto settled = std::make_shared<bool>(false);
    auto too_late = std::make_shared<bool>(false);
    wait_over.async_wait([&link, settled, too_late, executor](const boost::system::error_code& ec) {
        if (ec || *settled) return;
        *too_late = true;
        asio::co_spawn(executor, close_unless_settled(link, settled), asio::detached);
    });
    auto found = co_await await_own_joined_player(link, known, asked, new_phone_player_wait + daemon_close_wait);
    *settled = true;
    wait_over.cancel();
    turn.release();
    // A close already on its way leaves nothing to close here.
    co_await link.close();
    link.abort();
    if (found) co_return *found;
    co_return std::unexpected(link_failure_status(*too_late ? LinkFailure::TimedOut : found.error()));
}

asio::awaitable<unsigned> link_phone_player(AppStateHandle state, std::string link_token, json::Value profile,
                                            PhoneSeatOptions options) {
    auto created = co_await within(create_phone_player(state, profile),
                                   connect_daemon_deadline + new_phone_player_wait + std::chrono::seconds(1));
    if (!created) co_return 504;
    if (!*created) co_return created->error();
    const protocol::PlayerId player = **created;

    state->with([&](AppState& s) { s.phone_players.insert_or_assign(player, false); });

    struct Taken {
        std::string profile_id;
        PendingJoin join;
        std::uint64_t revision = 0;
    };
    const std::uint64_t now = unix_now(options);
    unsigned status = 0;
    auto taken = state->with([&](AppState& s) -> std::optional<Taken> {
        for (const auto& [profile_id, bound] : s.bindings) {
            if (bound == player) {
                status = 409;
                return std::nullopt;
            }
        }
        auto at = std::find_if(s.pending_joins.begin(), s.pending_joins.end(), [&](const auto& entry) {
            return entry.second.id == link_token && entry.second.expires > now;
        });
        if (at == s.pending_joins.end()) {
            status = 410;
            return std::nullopt;
        }
        Taken t{at->first, at->second, 0};
        s.pending_joins.erase(at);
        if (auto rev = s.link_revisions.find(player); rev != s.link_revisions.end()) t.revision = rev->second;
        return t;
    });

    if (taken) {
        // Built before the await: g++ 12 destroys temporaries of an awaited expression twice.
        SeatClaim claim{taken->profile_id, taken->revision, player, std::nullopt};
        ClaimResult result = co_await daemon_client_with_timeout(state, std::move(claim), options.log);
        if (result.claimed()) {
            status = 204;
        } else {
            state->with([&](AppState& s) { s.pending_joins.insert_or_assign(taken->profile_id, taken->join); });
            status = result.answer ? 409 : result.status;
        }
    }

    if (status < 200 || status > 299) {
        if (options.log) {
            options.log(spdlog::level::info, phones_target, "phone seat not linked, removing it again",
                        {LogField{"status", std::to_string(status)}});
        }
        (void)co_await within(
            [](AppStateHandle s, protocol::PlayerId p) -> asio::awaitable<bool> {
                co_await leave_party_for_phone(std::move(s), p);
                co_return true;
            }(state, player),
            connect_daemon_deadline + daemon_reply_wait);
    }
    co_return status;
}

asio::awaitable<unsigned> claim_phone_seat(AppStateHandle state, PhoneSeat seat, PhoneSeatOptions options) {
    const std::uint64_t now = unix_now(options);
    std::string token;
    json::Value profile;
    const unsigned refused = state->with([&](AppState& s) -> unsigned {
        if (s.cloud_bridge) return 404;
        auto pending = s.pending_joins.find(seat.profile);
        if (pending == s.pending_joins.end() || pending->second.expires <= now) return 410;
        auto record = s.profiles.find(seat.profile);
        if (record == s.profiles.end()) return 404;
        token = pending->second.id;
        profile = phone_profile_json(record->second);
        return 0;
    });
    if (refused) co_return refused;
    co_return co_await link_phone_player(std::move(state), std::move(token), std::move(profile), std::move(options));
}

}  // namespace velvary::local_web
