#include "velvary/local_web/server/main_player.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/player_memory.hpp"
#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/profile_routes.hpp"

namespace velvary::local_web {

namespace {

template <class Change>
unsigned change_memory(SharedAppState& state, std::string_view profile_id, std::uint64_t now, Change change) {
    const std::string id(profile_id);
    return state.with([&](AppState& s) -> unsigned {
        if (s.cloud_bridge) return 404;
        // A bound profile needs no session.
        if (!s.bindings.contains(id) && !profile_session_valid(s, id, now)) return 403;
        auto profile = s.profiles.find(id);
        if (profile == s.profiles.end()) return 404;
        const Profile copy = profile->second;
        // The memory keeps its old state when the write fails.
        return change(s.memory, copy) ? 204 : 500;
    });
}

template <class Body, class Apply>
RouteHandler memory_route(AppStateHandle state, RoomClock clock, Apply apply) {
    return [state = std::move(state), clock = std::move(clock), apply](const RouteCall& call) {
        auto body = read_body<Body>(call.request.header("content-type"), call.request.body);
        if (!body) return refusal_answer(body.error());
        return empty_response(apply(*state, call.params.get("id"), *body, clock.now()));
    };
}

}  // namespace

unsigned set_main_player(SharedAppState& state, std::string_view profile_id, const MainPlayer& body, std::uint64_t now) {
    return change_memory(state, profile_id, now, [&](PlayerMemory& memory, const Profile& profile) {
        return set_main_profile(memory, profile, body.enabled).has_value();
    });
}

unsigned set_remembered(SharedAppState& state, std::string_view profile_id, const Remember& body, std::uint64_t now) {
    return change_memory(state, profile_id, now, [&](PlayerMemory& memory, const Profile& profile) {
        return remember_profile(memory, profile, body.remember).has_value();
    });
}

void add_main_player_routes(Router& router, const AppStateHandle& state, const RoomClock& clock) {
    router.post("/api/profiles/:id/main-player", memory_route<MainPlayer>(state, clock, set_main_player));
    router.post("/api/profiles/:id/remember", memory_route<Remember>(state, clock, set_remembered));
}

}  // namespace velvary::local_web
