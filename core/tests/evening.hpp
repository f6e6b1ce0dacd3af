/*
 * Tests set up the public model directly, hand events to apply and compare the returned lines,
 * which keep the order of the reducer's effects. The map of session names is the state behind
 * those lines: an id gets its number when a line or a test first asks for it, so asking early
 * changes the numbers of later sessions. Names outlive their sessions, which lets a test still
 * refer to one that has been disposed.
 */
#pragma once
// Drives a party through the reducer and writes each effect as a short line,
// naming sessions s1, s2, ... in the order they first appear.

#include "support.hpp"

#include "velvary/core/reducer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velvary::core::test {

inline GameMeta launchable(std::string game_id, std::optional<std::uint8_t> min = std::nullopt,
                           std::optional<std::uint8_t> max = std::nullopt) {
    GameMeta meta = game(std::move(game_id));
    // Reads the id back from meta because game_id has been moved from by now.
    meta.launch = protocol::LaunchSpec{"/games/" + meta.id, {}, std::nullopt, {}};
    meta.min_players = min;
    meta.max_players = max;
    return meta;
}

class Evening {
public:
    PartyModel model = party();

    // The event is applied in full before the effects become text, so a line that looks something
    // up in the model sees the state after the event.
    std::vector<std::string> apply(PartyEvent event) { return lines(apply_party_event(model, std::move(event))); }

    std::vector<std::string> lines(const Effects& effects) {
        std::vector<std::string> out;
        for (const Effect& e : effects) out.push_back(line(e));
        return out;
    }

    // The name of a session id, given on first sight.
    std::string name(const SessionId& id) {
        auto it = names_.find(id);
        if (it != names_.end()) return it->second;
        // Entries are not removed, so the size plus one is a fresh number: an empty map gives s1,
        // and a third id gives s3 even if s1 is long over.
        std::string fresh = fmt::format("s{}", names_.size() + 1);
        names_.emplace(id, fresh);
        return fresh;
    }

    // The map is keyed by id, so this searches its values. An unknown name records a test failure
    // and returns a default id, and the test carries on.
    SessionId id_of(const std::string& session_name) const {
        for (const auto& [id, n] : names_) {
            if (n == session_name) return id;
        }
        ADD_FAILURE() << "no session named " << session_name;
        return {};
    }

    SessionId warm_id() const { return model.warm_session ? model.warm_session->id : SessionId{}; }
    SessionId active_id() const { return model.active_session ? model.active_session->id : SessionId{}; }

    // Players are appended, but seats are filled from 0 on each call, so seat everybody in one
    // call and pass no more people than there are seats.
    void seat_players(std::initializer_list<std::pair<std::uint8_t, std::string>> people) {
        std::uint8_t seat_index = 0;
        for (const auto& [n, who] : people) {
            model.players.push_back(player(n, who));
            model.seats[seat_index++].occupant = local(n);
        }
    }

    std::vector<std::string> playlist() const {
        std::vector<std::string> games;
        for (const PlaylistEntry& entry : model.playlist) games.push_back(entry.game);
        return games;
    }

private:
    static std::string names_of(const std::vector<Player>& players) {
        std::string text;
        for (const Player& p : players) text += (text.empty() ? "" : ",") + p.name;
        return text;
    }

    // Writing a ToGame line can give its session a number, so effects must be formatted in order
    // and this cannot be const.
    std::string line(const Effect& e) {
        if (const auto* to = std::get_if<effect::ToGame>(&e)) {
            std::string head = fmt::format("{} {} ", to->game, name(to->session));
            return std::visit(
                [&](const auto& c) -> std::string {
                    using C = std::decay_t<decltype(c)>;
                    // The branches not taken are dropped for each command type, so c.players is
                    // compiled only where the command has it. A command without a branch shows as
                    // a question mark.
                    if constexpr (std::is_same_v<C, command::Prepare>) return head + "prepare " + names_of(c.players);
                    if constexpr (std::is_same_v<C, command::PartyUpdated>) {
                        return head + "party_updated " + names_of(c.players);
                    }
                    if constexpr (std::is_same_v<C, command::PlayersUpdated>) {
                        return head + "players_updated " + names_of(c.players);
                    }
                    if constexpr (std::is_same_v<C, command::Start>) return head + "start";
                    if constexpr (std::is_same_v<C, command::Pause>) return head + "pause";
                    if constexpr (std::is_same_v<C, command::Resume>) return head + "resume";
                    if constexpr (std::is_same_v<C, command::Dispose>) return head + "dispose";
                    return head + "?";
                },
                to->command);
        }
        if (std::holds_alternative<effect::StateChanged>(e)) return "state";
        if (const auto* launch = std::get_if<effect::Launch>(&e)) return "launch " + launch->game;
        if (const auto* rejected = std::get_if<effect::Reject>(&e)) return "reject: " + rejected->reason;
        if (const auto* focus = std::get_if<effect::LobbyFocus>(&e)) {
            return fmt::format("lobby_focus {} {}", focus->game, focus->active);
        }
        if (const auto* media = std::get_if<effect::MediaControl>(&e)) {
            return fmt::format("media {}", protocol::EnumOf<MediaAction>::names[static_cast<std::size_t>(media->action)]);
        }
        if (std::holds_alternative<effect::PartyOver>(e)) return "party_over";
        if (const auto* joined = std::get_if<effect::PlayerJoined>(&e)) {
            // Somebody no longer in the model after the event is shown by id.
            const Player* who = find_player(model, joined->player_id);
            return "joined " + (who ? who->name : joined->player_id.to_string());
        }
        return describe(e);
    }

    std::map<SessionId, std::string> names_;
};

using Lines = std::vector<std::string>;

}  // namespace velvary::core::test
