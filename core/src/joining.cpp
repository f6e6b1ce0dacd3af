// Joining players, party colours and the couch.

#include "velvary/core/joining.hpp"

#include "velvary/core/orderings.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/protocol/avatar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace velvary::core {

// Keeps the low 24 bits of the product: k = 0 gives "#000000" and k = 1 gives "#9e3779". The
// multiplier is odd, so 2^24 consecutive values of k give no repeats.
std::string generated_colour(std::uint32_t k) {
    std::uint32_t product = k * 10368889u;  // wraps on 32 bits by design
    return fmt::format("#{:06x}", product & 0xFFFFFFu);
}

bool is_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Changes only A to Z and leaves other bytes alone, whatever the locale.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string guest_owner_key(const PlayerId& player) { return std::string(guest_owner_prefix) + player.to_string(); }

// Preferred colours are claimed for the whole party before anyone else is served, so an earlier
// player without a preference cannot take a later player's choice.
void assign_party_colour(PartyModel& model) {
    std::set<std::string> used;
    std::map<PlayerId, std::string> claims;
    for (const Player& player : model.players) {
        auto preferred = model.preferred_colors.find(player.id);
        if (preferred == model.preferred_colors.end()) continue;
        // When two players prefer the same colour, the one listed first gets it; the other goes
        // through the steps below.
        if (used.insert(preferred->second).second) claims.emplace(player.id, preferred->second);
    }
    for (std::size_t i = 0; i < model.players.size(); ++i) {
        Player& player = model.players[i];
        if (auto claim = claims.find(player.id); claim != claims.end()) {
            player.color = claim->second;
            continue;
        }
        if (player.color) {
            std::string own = ascii_lower(*player.color);
            // A current colour stays, in lower case, unless someone has already taken it. This
            // keeps colours steady when others join.
            if (!used.contains(own)) {
                player.color = own;
                used.insert(std::move(own));
                continue;
            }
        }
        std::optional<std::string> chosen;
        for (std::string_view colour : party_palette) {
            if (!used.contains(std::string(colour))) {
                chosen = std::string(colour);
                break;
            }
        }
        // Fewer than 2^24 colours are ever in use, so this search ends.
        for (std::uint32_t k = static_cast<std::uint32_t>(i); !chosen; ++k) {
            std::string colour = generated_colour(k);
            if (!used.contains(colour)) chosen = std::move(colour);
        }
        // Recorded at once so that the players after this one cannot receive the same colour.
        used.insert(*chosen);
        player.color = std::move(chosen);
    }
}

void arrange_couch(PartyModel& model, const std::optional<CouchMove>& move) {
    // Holds indices into the player list; only this order is rearranged, and the list itself stays
    // put.
    std::vector<std::size_t> order = couch_order(model.players);
    if (move) {
        auto it = std::find_if(order.begin(), order.end(),
                               [&](std::size_t i) { return model.players[i].id == move->player; });
        if (it != order.end()) {
            std::size_t moved = *it;
            order.erase(it);
            // Measured after the player is taken out. With four players, place 9 becomes 3, the
            // end of the remaining three.
            std::size_t target = std::min<std::size_t>(move->place, order.size());
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(target), moved);
        }
    }
    // Renumbers everyone from 0 without gaps, even when nobody was moved. A place has to fit in 8
    // bits, so players from position 256 on have none.
    for (std::size_t j = 0; j < order.size(); ++j) {
        Player& player = model.players[order[j]];
        if (j < 256) {
            player.couch = static_cast<std::uint8_t>(j);
        } else {
            player.couch.reset();
        }
    }
}

PlayerId join_player(PartyModel& model, std::string name, std::optional<std::uint8_t> seat,
                     std::optional<std::string> color, std::optional<std::string> avatar,
                     std::vector<std::string> library, Effects& effects) {
    Player player;
    player.id = new_random_id(model);
    player.name = std::move(name);
    player.library = std::move(library);

    if (color) {
        player.color = color;
    } else {
        for (std::string_view colour : party_palette) {
            // A first pick from the palette. If every palette colour is taken the colour stays
            // unset, and assign_party_colour finds one once the player is in the list.
            bool taken = std::any_of(model.players.begin(), model.players.end(),
                                     [&](const Player& p) { return p.color && *p.color == colour; });
            if (!taken) {
                player.color = std::string(colour);
                break;
            }
        }
    }

    if (avatar) {
        player.avatar = std::move(avatar);
    } else {
        // The skin tone is set only along with a generated avatar, and the remainder keeps the
        // index within the list of tones.
        player.skin_color = std::string(skin_tones[player.id.bytes[5] % skin_tones.size()]);
        player.avatar = protocol::avatar_to_json(protocol::generate_avatar(player.id.bytes));
    }

    auto is_empty = [](const Seat& s) { return std::holds_alternative<protocol::SeatEmpty>(s.occupant); };
    Seat* taken = nullptr;
    // A requested seat that is occupied or out of range falls back to the first empty one. With no
    // empty seat the player still joins, but unseated.
    if (seat && *seat < model.seats.size() && is_empty(model.seats[*seat])) {
        taken = &model.seats[*seat];
    } else {
        auto it = std::find_if(model.seats.begin(), model.seats.end(), is_empty);
        if (it != model.seats.end()) taken = &*it;
    }
    if (taken) taken->occupant = protocol::SeatLocal{player.id};

    // Copied before the player is moved into the list, because the id is needed afterwards.
    PlayerId id = player.id;
    model.players.push_back(std::move(player));
    arrange_couch(model);
    // Has to come before the colours are assigned, or the request would not count as a claim. It
    // is stored in lower case so that it compares equal to colours already in use.
    if (color) model.preferred_colors[id] = ascii_lower(*color);
    assign_party_colour(model);
    state_changed(effects);
    refresh_warm_session(model, effects);
    return id;
}

}  // namespace velvary::core
