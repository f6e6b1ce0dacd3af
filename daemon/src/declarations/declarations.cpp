/*
 * Decides what follows from a client's declaration, command or action message, and keeps the
 * tables of what games have declared. decide_declaration changes nothing itself: it returns either
 * a refusal text or steps that name a table change, a delivery, a room log line and whether to
 * broadcast. The handlers test the sender's role first, then the message and the current view. A
 * table change takes effect when it is passed to apply_declaration_change, and
 * forget_game_declarations removes a game from the tables again.
 */
#include "velvary/daemon/declarations/declarations.hpp"

#include "velvary/daemon/declarations/declared_text.hpp"
#include "velvary/logging/logging.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velvary::daemon {
namespace {

namespace c = protocol::client;
namespace s = protocol::server;
namespace r = declaration_refusal;

using Decision = std::expected<DeclarationSteps, std::string>;

Decision refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// The result points into the snapshot, so it is good only while that snapshot lives unchanged;
// null means no such player.
const protocol::Player* find_player(const protocol::PartySnapshot& snapshot, const protocol::PlayerId& id) {
    auto it = std::find_if(snapshot.players.begin(), snapshot.players.end(),
                           [&](const protocol::Player& p) { return p.id == id; });
    return it == snapshot.players.end() ? nullptr : &*it;
}

bool is_action_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    return std::all_of(key.begin(), key.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
               ch == '_';
    });
}

// The label limit goes through scalar_count, but the description is measured in bytes: 151
// two-byte characters make 302 and are refused. A missing description is fine.
bool is_valid_action(const protocol::GameAction& action) {
    return is_action_key(action.key) && !is_blank(action.label) && scalar_count(action.label) <= 40 &&
           (!action.description || action.description->size() <= 300);
}

Decision declare_commands(const c::DeclareCommands& m, const ConnectionIdentity& sender) {
    if (sender.role != protocol::ClientRole::game) return refuse(refusal::only_games_answer_requests);
    // These limits are in bytes, apart from the count of examples, and the limit itself still
    // passes: 20 examples of 200 bytes are accepted, a 21st is not.
    const bool too_long = m.description.size() > 2000 || m.examples.size() > 20 ||
                          std::any_of(m.examples.begin(), m.examples.end(),
                                      [](const std::string& e) { return e.size() > 200; }) ||
                          (m.mcp && m.mcp->size() > 1024);
    if (too_long) return refuse(r::commands_too_long);
    DeclarationSteps steps;
    // The game name comes from the connection's identity, not from the message, so a game can
    // declare commands for itself alone.
    steps.change = declare::SetCommands{{sender.game, m.description, m.examples, m.mcp}};
    steps.broadcast = true;
    return steps;
}

Decision game_command(const c::GameCommand& m, const ConnectionIdentity& sender, const DeclarationView& view) {
    if (sender.role != protocol::ClientRole::overlay) return refuse(refusal::only_web_server_commands);
    if (m.id.empty() || m.id.size() > 64 || is_blank(m.text) || m.text.size() > 500)
        return refuse(r::invalid_game_command);
    if (!view.game_commands.contains(m.game)) return refuse(r::no_requests);
    if (!find_player(view.snapshot, m.player_id)) return refuse(r::unknown_player);
    DeclarationSteps steps;
    // A game that has declared commands but is not connected gives an accepted decision with no
    // delivery, whereas trigger_action refuses in that case.
    if (view.game_connected(m.game))
        steps.delivery = ToGame{m.game, s::GameCommand{m.game, m.player_id, m.id, m.text}};
    return steps;
}

Decision command_result(const c::CommandResult& m, const ConnectionIdentity& sender) {
    if (sender.role != protocol::ClientRole::game) return refuse(refusal::only_games_answer_requests);
    DeclarationSteps steps;
    // An overlong message is cut by first_scalars instead of being refused, and the id is passed
    // on as the game sent it.
    steps.delivery = ToOverlays{s::CommandResult{sender.game, m.id, m.ok, first_scalars(m.message, 1000)}};
    return steps;
}

Decision declare_actions(const c::DeclareActions& m, const ConnectionIdentity& sender) {
    if (sender.role != protocol::ClientRole::game) return refuse(refusal::only_games_declare_actions);
    if (m.actions.size() > 12) return refuse(r::invalid_actions);
    DeclarationSteps steps;
    steps.broadcast = true;
    // An empty list withdraws the game's actions instead of storing an empty entry. The broadcast
    // flag is already set, so a withdrawal is announced as well.
    if (m.actions.empty()) {
        steps.change = declare::RemoveActions{sender.game};
        return steps;
    }
    if (!std::all_of(m.actions.begin(), m.actions.end(), is_valid_action)) return refuse(r::invalid_actions);
    steps.change = declare::SetActions{{sender.game, m.actions}};
    return steps;
}

Decision trigger_action(const c::TriggerAction& m, const ConnectionIdentity& sender, const DeclarationView& view) {
    if (sender.role != protocol::ClientRole::overlay) return refuse(refusal::only_web_server_commands);
    // Stays null both when the game has no entry and when the key is not in its list, so the two
    // share one refusal. If a key was declared twice, the first entry wins.
    const protocol::GameAction* action = nullptr;
    if (auto it = view.game_actions.find(m.game); it != view.game_actions.end()) {
        auto& list = it->second.actions;
        auto found = std::find_if(list.begin(), list.end(), [&](const protocol::GameAction& a) { return a.key == m.key; });
        if (found != list.end()) action = &*found;
    }
    if (!action) return refuse(r::no_such_action);
    if (!view.snapshot.active_session || view.snapshot.active_session->game != m.game)
        return refuse(r::not_being_played);
    const auto* player = find_player(view.snapshot, m.player_id);
    if (!player) return refuse(r::unknown_player);
    if (!view.game_connected(m.game)) return refuse(r::not_connected);
    DeclarationSteps steps;
    steps.delivery = ToGame{m.game, s::ActionTriggered{m.key, m.player_id}};
    // With player Ana, action label Jump and game title Maze the line reads "Ana: Jump (Maze)".
    // The game itself receives the key, not the label.
    steps.room_log = core::ActivityLine{
        protocol::ActivityKind::action,
        fmt::format("{}: {} ({})", player->name, action->label, core::game_title_or_id(view.snapshot, m.game)),
        m.game,
        std::nullopt,
    };
    steps.broadcast = true;
    return steps;
}

}  // namespace

// Message types without a branch of their own end in the last else and are refused, so a new
// declaration type needs a branch here.
Decision decide_declaration(const protocol::ClientMessage& message, const ConnectionIdentity& sender,
                            const DeclarationView& view) {
    return std::visit(
        [&](const auto& m) -> Decision {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, c::DeclareCommands>) return declare_commands(m, sender);
            else if constexpr (std::is_same_v<M, c::GameCommand>) return game_command(m, sender, view);
            else if constexpr (std::is_same_v<M, c::CommandResult>) return command_result(m, sender);
            else if constexpr (std::is_same_v<M, c::DeclareActions>) return declare_actions(m, sender);
            else if constexpr (std::is_same_v<M, c::TriggerAction>) return trigger_action(m, sender, view);
            else return refuse("");
        },
        message);
}

void apply_declaration_change(DeclarationChange change, GameCommandsTable& commands, GameActionsTable& actions,
                              CompanionsTable& companions) {
    std::visit(
        [&](auto&& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, declare::SetCommands>) {
                logging::info("game accepts plain-text requests", {logging::field("game", c.commands.game)});
                // The key is copied out first because the whole record, its own game field
                // included, is then moved into the table. An earlier entry for the game is
                // replaced, not merged.
                auto game = c.commands.game;
                commands.insert_or_assign(std::move(game), std::move(c.commands));
            } else if constexpr (std::is_same_v<C, declare::SetActions>) {
                auto game = c.actions.game;
                actions.insert_or_assign(std::move(game), std::move(c.actions));
            } else if constexpr (std::is_same_v<C, declare::RemoveActions>) {
                actions.erase(c.game);
            } else {
                // The remaining case is a declared screen. It is written out for the log before
                // the record is moved into the table.
                std::string screen;
                protocol::write_record(screen, c.screen);
                logging::info("game declared a phone screen",
                              {logging::field("game", c.screen.game), logging::Field{"screen", std::move(screen)}});
                auto game = c.screen.game;
                companions.insert_or_assign(std::move(game), std::move(c.screen));
            }
        },
        std::move(change));
}

// Erasing a game that has no entry does nothing, so this may be called whatever the game had
// declared.
void forget_game_declarations(const std::string& game, GameCommandsTable& commands, GameActionsTable& actions,
                              CompanionsTable& companions) {
    commands.erase(game);
    actions.erase(game);
    companions.erase(game);
}

}  // namespace velvary::daemon
