/*
 * Adds the two most basic effects to a list, tests a list for a state change, and turns session
 * commands and effects into one-line texts. An Effects list is filled in order by the code that
 * receives it, so effects keep the order in which they were appended. The text for an effect that
 * carries a session command nests the text of that command. Larger contents such as seats, players
 * and setting values appear as counts.
 */
#include "velvary/core/effects.hpp"
#include "velvary/core/overload.hpp"

#include "velvary/protocol/enums.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velvary::core {

// Appending a rejection does not stop the caller, which has to return by itself once it has
// refused something.
void reject(Effects& effects, std::string reason) { effects.push_back(effect::Reject{std::move(reason)}); }

// Earlier entries are not checked, so one list can hold several StateChanged effects;
// has_state_changed answers the same for one or many.
void state_changed(Effects& effects) { effects.push_back(effect::StateChanged{}); }

// The search ends at the first match, and an empty list gives false.
bool has_state_changed(const Effects& effects) {
    return std::any_of(effects.begin(), effects.end(),
                       [](const Effect& e) { return std::holds_alternative<effect::StateChanged>(e); });
}

namespace {

// Gives the count alone, so nothing about the players themselves reaches the text: three players
// become "3 players".
std::string players_text(const std::vector<Player>& players) { return fmt::format("{} players", players.size()); }

}  // namespace

std::string describe(const SessionCommand& command) {
    // std::visit needs the same return type from each lambda, which is why the plain names are
    // wrapped in std::string to match fmt::format. A new command type needs a lambda here before
    // this compiles.
    return std::visit(
        Overload{
            [](const command::PartyUpdated& c) {
                return fmt::format("PartyUpdated({} seats, {})", c.seats.size(), players_text(c.players));
            },
            [](const command::Prepare& c) {
                return fmt::format("Prepare({} seats, {})", c.seats.size(), players_text(c.players));
            },
            [](const command::PlayersUpdated& c) { return fmt::format("PlayersUpdated({})", players_text(c.players)); },
            [](const command::Start&) { return std::string("Start"); },
            [](const command::Pause&) { return std::string("Pause"); },
            [](const command::Resume&) { return std::string("Resume"); },
            [](const command::Dispose&) { return std::string("Dispose"); },
        },
        command);
}

std::string describe(const Effect& effect) {
    return std::visit(
        Overload{
            [](const effect::ToGame& e) {
                return fmt::format("ToGame(game={} session={} {})", e.game, e.session.to_string(), describe(e.command));
            },
            [](const effect::StateChanged&) { return std::string("StateChanged"); },
            [](const effect::Launch& e) { return fmt::format("Launch(game={})", e.game); },
            [](const effect::SettingsAccepted& e) {
                return fmt::format("SettingsAccepted(game={} session={} revision={})", e.game, e.session.to_string(),
                                   e.revision);
            },
            [](const effect::SettingChanged& e) {
                return fmt::format("SettingChanged(game={} key={})", e.game, e.key);
            },
            [](const effect::MediaControl& e) {
                // The enum value is used directly as an index, so the names table must follow the
                // order of the enumerators and the action must lie within it.
                return fmt::format("MediaControl({})", protocol::EnumOf<MediaAction>::names[static_cast<std::size_t>(e.action)]);
            },
            [](const effect::PartyOver&) { return std::string("PartyOver"); },
            [](const effect::LobbyFocus& e) { return fmt::format("LobbyFocus(game={} active={})", e.game, e.active); },
            [](const effect::PlayerSettings& e) {
                return fmt::format("PlayerSettings(game={} player={} {} values)", e.game, e.player_id.to_string(),
                                   e.values.size());
            },
            [](const effect::PlayerSettingsStored&) { return std::string("PlayerSettingsStored"); },
            [](const effect::PlayerData& e) {
                // The space before "answers save" belongs to the argument, so a push without that
                // flag ends as "revision=4)" with no gap.
                return fmt::format("PlayerData(game={} player={} revision={}{})", e.game, e.player_id.to_string(),
                                   e.revision, e.answers_save ? " answers save" : "");
            },
            [](const effect::PlayerDataStored& e) {
                // The owner key may be a profile text, which is not logged.
                return fmt::format("PlayerDataStored(game={})", e.game);
            },
            [](const effect::Reject& e) { return fmt::format("Reject({})", e.reason); },
            [](const effect::PlayerJoined& e) { return fmt::format("PlayerJoined(player={})", e.player_id.to_string()); },
        },
        effect);
}

}  // namespace velvary::core
