/*
 * Answers which links, pairing addresses and room code a caller may see, and cuts all links of one
 * player. The GET route reads both clocks first, then builds the whole JSON answer under the state
 * lock, so its parts belong to one moment. The room part comes from the cloud session when there
 * is one and from the pending joins in AppState otherwise. The unlink route changes the bindings
 * and the revision under the lock and talks to the daemon only after releasing it.
 */
#include "velvary/local_web/server/player_links.hpp"

#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/qr.hpp"
#include "velvary/protocol/random.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace velvary::local_web {

// A clock set before 1970 gives 0 here; a plain cast of the negative count would wrap to a huge
// time and make every join look expired.
std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Listed keeps pointers into state.pending_joins, so the state must not change while this runs.
// The GET route calls it with the lock held.
json::Value local_room_json(const AppState& state, std::uint64_t now) {
    struct Listed {
        const std::string* profile_id;
        const PendingJoin* join;
        std::optional<std::uint64_t> order;
    };
    std::vector<Listed> listed;
    for (const auto& [profile_id, join] : state.pending_joins) {
        // The bound is strict: a join with expires 100 is shown at 99 and gone at 100. Skipping
        // joins without a profile also keeps the profiles.at call below from throwing.
        if (!state.profiles.contains(profile_id) || join.expires <= now) continue;
        std::optional<std::uint64_t> order;
        if (auto at = state.join_order.find(profile_id); at != state.join_order.end()) order = at->second;
        listed.push_back(Listed{&profile_id, &join, order});
    }
    // Joins with a recorded order come first, lowest number first, and the profile id settles the
    // rest. With b at 2, c at 1 and a without an order, the list is c, b, a. The id comparison
    // gives the same list each time, which std::sort alone doesn't promise for equal elements.
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.order.has_value() != b.order.has_value()) return a.order.has_value();
        if (a.order && *a.order != *b.order) return *a.order < *b.order;
        return *a.profile_id < *b.profile_id;
    });
    json::Array pending;
    pending.reserve(listed.size());
    for (const auto& entry : listed) {
        const Profile& profile = state.profiles.at(*entry.profile_id);
        json::Object shown;
        shown.emplace_back("avatar", json::Value(profile.avatar));
        shown.emplace_back("display_name", json::Value(profile.username));
        shown.emplace_back("preferred_color",
                           profile.preferred_color ? json::Value(*profile.preferred_color) : json::Value());
        shown.emplace_back("skin_color", json::Value(profile.skin_color));
        json::Object element;
        element.emplace_back("expires", json::Value(entry.join->expires));
        element.emplace_back("id", json::Value(entry.join->id));
        element.emplace_back("profile", json::Value(std::move(shown)));
        pending.emplace_back(std::move(element));
    }
    json::Object view;
    view.emplace_back("pending", json::Value(std::move(pending)));
    view.emplace_back("room_code", json::Value(state.room_code));
    return json::Value(std::move(view));
}

json::Value player_links_json(const AppState& state, const PeerAddress& caller, std::uint64_t now,
                              const std::map<std::string, std::string>& pairings) {
    json::Object pairing_urls;
    // Only a caller on this same machine gets the pairing addresses. Others still get the
    // pairing_urls member, as an empty object.
    if (caller.is_loopback()) {
        for (const auto& [key, url] : pairings) pairing_urls.emplace_back(key, json::Value(url));
    }
    // With the cloud on, phones join through the cloud's room only, so the
    // view is the cloud's as the bridge keeps it: {} before the first poll
    // reply and after a 401, which shows no code at all. The local room's
    // code would lead nowhere there (its join answers 404 with a bridge).
    const CloudSession* cloud = state.cloud_session ? &*state.cloud_session : nullptr;
    json::Value room = cloud ? cloud->player_links() : local_room_json(state, now);
    // Adds join_url and qr_svg to the room, but only when it holds a room_code of plain letters
    // and digits. An empty cloud view passes through unchanged.
    room_code_qr_svg(room, cloud ? cloud->base_url() : state.base_url);
    // The join address and its code go in among the view's members by name.
    room = json::sort_keys(std::move(room));

    json::Array links;
    links.reserve(state.bindings.size());
    // One element for each bound profile, so a player bound to two profiles is listed twice.
    for (const auto& [profile_id, player] : state.bindings) links.emplace_back(player.to_string());
    json::Object revisions;
    // Revisions outlast the bindings: a player whose links were cut still has an entry here.
    for (const auto& [player, revision] : state.link_revisions) put_member(revisions, player.to_string(), json::Value(revision));

    json::Object answer;
    answer.emplace_back("cloud", json::Value(cloud != nullptr));
    answer.emplace_back("links", json::Value(std::move(links)));
    answer.emplace_back("pairing_urls", json::Value(std::move(pairing_urls)));
    answer.emplace_back("revisions", json::Value(std::move(revisions)));
    answer.emplace_back("room", std::move(room));
    return json::Value(std::move(answer));
}

// Removes every profile bound to the player and raises the revision even if there was none. A
// player without an entry starts from 0, so the first call returns 1. A settings request that
// still carries the older revision is then refused by settings_receipt.
std::uint64_t unlink_player_links(AppState& state, const protocol::PlayerId& player) {
    std::erase_if(state.bindings, [&](const auto& entry) { return entry.second == player; });
    return ++state.link_revisions[player];
}

unsigned random_guest_pick() { return static_cast<unsigned>(protocol::random_below(guest_names.size())); }

// The pick may be any number, as it wraps around the list, but the list must not be empty. With 5
// names, pick 7 gives index 2, or index 3 if the player already has name 2. From index 4 the step
// wraps to 0.
std::string_view guest_name_for(std::string_view current_name, unsigned pick) {
    const std::size_t at = pick % guest_names.size();
    if (guest_names[at] == current_name) return guest_names[(at + 1) % guest_names.size()];
    return guest_names[at];
}

namespace {

// The call is taken by reference and must live until the id has been read; state and assign are
// the coroutine's own copies.
boost::asio::awaitable<WebResponse> unlink_route(AppStateHandle state, AssignGuestName assign, const RouteCall& call) {
    auto player = json::Uuid::parse(call.params.get("id"));
    if (!player) {
        co_return WebResponse{400, {{"content-type", "text/plain; charset=utf-8"}}, "Invalid URL: " + player.error()};
    }
    // The daemon's address and key are copied out under the same lock as the unlink, so the await
    // below needs no lock.
    DaemonTarget target = state->with([&](AppState& s) {
        unlink_player_links(s, *player);
        return DaemonTarget{s.daemon_addr, s.overlay_key};
    });
    // The links stay gone whatever the daemon says.
    const bool done = assign && co_await assign(std::move(target), *player);
    co_return empty_response(done ? 204 : 502);
}

}  // namespace

void add_player_link_routes(Router& router, const AppStateHandle& state, PlayerLinkRoutes routes) {
    router.get("/api/player-links", [state, now = routes.now, steady_now = routes.steady_now](const RouteCall& call) {
        const std::uint64_t at = now();
        const auto steady_at = steady_now();
        // The web state's lock first, then the cloud session's slots.
        json::Value answer = state->with([&](AppState& s) {
            // Stays empty without a cloud session, so even a loopback caller then sees no pairing
            // addresses.
            std::map<std::string, std::string> pairings;
            if (s.cloud_session) pairings = s.cloud_session->pairing_links(steady_at);
            return player_links_json(s, call.request.peer, at, pairings);
        });
        return content_response("application/json", json::to_string(answer));
    });
    router.post_async("/api/player-links/:id/unlink", [state, assign = routes.assign_guest_name](const RouteCall& call) {
        return unlink_route(state, assign, call);
    });
}

}  // namespace velvary::local_web
