#include "velvary/local_web/server/cloud_guests.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/local_web/server/cloud_links.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/player_links.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::chrono::seconds guest_name_limit{4};

asio::awaitable<void> pause(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

bool has_account(const std::vector<Update>& updates, std::string_view account) {
    return std::ranges::any_of(updates, [&](const Update& u) { return u.account == account; });
}

// The web state's side of one update's link: whether the seat claim may
// run. The lock is held for the whole step.
bool prepare_link(AppState& s, const Update& update, const protocol::PlayerId& player, const std::string& profile_id,
                  AppliedLinks& applied, std::vector<protocol::PlayerId>& unbound) {
    auto revision = s.link_revisions.find(player);
    if ((revision == s.link_revisions.end() ? 0 : revision->second) != update.seat.revision) return false;
    // Another cloud account on the same player gives way.
    for (auto it = s.bindings.begin(); it != s.bindings.end();) {
        if (it->second == player && it->first != profile_id && it->first.starts_with(cloud_link_prefix)) {
            applied.erase(it->first.substr(cloud_link_prefix.size()));
            it = s.bindings.erase(it);
        } else {
            ++it;
        }
    }
    // A local phone keeps its player; the raised revision makes the cloud's seat stale.
    const bool local = std::ranges::any_of(
        s.bindings, [&](const auto& b) { return b.second == player && b.first != profile_id; });
    if (local) {
        ++s.link_revisions[player];
        return false;
    }
    if (auto own = s.bindings.find(profile_id); own != s.bindings.end() && own->second != player) {
        unbound.push_back(own->second);
        s.bindings.erase(own);
    }
    protocol::Profile profile;
    profile.id = profile_id;
    profile.username = update.profile.display_name;
    profile.skin_color = update.profile.skin_color;
    profile.preferred_color = update.profile.preferred_color;
    profile.avatar = update.profile.avatar;
    s.profiles.insert_or_assign(profile_id, std::move(profile));
    return true;
}

}  // namespace

CloudLinkCalls daemon_cloud_link_calls(WebLogger log) {
    CloudLinkCalls calls;
    calls.claim_seat = [log = std::move(log)](AppStateHandle state, SeatClaim claim) -> asio::awaitable<ClaimResult> {
        co_return co_await claim_seat(std::move(state), std::move(claim), log);
    };
    calls.assign_guest_name = [](AppStateHandle state, std::string daemon_addr,
                                 protocol::PlayerId player) -> asio::awaitable<bool> {
        DaemonTarget target = daemon_target(*state);
        target.addr = std::move(daemon_addr);
        co_return co_await assign_guest_name(std::move(target), player, random_guest_pick());
    };
    return calls;
}

asio::awaitable<void> apply_cloud_links(AppStateHandle state, AppliedLinks& applied, const std::vector<Update>& updates,
                                        const std::vector<CloudSeat>& seats, const protocol::PartySnapshot& party,
                                        CloudLinkCalls calls) {
    std::vector<protocol::PlayerId> unbound =
        state->with([&](AppState& s) { return retire_stale_cloud_links(s, updates); });
    std::erase_if(applied, [&](const auto& entry) { return !has_account(updates, entry.first); });

    for (const Update& update : updates) {
        if (std::ranges::find(seats, update.seat) == seats.end()) continue;
        if (auto done = applied.find(update.account);
            done != applied.end() && done->second.seat == update.seat &&
            done->second.profile_revision == update.profile_revision) {
            continue;
        }
        auto player = json::Uuid::parse(update.seat.player);
        if (!player) continue;
        const std::string profile_id = std::string(cloud_link_prefix) + update.account;
        const bool go = state->with(
            [&](AppState& s) { return prepare_link(s, update, *player, profile_id, applied, unbound); });
        if (!go) continue;
        SeatClaim claim{profile_id, update.seat.revision, *player, std::nullopt};
        auto outcome = co_await (calls.claim_seat(state, std::move(claim)) || pause(seat_claim_deadline));
        const auto* result = std::get_if<0>(&outcome);
        if (result && result->claimed()) applied[update.account] = AppliedLink{update.seat, update.profile_revision};
    }

    std::vector<protocol::PlayerId> party_ids;
    for (const auto& p : party.players) party_ids.push_back(p.id);
    auto [candidates, daemon_addr] = state->with([&](AppState& s) {
        return std::pair{orphaned_cloud_players(std::move(unbound), s, party_ids), s.daemon_addr};
    });
    for (const auto& player : candidates) {
        co_await (calls.assign_guest_name(state, daemon_addr, player) || pause(guest_name_limit));
    }
}

}  // namespace velvary::local_web
