// Players and profiles.

#include "velvary/core/handlers.hpp"
#include "velvary/core/helpers.hpp"
#include "velvary/core/joining.hpp"
#include "velvary/core/orderings.hpp"
#include "velvary/core/party_updates.hpp"
#include "velvary/core/player_pushes.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/core/votes.hpp"

#include <algorithm>

namespace velvary::core {

namespace {

constexpr std::string_view unknown_player = "unknown player";
constexpr std::size_t max_profile_bytes = 200;

// The profile's own entries win; a game it lacks takes the guest's.
void merge_guest_values(PartyModel& model, const PlayerId& player, const std::string& profile,
                        Effects& effects) {
    std::string guest = guest_owner_key(player);
    // extract takes the guest's node out of the map, so the values can be moved rather than copied
    // and no guest entry is left behind.
    if (auto node = model.player_settings.extract(guest)) {
        auto& target = model.player_settings[profile];
        // try_emplace leaves an existing entry alone. If the profile has game A and the guest has
        // A and B, the profile keeps its own A and gains B.
        for (auto& [game, values] : node.mapped()) target.try_emplace(game, std::move(values));
        // Sent once whenever the guest had settings, even if the profile already held each of
        // those games. Saved data below is instead announced game by game, and just for the games
        // that were taken over.
        effects.push_back(effect::PlayerSettingsStored{});
    }
    if (auto node = model.player_data.extract(guest)) {
        auto& target = model.player_data[profile];
        for (auto& [game, data] : node.mapped()) {
            if (target.try_emplace(game, std::move(data)).second) {
                effects.push_back(effect::PlayerDataStored{profile, game});
            }
        }
    }
}

// The player reads and writes under a new owner key from now on: games get
// the values found there, and the warm game is prepared again with them.
void profile_changed(PartyModel& model, const PlayerId& player, Effects& effects) {
    push_player_settings(model, std::nullopt, player, effects);
    push_player_data(model, player, effects);
    state_changed(effects);
    send_party_updates(model, effects);
    if (model.warm_session) {
        dispose_warm_session(model, effects);
        maybe_warm(model, effects);
    }
}

}  // namespace

void handle(PartyModel& model, event::JoinParty&& e, Effects& effects) {
    PlayerId joined = join_player(model, std::move(e.name), e.seat, std::move(e.color), std::move(e.avatar),
                                  std::move(e.library), effects);
    // Hands the new player's id back, after whatever effects join_player added. The phone join
    // below does not append this.
    effects.push_back(effect::PlayerJoined{joined});
}

// Prefers a seat that is already empty and adds one just when all are taken, up to eight. The
// check comes first, so a full party is refused before any change.
void handle(PartyModel& model, event::JoinPhonePlayer&& e, Effects& effects) {
    constexpr std::size_t max_seats = 8;
    bool has_empty = std::any_of(model.seats.begin(), model.seats.end(), [](const Seat& seat) {
        return std::holds_alternative<protocol::SeatEmpty>(seat.occupant);
    });
    if (!has_empty) {
        if (model.seats.size() >= max_seats) {
            reject(effects, "the party is full");
            return;
        }
        Seat seat;
        // Indexes count from 0, so the new seat's index is the old size: with 5 seats it becomes
        // 5. The size is below 8 here, so the cast loses nothing.
        seat.index = static_cast<std::uint8_t>(model.seats.size());
        model.seats.push_back(std::move(seat));
    }
    join_player(model, std::move(e.name), std::nullopt, std::move(e.color), std::move(e.avatar), {}, effects);
}

// An id that is not in the party is not rejected: the erasures find nothing, and the state change
// and the warm session refresh still follow.
void handle(PartyModel& model, event::LeaveParty&& e, Effects& effects) {
    const PlayerId& id = e.player_id;
    std::erase_if(model.players, [&](const Player& p) { return p.id == id; });
    arrange_couch(model);
    model.preferred_colors.erase(id);
    model.profiles.erase(id);
    // Guest values go with the player. Values stored under a profile key are left in the model,
    // since only the link from player to profile is erased above.
    std::string guest = guest_owner_key(id);
    model.player_settings.erase(guest);
    model.player_data.erase(guest);
    assign_party_colour(model);
    for (Seat& seat : model.seats) {
        if (seat_player(seat.occupant) == id) seat.occupant = protocol::SeatEmpty{};
    }
    // Has to follow the removal of the player and the seat, so that the electorate is worked out
    // from those who remain. A departure can therefore decide a vote by itself.
    if (auto decided = retally_vote(model.vote, vote_electorate(model))) {
        apply_vote_decision(model, *decided, effects);
    }
    state_changed(effects);
    refresh_warm_session(model, effects);
}

void handle(PartyModel& model, event::SetPhones&& e, Effects& effects) {
    std::vector<PlayerId> phones = normalized_phone_list(std::move(e.players));
    // The comparison uses the normalized list, so a report that comes down to the phones already
    // held ends here without effects.
    if (phones == model.phones) return;
    model.phones = std::move(phones);
    state_changed(effects);
    refresh_warm_session(model, effects);
}

void handle(PartyModel& model, event::RenamePlayer&& e, Effects& effects) {
    if (Player* player = find_player(model, e.player_id)) {
        player->name = std::move(e.name);
        state_changed(effects);
    } else {
        reject(effects, std::string(unknown_player));
    }
    refresh_warm_session(model, effects);
}

void handle(PartyModel& model, event::SetPlayerSkinColor&& e, Effects& effects) {
    // The format is checked before the player, so a bad colour for an unknown player is reported
    // as a bad colour.
    if (!is_hex_colour(e.skin_color)) {
        reject(effects, "skin colour must be #rrggbb");
        return;
    }
    Player* player = find_player(model, e.player_id);
    if (!player) {
        reject(effects, std::string(unknown_player));
        return;
    }
    player->skin_color = std::move(e.skin_color);
    state_changed(effects);
    refresh_warm_session(model, effects);
}

void handle(PartyModel& model, event::SetPlayerColor&& e, Effects& effects) {
    if (!is_hex_colour(e.color)) {
        reject(effects, "invalid player colour");
        return;
    }
    if (!find_player(model, e.player_id)) {
        reject(effects, std::string(unknown_player));
        return;
    }
    // The wish is kept by player id, in lower case so that #FF00AA and #ff00aa are the same value.
    // It is stored before assign_party_colour runs, and LeaveParty erases it.
    model.preferred_colors[e.player_id] = ascii_lower(e.color);
    assign_party_colour(model);
    state_changed(effects);
    refresh_warm_session(model, effects);
}

void handle(PartyModel& model, event::SetPlayerAvatar&& e, Effects& effects) {
    if (Player* player = find_player(model, e.player_id)) {
        player->avatar = std::move(e.avatar);
        state_changed(effects);
    } else {
        reject(effects, "no such player: " + e.player_id.to_string());
    }
    refresh_warm_session(model, effects);
}

void handle(PartyModel& model, event::SetPlayerProfile&& e, Effects& effects) {
    const PlayerId& id = e.player_id;
    if (!find_player(model, id)) {
        reject(effects, std::string(unknown_player));
        return;
    }
    if (!e.profile) {
        // erase returns 0 for a player who had no profile, so clearing it twice sends nothing the
        // second time.
        if (model.profiles.erase(id) > 0) profile_changed(model, id, effects);
        return;
    }
    const std::string& profile = *e.profile;
    if (profile.empty() || profile.size() > max_profile_bytes) {
        reject(effects, "profile must be 1-200 characters");
        return;
    }
    // Guests keep their values under "party:" keys; a profile of that form
    // would share them and never reach the player store.
    if (profile.starts_with(guest_owner_prefix)) {
        reject(effects, "profile must not begin with 'party:'");
        return;
    }
    release_profile(model.profiles, id, profile);
    // The merge comes before profile_changed, so the pushes to the games already contain the
    // values brought over from the guest.
    merge_guest_values(model, id, profile, effects);
    // try_emplace keeps an existing entry, which leaves the old profile available for the
    // comparison before it is overwritten. Setting the same profile again therefore pushes nothing
    // and does not prepare the warm game anew.
    auto [entry, inserted] = model.profiles.try_emplace(id, profile);
    bool changed = inserted || entry->second != profile;
    entry->second = profile;
    if (changed) profile_changed(model, id, effects);
}

void handle(PartyModel& model, event::SetCouchPosition&& e, Effects& effects) {
    if (!find_player(model, e.player_id)) {
        reject(effects, std::string(unknown_player));
        return;
    }
    // Taken beforehand because arrange_couch changes the players in place. A move that leaves the
    // places as they were ends without effects.
    auto before = couch_places(model.players);
    arrange_couch(model, CouchMove{e.player_id, e.position});
    if (couch_places_unchanged(model.players, before)) return;
    state_changed(effects);
    refresh_warm_session(model, effects);
}

}  // namespace velvary::core
