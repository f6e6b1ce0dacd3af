/*
 * Saves two choices a profile can make, being the main player and being remembered, into the
 * player memory. Both routes share one path: memory_route builds the handler, memory_answer reads
 * the body, and change_memory checks access and passes an edited draft to change_player_memory.
 * The live memory is not edited here; the draft replaces it once the change has gone through.
 */
#include "velvary/local_web/server/main_player.hpp"

#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/player_memory.hpp"
#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/memory_writer.hpp"
#include "velvary/local_web/server/profile_routes.hpp"
#include "velvary/local_web/server/room_api.hpp"

namespace velvary::local_web {

namespace {

// The session check comes before the profile lookup, so an id that has neither a binding nor a
// valid session gets 403 whether or not the profile exists. A bridged room answers 404 before
// either check.
template <class Change>
boost::asio::awaitable<unsigned> change_memory(AppStateHandle state, std::string id, std::uint64_t now, Change change) {
    // Built before the await: g++ 12 destroys temporaries of an awaited expression twice.
    MemoryChange step = [id = std::move(id), now, change](AppState& s) -> MemoryStep {
        if (s.cloud_bridge) return {404};
        // A bound profile needs no session.
        if (!s.bindings.contains(id) && !profile_session_valid(s, id, now)) return {403};
        auto profile = s.profiles.find(id);
        if (profile == s.profiles.end()) return {404};
        PlayerMemory draft = memory_draft(s);
        (void)change(draft, profile->second);
        // The draft is handed on whatever change returned, and there is no commit because the
        // memory is the only state that moves.
        return {0, std::move(draft), {}};
    };
    auto changed = change_player_memory(std::move(state), std::move(step));
    const unsigned status = co_await std::move(changed);
    co_return status == 0 ? 204 : status;
}

// The clock is read after the body was accepted, and that time decides whether the session is
// still valid.
template <class Body, class Apply>
boost::asio::awaitable<WebResponse> memory_answer(AppStateHandle state, RoomClock clock, Apply apply,
                                                  const WebRequest& request, std::string id) {
    auto body = read_body<Body>(request.header("content-type"), request.body);
    if (!body) co_return refusal_response(body.error());
    auto applied = apply(std::move(state), std::move(id), std::move(*body), clock.now());
    const unsigned status = co_await std::move(applied);
    co_return empty_response(status);
}

// Body is named by the caller, because nothing in the arguments tells which type to read; Apply is
// deduced. The handler copies state and clock on every call, so it can serve many requests.
template <class Body, class Apply>
AsyncRouteHandler memory_route(AppStateHandle state, RoomClock clock, Apply apply) {
    return [state = std::move(state), clock = std::move(clock), apply](const RouteCall& call) {
        return memory_answer<Body>(state, clock, apply, call.request, std::string(call.params.get("id")));
    };
}

}  // namespace

// Only the flag is captured, by value, because the lambda is kept in the step and runs after this
// function's arguments were moved on. Its result is turned into a bool that change_memory ignores.
boost::asio::awaitable<unsigned> set_main_player(AppStateHandle state, std::string profile_id, MainPlayer body,
                                                 std::uint64_t now) {
    auto changed = change_memory(std::move(state), std::move(profile_id), now,
                                 [enabled = body.enabled](PlayerMemory& memory, const Profile& profile) {
                                     return set_main_profile(memory, profile, enabled).has_value();
                                 });
    co_return co_await std::move(changed);
}

// Takes the same path and gives the same answers as set_main_player; only the edit made to the
// draft differs.
boost::asio::awaitable<unsigned> set_remembered(AppStateHandle state, std::string profile_id, Remember body,
                                                std::uint64_t now) {
    auto changed = change_memory(std::move(state), std::move(profile_id), now,
                                 [remember = body.remember](PlayerMemory& memory, const Profile& profile) {
                                     return remember_profile(memory, profile, remember).has_value();
                                 });
    co_return co_await std::move(changed);
}

void add_main_player_routes(Router& router, const AppStateHandle& state, const RoomClock& clock) {
    router.post_async("/api/profiles/:id/main-player", memory_route<MainPlayer>(state, clock, set_main_player));
    router.post_async("/api/profiles/:id/remember", memory_route<Remember>(state, clock, set_remembered));
}

}  // namespace velvary::local_web
