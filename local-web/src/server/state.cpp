/*
 * Builds a fresh AppState and carries its lasting parts over a restart. capture_web_carry copies
 * them into a WebCarry, and apply_web_carry puts them into the next state, except the cloud token,
 * which stays behind in carry.
 */
#include "velvary/local_web/server/state.hpp"

#include <array>
#include <random>

#include "velvary/local_web/join_code.hpp"
#include "velvary/local_web/server/companion.hpp"

namespace velvary::local_web {

std::size_t UuidHash::operator()(const json::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    // Xor before multiply makes the result depend on byte order; the unsigned product wraps, which
    // is well defined.
    for (auto b : id.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// A version-4 UUID keeps its version and variant bits in bytes 6 and 8, counted from 0, so the 48
// bits used here are random.
std::string generate_room_code() {
    // The first six bytes of a fresh version-4 UUID.
    const json::Uuid id = json::Uuid::random_v4();
    return encode_join_code(std::span(id.bytes).first(6));
}

AppState app_state_new(std::string daemon_addr, std::string lan_base) {
    AppState state;
    state.room_code = generate_room_code();
    state.base_url = std::move(lan_base);
    state.daemon_addr = std::move(daemon_addr);
    state.companion = std::make_shared<CompanionHub>();
    return state;
}

WebCarry capture_web_carry(const AppState& state) {
    WebCarry carry;
    carry.profiles.insert(state.profiles.begin(), state.profiles.end());
    carry.bindings.insert(state.bindings.begin(), state.bindings.end());
    carry.link_revisions.insert(state.link_revisions.begin(), state.link_revisions.end());
    carry.room_code = state.room_code;
    // The room keeps its registration over a restart.
    if (state.cloud_session) carry.cloud_session = state.cloud_session->token();
    return carry;
}

void apply_web_carry(AppState& state) {
    if (!state.carry) return;
    WebCarry& carry = *state.carry;
    state.profiles = {carry.profiles.begin(), carry.profiles.end()};
    state.bindings = {carry.bindings.begin(), carry.bindings.end()};
    state.link_revisions = {carry.link_revisions.begin(), carry.link_revisions.end()};
    if (carry.room_code) state.room_code = *carry.room_code;
    // carry refers into state.carry, so the token is moved out before that is overwritten.
    WebCarry pending;
    pending.cloud_session = std::move(carry.cloud_session);
    state.carry = std::move(pending);
}

}  // namespace velvary::local_web
