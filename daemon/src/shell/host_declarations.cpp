/*
 * Carries out declarations and phone-screen messages in two halves: a decision function gets a
 * view of the state and returns either an error or a set of steps, and one shared routine applies
 * the steps. A refusal goes back to the sender and no step is run. Account drives and playtests
 * take a shorter way, straight to their services.
 */
#include "velvary/daemon/shell/host_declarations.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/declarations/declarations.hpp"
#include "velvary/daemon/declarations/phone_screens.hpp"
#include "velvary/daemon/shell/playtest_installs.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

namespace {

// The steps of an accepted declaration or relay, in their order.
void carry_out_steps(DaemonState& state, DeclarationSteps steps) {
    // Each step may be absent. The change and the room log line come before the broadcast, so the
    // snapshot that goes out is built after both.
    if (steps.change)
        apply_declaration_change(std::move(*steps.change), state.declared.game_commands, state.declared.game_actions, state.declared.companions);
    if (steps.delivery) {
        if (auto* to_game = std::get_if<ToGame>(&*steps.delivery)) {
            // Gone since the check: dropped, as for a game that never connected.
            if (auto it = state.connections.game_connections.find(to_game->game); it != state.connections.game_connections.end())
                send_message(it->second, to_game->message);
        } else {
            // Reached for whatever is not ToGame; std::get throws if the delivery holds neither
            // kind, so a third kind needs its own branch.
            const auto& to_overlays = std::get<ToOverlays>(*steps.delivery);
            // With no overlay connected the message is not even encoded.
            if (!state.connections.overlay_connections.empty()) {
                // One encoding, shared by every overlay; closed outboxes drop it.
                auto text = std::make_shared<const std::string>(protocol::server_message_to_json(to_overlays.message));
                for (const auto& [id, outbox] : state.connections.overlay_connections) outbox.send_shared(text);
            }
        }
    }
    if (steps.room_log) push_room_log_line(state.room_log, std::move(*steps.room_log), room_log_now(state.now));
    if (steps.broadcast) broadcast_party_state(state);
}

// The returned function holds a reference, so connections must outlive it. It answers for the
// moment of the call and not for the moment it was made.
std::function<bool(const std::string&)> connected_in(const Connections& connections) {
    return [&connections](const std::string& game) { return connections.game_connections.contains(game); };
}

}  // namespace

void carry_out_player_store_drives(Services& services, host::PlayerStoreDrives action) {
    if (services.player_store) {
        // How many, never which: the drives are account links.
        logging::debug("player store drives updated", {logging::field("owners", action.drives.drives.size())});
        // The drives are moved away here, which is why the count is logged first.
        send_player_store_drives(*services.player_store, action.drives.url, std::move(action.drives.drives));
        return;
    }
    // No player store on this host: the drives have nowhere to go. Their
    // texts are account links and stay out of the log.
    logging::debug("player store unavailable; account drives not handed over",
                   {logging::field("drives", action.drives.drives.size())});
}

void carry_out_playtests(Services& services, const core::PartyModel& party, const ClockSource& now, host::Playtests action) {
    // Each playtest is judged on its own: one that is turned down does not keep the next from
    // being installed.
    for (auto& playtest : action.playtests.playtests) accept_playtest(services, party, now, std::move(playtest));
}

void carry_out_declaration(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                           host::Declaration action) {
    // A named local, so that it lasts through the decision however the view holds it.
    const protocol::PartySnapshot snapshot = core::build_party_snapshot(state.party);
    const DeclarationView view{state.declared.game_commands, state.declared.game_actions, snapshot, connected_in(state.connections)};
    auto steps = decide_declaration(action.message, who, view);
    // Nothing has been changed up to this point, so a refusal needs no undoing.
    if (!steps) {
        send_error(outbox, steps.error());
        return;
    }
    carry_out_steps(state, std::move(*steps));
}

void carry_out_phone_screen(DaemonState& state, const ConnectionIdentity& who, const ConnectionOutbox& outbox,
                            host::PhoneScreen action) {
    PhoneScreenView view;
    // Only a game has a launch spec to look up; for other roles view.launch keeps its initial
    // value. The pointer refers into launch_specs and is good only while that entry stays, so it
    // is used for the decision and not kept.
    if (who.role == protocol::ClientRole::game) {
        if (auto it = state.processes.launch_specs.find(who.game); it != state.processes.launch_specs.end()) view.launch = &it->second;
    }
    std::error_code ignored;
    // On failure this form returns an empty path instead of throwing, and the decision then works
    // with that.
    view.working_directory = std::filesystem::current_path(ignored);
    view.game_connected = connected_in(state.connections);
    auto steps = decide_phone_screen(action.message, who, view);
    if (!steps) {
        send_error(outbox, steps.error());
        return;
    }
    carry_out_steps(state, std::move(*steps));
}

}  // namespace velvary::daemon
