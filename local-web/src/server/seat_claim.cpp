#include "velvary/local_web/server/seat_claim.hpp"

#include <algorithm>

#include <vector>

#include "velvary/local_web/player_memory.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/memory_writer.hpp"
#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/profile_routes.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/server/own_join.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<protocol::PlayerId> occupant_of(const protocol::Seat& seat) {
    if (auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant)) return local->player_id;
    if (auto* remote = std::get_if<protocol::SeatRemote>(&seat.occupant)) return remote->player_id;
    return std::nullopt;
}

const protocol::Player* find_player(const protocol::PartySnapshot& party, const protocol::PlayerId& id) {
    auto at = std::find_if(party.players.begin(), party.players.end(), [&](const auto& p) { return p.id == id; });
    return at == party.players.end() ? nullptr : &*at;
}

json::Value seat_value(std::optional<std::uint8_t> seat) {
    return seat ? json::Value(static_cast<std::uint64_t>(*seat)) : json::Value();
}

// Members are written in the order given, which is alphabetical here.
ClaimResult answer(json::Object members) { return ClaimResult{200, json::Value(std::move(members))}; }

ClaimResult bare(unsigned status) { return ClaimResult{status, std::nullopt}; }

void note(const WebLogger& log, spdlog::level::level_enum level, std::string_view message,
          std::vector<LogField> fields = {}) {
    if (log) log(level, web_target, message, fields);
}

// The name a join gives its new player.
std::string join_name(const Profile& profile) {
    return profile.username.empty() ? std::string(default_player_name) : profile.username;
}

}  // namespace

bool ClaimResult::claimed() const {
    if (!answer) return false;
    const json::Value* status = answer->find("status");
    return status && status->is_string() && (status->as_string() == "claimed" || status->as_string() == "joined");
}

asio::awaitable<ClaimResult> claim_seat(AppStateHandle state, SeatClaim claim, WebLogger log) {
    // The profile asked for (none: 404) and where the daemon listens.
    struct Start {
        Profile profile;
        DaemonTarget target;
    };
    auto start = state->with([&](AppState& s) -> std::optional<Start> {
        auto at = s.profiles.find(claim.profile_id);
        if (at == s.profiles.end()) return std::nullopt;
        return Start{at->second, DaemonTarget{s.daemon_addr, s.overlay_key}};
    });
    if (!start) co_return bare(404);
    const Profile& profile = start->profile;

    // A join waits for the earlier joins of its name before it looks at the
    // party, so its welcome already shows their players and the first new
    // player of that name is its own.
    JoinNameTurn turn;
    if (!claim.seat && !claim.player) {
        // Awaited apart: g++ 12 destroys temporaries of an awaited expression twice.
        auto waiting = take_join_turn(state, join_name(profile));
        JoinNameTurn taken = co_await std::move(waiting);
        turn = std::move(taken);
    }

    // A link of our own to the daemon and the party as it stands.
    std::shared_ptr<DaemonLink> held;
    protocol::PartySnapshot party;
    {
        auto opened = co_await open_daemon_websocket(start->target.addr, Clock::now() + seat_claim_connect_wait);
        if (!opened) {
            if (opened.error().status == 502) {
                note(log, spdlog::level::err,
                     "Failed to connect to Velvary daemon at ws://" + start->target.addr + ": " + opened.error().text);
            }
            co_return bare(opened.error().status);
        }
        held = std::move(*opened);
        std::string hello = overlay_hello_text(start->target.key);
        if (!co_await held->send(std::move(hello))) co_return bare(502);
        auto welcome = co_await await_welcome(*held);
        if (!welcome) co_return bare(link_failure_status(welcome.error()));
        party = std::move(*welcome);
    }
    DaemonLink& link = *held;
    std::vector<protocol::PlayerId> known;
    for (const auto& p : party.players) known.push_back(p.id);

    // Whom the claim is for: the player named, or whoever sits in the seat
    // named; neither means a new player joins.
    std::optional<protocol::PlayerId> target = claim.player;
    if (claim.seat) {
        target.reset();
        for (const auto& seat : party.seats) {
            if (seat.index == *claim.seat) target = occupant_of(seat);
        }
        if (!target) {
            note(log, spdlog::level::warn, "claim for a seat nobody is sitting in",
                 {{"seat", std::to_string(*claim.seat)}});
            co_return answer({{"message", json::Value(no_such_seat_message)},
                              {"seat", seat_value(claim.seat)},
                              {"status", json::Value("no_such_seat")}});
        }
    }

    // A claimed player must still be in the party, and the phone must hold
    // the current link to it (an unlinked phone has lost it).
    if (target) {
        if (!find_player(party, *target)) co_return bare(404);
        const std::uint64_t revision = state->with([&](AppState& s) {
            auto at = s.link_revisions.find(*target);
            return at == s.link_revisions.end() ? std::uint64_t{0} : at->second;
        });
        if (revision != claim.link_revision) {
            co_return answer({{"message", json::Value(unlinked_message)}, {"status", json::Value("unlinked")}});
        }
    }

    // One player per profile: a profile already bound to another player who
    // is still here is told where it sits.
    if (target) {
        auto bound = state->with([&](AppState& s) -> std::optional<protocol::PlayerId> {
            auto at = s.bindings.find(claim.profile_id);
            if (at == s.bindings.end()) return std::nullopt;
            return at->second;
        });
        if (bound && *bound != *target && find_player(party, *bound)) {
            std::optional<std::uint8_t> held_seat;
            for (const auto& seat : party.seats) {
                if (occupant_of(seat) == *bound) {
                    held_seat = seat.index;
                    break;
                }
            }
            note(log, spdlog::level::info, "refusing a second seat for one profile",
                 {{"profile", claim.profile_id}, {"held", logged_player_id(*bound)}, {"want", logged_player_id(*target)}});
            co_return answer({{"message", json::Value(already_signed_in_message)},
                              {"player_id", json::Value(bound->to_string())},
                              {"seat", seat_value(held_seat)},
                              {"status", json::Value("already_signed_in")}});
        }
    }

    // A profile without a name keeps the player's (a new one is "Player"),
    // never renaming anyone to nothing.
    std::string name = profile.username;
    if (name.empty()) name = target ? find_player(party, *target)->name : std::string(default_player_name);

    // The profile's name, avatar and colour: set on a claimed player, given
    // with the join for a new one.
    std::vector<protocol::ClientMessage> steps;
    if (target) {
        if (!profile.username.empty()) steps.emplace_back(protocol::client::RenamePlayer{*target, name});
        steps.emplace_back(protocol::client::SetPlayerAvatar{*target, profile.avatar});
        if (profile.preferred_color) steps.emplace_back(protocol::client::SetPlayerColor{*target, *profile.preferred_color});
    } else {
        protocol::client::JoinParty join;
        join.name = name;
        join.color = profile.preferred_color;
        join.avatar = profile.avatar;
        steps.emplace_back(std::move(join));
    }
    for (const auto& step : steps) {
        std::string text = protocol::client_message_to_json(step);
        if (!co_await link.send(std::move(text))) co_return bare(502);
    }

    // The new player of a join is ours, recognised by the name and avatar
    // asked for: the joins of that name before ours are in our welcome
    // already, and a player another client adds under that name shows
    // another face.
    protocol::PlayerId player_id;
    if (target) {
        player_id = *target;
    } else {
        // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
        auto waiting = await_own_joined_player(link, known, JoinAsked{name, profile.avatar});
        auto joined = co_await std::move(waiting);
        if (!joined) co_return bare(link_failure_status(joined.error()));
        player_id = *joined;
        turn.release();
    }

    // The profile's owner key and skin colour.
    std::vector<protocol::ClientMessage> rest;
    if (auto key = profile_owner_key(claim.profile_id)) rest.emplace_back(protocol::client::SetPlayerProfile{player_id, *key});
    rest.emplace_back(protocol::client::SetPlayerSkinColor{player_id, profile.skin_color});
    for (const auto& step : rest) {
        std::string text = protocol::client_message_to_json(step);
        if (!co_await link.send(std::move(text))) co_return bare(502);
    }

    // Answer only once the party shows every change, so the phone never sees
    // a half-applied profile.
    auto applied = co_await await_profile_applied(link, player_id, name, profile.avatar, profile.skin_color);
    if (!applied) co_return bare(link_failure_status(applied.error()));

    // The party has the player with the profile's identity: the profile is
    // bound to it, and the binding stands whatever becomes of the memory
    // below, so the phone's session reads linked for the player it plays.
    const bool remember = state->with([&](AppState& s) {
        s.bindings.insert_or_assign(claim.profile_id, player_id);
        return !s.cloud_bridge;
    });
    // Outside cloud sessions this host remembers the profile. A memory that
    // cannot be written stays as it was and answers 500; the player and the
    // binding stay, and a later join remembers it again.
    if (remember) {
        MemoryChange step = [profile](AppState& s) -> MemoryStep {
            PlayerMemory draft = memory_draft(s);
            (void)remember_joined_profile(draft, profile, std::nullopt);
            if (draft.changes == s.memory.changes) return {};
            return {0, std::move(draft), {}};
        };
        auto remembered = change_player_memory(state, std::move(step));
        if (co_await std::move(remembered) != 0) co_return bare(500);
    }

    // Done: the link closes and the phone learns which player it is.
    co_await link.close();
    if (target) {
        co_return answer({{"claimed", json::Value(player_id.to_string())},
                          {"player", json::Value(name)},
                          {"player_id", json::Value(player_id.to_string())},
                          {"seat", seat_value(claim.seat)},
                          {"status", json::Value("claimed")}});
    }
    co_return answer({{"claimed", json::Value()},
                      {"player", json::Value(name)},
                      {"player_id", json::Value(player_id.to_string())},
                      {"seat", json::Value()},
                      {"status", json::Value("joined")}});
}

asio::awaitable<ClaimResult> daemon_client_with_timeout(AppStateHandle state, SeatClaim claim, WebLogger log) {
    auto result = co_await within(claim_seat(std::move(state), std::move(claim), std::move(log)), seat_claim_deadline);
    if (!result) co_return bare(504);
    co_return std::move(*result);
}

WebResponse claim_response(const ClaimResult& result) {
    if (!result.answer) return empty_response(result.status);
    return json_answer(json::to_string(*result.answer));
}

}  // namespace velvary::local_web
