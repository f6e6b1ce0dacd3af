/*
 * Stores and looks up player profiles in the shared state. A POST replaces the profile with the
 * same id, and also rewrites the player memory if that profile is remembered. The join route for
 * profiles is registered here as well.
 */
#include "velvary/local_web/server/profile_routes.hpp"

#include "velvary/local_web/profile.hpp"
#include "velvary/local_web/server/memory_writer.hpp"
#include "velvary/local_web/server/profile_join.hpp"
#include "velvary/local_web/server/room_api.hpp"

namespace velvary::local_web {

WebResponse json_answer(std::string text) { return content_response("application/json", std::move(text)); }

boost::asio::awaitable<WebResponse> store_profile(AppStateHandle state, const WebRequest& request) {
    auto profile = read_body<Profile>(request.header("content-type"), request.body);
    if (!profile) co_return refusal_response(profile.error());
    // Built before the await: g++ 12 destroys temporaries of an awaited expression twice.
    MemoryChange step = [profile = *profile](AppState& s) -> MemoryStep {
        // This is handed back with the step rather than run here, so that the table changes only
        // after any write. It captures its own copy of the profile.
        auto store = [profile](AppState& a) { a.profiles.insert_or_assign(profile.id, profile); };
        // A profile that isn't remembered has no draft to write, so only the table changes.
        if (!s.memory.data.profiles.contains(profile.id)) return {0, std::nullopt, store};
        // A remembered profile is rewritten first; the table keeps the old
        // copy when that write fails.
        PlayerMemory draft = memory_draft(s);
        (void)remember_profile(draft, profile, true);
        return {0, std::move(draft), store};
    };
    // The step's first value, 0 in both cases, comes back on success; anything else is answered
    // with 500.
    auto changed = change_player_memory(std::move(state), std::move(step));
    if (co_await std::move(changed) != 0) co_return empty_response(500);
    co_return json_answer(write_profile(*profile));
}

// Copies the profile out under the lock, so the JSON is written without holding it. An unknown id
// gives 404.
WebResponse lookup_profile(SharedAppState& state, std::string_view id) {
    auto found = state.with([&](AppState& s) -> std::optional<Profile> {
        auto at = s.profiles.find(std::string(id));
        if (at == s.profiles.end()) return std::nullopt;
        return at->second;
    });
    if (!found) return empty_response(404);
    return json_answer(write_profile(*found));
}

void add_profile_routes(Router& router, const AppStateHandle& state, WebLogger log) {
    router.post_async("/api/profiles", [state](const RouteCall& call) { return store_profile(state, call.request); });
    router.get("/api/profiles/:id",
               [state](const RouteCall& call) { return lookup_profile(*state, call.params.get("id")); });
    add_profile_join_route(router, state, std::move(log));
}

}  // namespace velvary::local_web
