/*
 * Reports what a profile's session looks like now: its linked player, seat, current and next game,
 * and whether it is still waiting to join. The route puts one deadline around the whole read, the
 * status coroutine fetches a party snapshot from the daemon, and profile_session_json joins it
 * with the web state. That state is locked twice for short reads, and the search through the party
 * runs between them without the lock.
 */
#include "velvary/local_web/server/profile_session.hpp"
#include "velvary/local_web/server/off_thread.hpp"

#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/room_api.hpp"

#include <optional>

namespace velvary::local_web {

namespace {

// The shelf title of the game, or the game id when it is not on the shelf.
std::string shelf_title(const protocol::PartySnapshot& party, const std::string& game) {
    for (const auto& meta : party.library) {
        if (meta.id == game) return meta.title;
    }
    // Falling back to the id means the caller has something to show for any game.
    return game;
}

// Returns the seat's own index, not its place in the list. If a player holds several seats, the
// first in list order wins: seats listed as 3 and then 1 give 3.
std::optional<std::uint64_t> first_seat_of(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    for (const auto& seat : party.seats) {
        // Stays null for an occupant that is neither local nor remote, so such a seat is skipped.
        const protocol::PlayerId* held = nullptr;
        if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) held = &local->player_id;
        if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) held = &remote->player_id;
        if (held && *held == id) return seat.index;
    }
    return std::nullopt;
}

}  // namespace

// False for a profile with no pending join. With expires 100 it holds at 99 and no longer at 100,
// the same bound as local_room_json uses. It takes no lock itself, so a caller sharing the state
// must already hold it.
bool profile_session_valid(const AppState& state, std::string_view profile_id, std::uint64_t now) {
    auto at = state.pending_joins.find(std::string(profile_id));
    return at != state.pending_joins.end() && now < at->second.expires;
}

json::Value profile_session_json(SharedAppState& state, const protocol::PartySnapshot& party,
                                 std::string_view profile_id, std::uint64_t now) {
    const std::string id(profile_id);
    // The player id is copied out, as a pointer into the bindings could go stale once the lock is
    // released.
    auto bound = state.with([&](AppState& s) -> std::optional<protocol::PlayerId> {
        auto at = s.bindings.find(id);
        if (at == s.bindings.end()) return std::nullopt;
        return at->second;
    });
    // Points into party.players, so the party must outlive its use. It stays null when the profile
    // is unbound, and also when the bound player isn't in this party; both then read as not
    // linked, with revision 0.
    const protocol::Player* player = nullptr;
    if (bound) {
        for (const auto& p : party.players) {
            if (p.id == *bound) {
                player = &p;
                break;
            }
        }
    }
    const auto seat = player ? first_seat_of(party, player->id) : std::nullopt;

    json::Value current;
    if (party.active_session) {
        json::Object session;
        session.emplace_back("game", json::Value(party.active_session->game));
        session.emplace_back("phase", json::Value(std::string(protocol::wire_name(party.active_session->phase))));
        session.emplace_back("title", json::Value(shelf_title(party, party.active_session->game)));
        current = json::Value(std::move(session));
    }
    // A warm session wins over one still warming. The first needs its title looked up on the
    // shelf, while the second brings its own.
    json::Value next;
    if (party.warm_session) {
        next = json::Value(shelf_title(party, party.warm_session->game));
    } else if (party.warming) {
        next = json::Value(party.warming->title);
    }

    struct Held {
        std::uint64_t revision = 0;
        bool waiting = false;
        bool remembered = false;
        bool main = false;
    };
    // These four are read under one lock so they agree with each other. The validity test below
    // relies on that lock too.
    const Held held = state.with([&](AppState& s) {
        Held h;
        if (player) {
            // A player without an entry has never been unlinked here and keeps revision 0.
            if (auto at = s.link_revisions.find(player->id); at != s.link_revisions.end()) h.revision = at->second;
        }
        h.waiting = profile_session_valid(s, id, now);
        h.remembered = s.memory.data.profiles.contains(id);
        h.main = s.memory.data.main_profile == id;
        return h;
    });

    json::Object answer;
    answer.emplace_back("current", std::move(current));
    answer.emplace_back("link_revision", json::Value(held.revision));
    answer.emplace_back("linked", json::Value(player != nullptr));
    answer.emplace_back("main_player", json::Value(held.main));
    answer.emplace_back("next", std::move(next));
    answer.emplace_back("player_id", player ? json::Value(player->id.to_string()) : json::Value());
    answer.emplace_back("player_name", player ? json::Value(player->name) : json::Value());
    answer.emplace_back("players", json::Value(static_cast<std::uint64_t>(party.players.size())));
    answer.emplace_back("remembered", json::Value(held.remembered));
    // Can be null for a linked player too, when none of the seats holds that player.
    answer.emplace_back("seat", seat ? json::Value(*seat) : json::Value());
    answer.emplace_back("waiting", json::Value(held.waiting));
    return json::Value(std::move(answer));
}

boost::asio::awaitable<std::expected<json::Value, unsigned>> profile_session_status(
    AppStateHandle state, std::string profile_id, std::function<std::uint64_t()> now) {
    // The welcome is all this read needs: the link is dropped, no close frame.
    auto opened = co_await open_daemon_link(daemon_target(*state));
    if (!opened) co_return std::unexpected(opened.error());
    opened->link->abort();
    // The clock is read only after the daemon has answered, so waiting is judged at the time of
    // the reply and not of the request.
    co_return profile_session_json(*state, opened->party, profile_id, now());
}

boost::asio::awaitable<WebResponse> profile_session_route(AppStateHandle state, std::string profile_id,
                                                          std::function<std::uint64_t()> now) {
    auto answer = co_await within(profile_session_status(std::move(state), std::move(profile_id), std::move(now)),
                                  profile_session_deadline);
    // Three layers are peeled off in turn: no answer within the deadline gives 504, an error
    // inside it gives the daemon link's status, and only then is there a value.
    if (!answer) co_return empty_response(504);
    if (!*answer) co_return empty_response(answer->error());
    co_return json_response(std::move(**answer));
}

}  // namespace velvary::local_web
