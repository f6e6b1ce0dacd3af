/*
 * Renders a party event as one line for the log: its name, then a ` name=value` pair for each
 * known field it carries. Fields are found at compile time by member name, so events of different
 * shapes share one visitor. Profiles, saved data and whole stores appear only as sizes.
 */
#include "velvary/daemon/shell/event_log.hpp"

#include <fmt/format.h>

#include <optional>
#include <type_traits>

namespace velvary::daemon {

namespace {

namespace e = core::event;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

std::string text_of(const std::string& value) { return value; }
std::string text_of(const json::Uuid& value) { return value.to_string(); }
template <class T>
    requires std::is_integral_v<T>
std::string text_of(T value) {
    // The unary plus promotes narrow types to int, so an eight-bit 3 is printed as the number 3.
    return std::to_string(+value);
}

template <class T>
void add(std::string& out, std::string_view name, const T& value) {
    // An empty optional adds nothing at all, not even its name; a filled one is unwrapped and
    // passed through `add` again.
    if constexpr (IsOptional<T>::value) {
        if (value) add(out, name, *value);
    } else {
        fmt::format_to(std::back_inserter(out), " {}={}", name, text_of(value));
    }
}

}  // namespace

std::string describe_event(const core::PartyEvent& event) {
    std::string out(core::event_name(event));
    std::visit(
        [&](const auto& ev) {
            using E = std::decay_t<decltype(ev)>;
            // A new event with a member of one of these names is logged without a change here,
            // provided `text_of` accepts the member's type.
            if constexpr (requires { ev.game; }) add(out, "game", ev.game);
            if constexpr (requires { ev.session; }) add(out, "session", ev.session);
            if constexpr (requires { ev.player_id; }) add(out, "player_id", ev.player_id);
            if constexpr (requires { ev.key; }) add(out, "key", ev.key);
            if constexpr (requires { ev.seat; }) add(out, "seat", ev.seat);
            if constexpr (requires { ev.controller; }) add(out, "controller", ev.controller);
            if constexpr (std::is_same_v<E, e::SetPlayerProfile>) {
                // A missing profile and an empty one both show as 0.
                add(out, "profile_len", ev.profile ? ev.profile->size() : std::size_t{0});
            } else if constexpr (std::is_same_v<E, e::SavePlayerData>) {
                add(out, "data_len", json::to_string(ev.data).size());
            } else if constexpr (std::is_same_v<E, e::RestoreParty>) {
                add(out, "players", ev.carry.players.size());
            } else if constexpr (std::is_same_v<E, e::PlayerStoreSynced>) {
                add(out, "settings_owners", ev.settings.size());
                add(out, "data_owners", ev.data.size());
            }
        },
        event);
    return out;
}

}  // namespace velvary::daemon
