/*
 * Sorts a parsed client message, by its type and its sender's role, into a refusal, a message to
 * ignore, a host action or a party event. sort_client_message is the outer step: it settles what
 * the host handles itself and leaves the rest to route_by_role, which turns party commands, game
 * reports and a few shared messages into events. Neither looks at the daemon's current state.
 * Rules that depend on it are in host_action_refusal, which takes a HostView and so has to be
 * asked before an action is carried out.
 */
#include "velvary/daemon/connections/router.hpp"

#include <iterator>
#include <type_traits>
#include <utility>

namespace velvary::daemon {

namespace {

namespace c = protocol::client;
namespace e = core::event;

using Routed = std::expected<core::PartyEvent, std::string>;

Routed refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Compares exact types, so M must already be free of references and const.
template <class M, class... Ts>
inline constexpr bool is_one_of = (std::is_same_v<M, Ts> || ...);

bool is_game(const ConnectionIdentity& sender) { return sender.role == ClientRole::game; }
bool is_lobby(const ConnectionIdentity& sender) { return sender.role == ClientRole::lobby; }
bool is_overlay(const ConnectionIdentity& sender) { return sender.role == ClientRole::overlay; }
// Only an overlay that presented the overlay key speaks for the web server.
bool is_web_server(const ConnectionIdentity& sender) { return is_overlay(sender) && sender.web_server; }

// Party commands: the lobby and overlays alike.
template <class T>
Routed party_command(T&& m) {
    using M = std::decay_t<T>;
    // Strings and lists are moved out of m, so the caller must not use it afterwards. The events
    // don't say who sent the command; the role has to be checked before this is called.
    if constexpr (std::is_same_v<M, c::SetPhones>) return e::SetPhones{std::move(m.players)};
    else if constexpr (std::is_same_v<M, c::JoinParty>)
        return e::JoinParty{std::move(m.name), m.seat, std::move(m.color), std::move(m.avatar), std::move(m.library)};
    else if constexpr (std::is_same_v<M, c::JoinPhonePlayer>)
        return e::JoinPhonePlayer{std::move(m.name), std::move(m.color), std::move(m.avatar)};
    else if constexpr (std::is_same_v<M, c::LeaveParty>) return e::LeaveParty{m.player_id};
    else if constexpr (std::is_same_v<M, c::RenamePlayer>) return e::RenamePlayer{m.player_id, std::move(m.name)};
    else if constexpr (std::is_same_v<M, c::SetPlayerSkinColor>)
        return e::SetPlayerSkinColor{m.player_id, std::move(m.skin_color)};
    else if constexpr (std::is_same_v<M, c::SetPlayerColor>) return e::SetPlayerColor{m.player_id, std::move(m.color)};
    else if constexpr (std::is_same_v<M, c::SetPlayerAvatar>)
        return e::SetPlayerAvatar{m.player_id, std::move(m.avatar)};
    else if constexpr (std::is_same_v<M, c::SetPlayerProfile>)
        return e::SetPlayerProfile{m.player_id, std::move(m.profile)};
    else if constexpr (std::is_same_v<M, c::SetCouchPosition>) return e::SetCouchPosition{m.player_id, m.position};
    else if constexpr (std::is_same_v<M, c::AssignSeat>) return e::AssignSeat{m.seat, std::move(m.occupant)};
    else if constexpr (std::is_same_v<M, c::SwapSeats>) return e::SwapSeats{m.a, m.b};
    else if constexpr (std::is_same_v<M, c::BindController>)
        return e::BindController{m.player_id, std::move(m.controller)};
    else if constexpr (std::is_same_v<M, c::SetPlaylist>) return e::SetPlaylist{std::move(m.entries)};
    else if constexpr (std::is_same_v<M, c::MovePlaylistEntry>)
        return e::MovePlaylistEntry{std::move(m.expected), static_cast<std::size_t>(m.from),
                                    static_cast<std::size_t>(m.to)};
    else if constexpr (std::is_same_v<M, c::RemovePlaylistEntry>)
        return e::RemovePlaylistEntry{std::move(m.expected), static_cast<std::size_t>(m.index)};
    else if constexpr (std::is_same_v<M, c::Next>) return e::Next{};
    else if constexpr (std::is_same_v<M, c::PlayNext>) return e::PlayNext{std::move(m.game)};
    else if constexpr (std::is_same_v<M, c::QueueNext>) return e::QueueNext{std::move(m.game)};
    else if constexpr (std::is_same_v<M, c::QueueGame>) return e::QueueGame{std::move(m.game), m.first};
    else if constexpr (std::is_same_v<M, c::Pause>) return e::Pause{};
    else if constexpr (std::is_same_v<M, c::Resume>) return e::Resume{};
    else if constexpr (std::is_same_v<M, c::OpenOverlay>) return e::OverlayOpened{};
    else if constexpr (std::is_same_v<M, c::CloseOverlay>) return e::OverlayClosed{};
    else if constexpr (std::is_same_v<M, c::Vote>) return e::Vote{m.player_id, m.option};
    else if constexpr (std::is_same_v<M, c::MediaControl>) return e::MediaControl{m.action};
    else if constexpr (std::is_same_v<M, c::ControlSettings>)
        return e::ControlSettings{std::move(m.game), m.session, m.expected_revision, m.player_id, m.action,
                                  std::move(m.values)};
    else static_assert(sizeof(M) == 0, "not a party command");
}

// Must name the same types as the chain in party_command. A type listed only here stops the build
// at that chain's static_assert; one handled only there finds no route in route_by_role.
template <class M>
inline constexpr bool is_party_command =
    is_one_of<M, c::SetPhones, c::JoinParty, c::JoinPhonePlayer, c::LeaveParty, c::RenamePlayer,
              c::SetPlayerSkinColor, c::SetPlayerColor, c::SetPlayerAvatar, c::SetPlayerProfile, c::SetCouchPosition,
              c::AssignSeat, c::SwapSeats, c::BindController, c::SetPlaylist, c::MovePlaylistEntry,
              c::RemovePlaylistEntry, c::Next, c::PlayNext, c::QueueNext, c::QueueGame, c::Pause, c::Resume,
              c::OpenOverlay, c::CloseOverlay, c::Vote, c::MediaControl, c::ControlSettings>;

// Game reports: the sender's own id replaces whatever game the message named.
template <class T>
Routed game_report(T&& m, const std::string& own) {
    using M = std::decay_t<T>;
    // Ready, Finished and Progress pass on a session but not the sender's id, so those events
    // don't show which game reported. RequestOverlay becomes the same OverlayOpened event as the
    // party side's OpenOverlay.
    if constexpr (std::is_same_v<M, c::Participation>) return e::Participation{own, m.session, m.instant_join};
    else if constexpr (std::is_same_v<M, c::SavePlayerData>)
        return e::SavePlayerData{own, m.player_id, std::move(m.data), m.expected_revision};
    else if constexpr (std::is_same_v<M, c::Ready>) return e::SessionReady{m.session};
    else if constexpr (std::is_same_v<M, c::Finished>) return e::SessionFinished{m.session};
    else if constexpr (std::is_same_v<M, c::Performance>) return e::Performance{own, m.session, m.sample};
    else if constexpr (std::is_same_v<M, c::Progress>)
        return e::SessionProgress{m.session, m.percent, std::move(m.label)};
    else if constexpr (std::is_same_v<M, c::RequestOverlay>) return e::OverlayOpened{};
    else if constexpr (std::is_same_v<M, c::RequestStart>) return e::RequestStart{own};
    else if constexpr (std::is_same_v<M, c::DeclareSettings>) return e::DeclareSettings{own, std::move(m.settings)};
    else static_assert(sizeof(M) == 0, "not a game report");
}

// The party side's refusal of each game report.
template <class M>
constexpr std::string_view game_report_refusal() {
    // Sent when a lobby or an overlay makes a game's report. The three reports on a session's
    // course share one text.
    if constexpr (std::is_same_v<M, c::Participation>) return refusal::only_games_participate;
    else if constexpr (std::is_same_v<M, c::SavePlayerData>) return refusal::only_games_save;
    else if constexpr (is_one_of<M, c::Ready, c::Finished, c::Progress>) return refusal::only_games_session_state;
    else if constexpr (std::is_same_v<M, c::Performance>) return refusal::only_games_performance;
    else if constexpr (std::is_same_v<M, c::RequestOverlay>) return refusal::only_games_request_overlay;
    else if constexpr (std::is_same_v<M, c::RequestStart>) return refusal::only_games_request_start;
    else if constexpr (std::is_same_v<M, c::DeclareSettings>) return refusal::only_games_declare_settings;
    else static_assert(sizeof(M) == 0, "not a game report");
}

// A type added here needs a branch in both game_report and game_report_refusal, since
// route_by_role uses the two for each type in the list.
template <class M>
inline constexpr bool is_game_report = is_one_of<M, c::Participation, c::SavePlayerData, c::Ready, c::Finished,
                                                 c::Performance, c::Progress, c::RequestOverlay, c::RequestStart,
                                                 c::DeclareSettings>;

// Messages that other parts of the daemon handle: the same refusal for
// every role. Empty for the rest.
template <class M>
constexpr std::string_view dedicated_refusal() {
    // The result doubles as a compile-time test: route_by_role takes a non-empty text to mean that
    // it has no route for the type. An empty refusal constant would therefore send its type on to
    // the last static_assert. Of the types named here, sort_client_message passes on only Hello;
    // the other branches answer direct calls of route_by_role.
    if constexpr (is_one_of<M, c::LobbyReady, c::QuitParty, c::RetryLobby, c::ApplyUpdate, c::SwitchLobby>)
        return refusal::lobby_lifecycle;
    else if constexpr (std::is_same_v<M, c::ControllerFrame>) return refusal::controller_frames;
    else if constexpr (std::is_same_v<M, c::Rumble>) return refusal::rumble_routing;
    else if constexpr (std::is_same_v<M, c::Hello>) return refusal::already_said_hello;
    else if constexpr (is_one_of<M, c::PlayerStoreDrives, c::Playtests>) return refusal::store_routing;
    else if constexpr (std::is_same_v<M, c::RoomLog>) return refusal::room_log_routing;
    else if constexpr (is_one_of<M, c::DeclareCompanion, c::CompanionMessage, c::CompanionPresence>)
        return refusal::phone_screen_routing;
    else if constexpr (is_one_of<M, c::DeclareCommands, c::GameCommand, c::CommandResult, c::DeclareActions,
                                 c::TriggerAction>)
        return refusal::game_command_routing;
    else return {};
}

}  // namespace

// Uses up the message and returns either an event or the refusal text for the client. The branches
// are picked by type at compile time; only the role is tested at run time.
std::expected<core::PartyEvent, std::string> route_by_role(ClientMessage message, const ConnectionIdentity& sender) {
    const bool game = is_game(sender);
    return std::visit(
        [&](auto&& m) -> Routed {
            using M = std::decay_t<decltype(m)>;
            if constexpr (!dedicated_refusal<M>().empty()) {
                return refuse(dedicated_refusal<M>());
            } else if constexpr (is_party_command<M>) {
                // Only games are kept out. Lobbies and overlays pass alike, whether or not the
                // overlay gave the key.
                if (game) return refuse(refusal::party_commands);
                return party_command(std::move(m));
            } else if constexpr (is_game_report<M>) {
                // The mirror image of the party commands: only games pass, and the refusal depends
                // on the kind of report.
                if (!game) return refuse(game_report_refusal<M>());
                return game_report(std::move(m), sender.game);
            } else if constexpr (std::is_same_v<M, c::ControllerInput>) {
                // Open to every role. The id stays empty for a lobby or an overlay, so the event
                // shows whether the input came from a game.
                std::optional<core::GameId> own;
                if (game) own = sender.game;
                return e::ControllerInput{std::move(own), m.session, std::move(m.controller)};
            } else if constexpr (std::is_same_v<M, c::SetSetting>) {
                // A game can change only its own settings, whatever id it names: if "chess" names
                // "poker", the target is still "chess". A lobby or an overlay that names "poker"
                // does reach "poker".
                auto target = game ? std::optional<core::GameId>(sender.game) : std::move(m.game);
                return e::SetSetting{std::move(target), std::move(m.key), std::move(m.value)};
            } else if constexpr (std::is_same_v<M, c::SetPlayerSetting>) {
                // The same replacement of the target as for SetSetting.
                auto target = game ? std::optional<core::GameId>(sender.game) : std::move(m.game);
                return e::SetPlayerSetting{std::move(target), m.player_id, std::move(m.key), std::move(m.value)};
            } else {
                // The condition is false for every type but depends on M, so it is checked only if
                // this branch is instantiated. A new message type stops the build here until it is
                // given a route.
                static_assert(sizeof(M) == 0, "client message without a route");
            }
        },
        std::move(message));
}

namespace {

MessageRoad refused(std::string_view text) { return Refusal{std::string(text)}; }

// The sender rule that decides first in the declaration handler.
template <class M>
std::optional<std::string_view> declaration_sender_refusal(const ConnectionIdentity& sender) {
    // nullopt means that the sender may go on. The last branch takes whatever is not named above
    // it, so a further declaration type would fall under the web server rule unless it gets a
    // branch of its own.
    if constexpr (is_one_of<M, c::DeclareCommands, c::CommandResult>)
        return is_game(sender) ? std::nullopt : std::optional(refusal::only_games_answer_requests);
    else if constexpr (std::is_same_v<M, c::DeclareActions>)
        return is_game(sender) ? std::nullopt : std::optional(refusal::only_games_declare_actions);
    else  // game_command, trigger_action
        return is_web_server(sender) ? std::nullopt : std::optional(refusal::only_web_server_commands);
}

}  // namespace

// Judges by role alone and uses up the message. Where the sender's game matters to a LobbyReady,
// Rumble or RoomLog action, it is taken from the sender's identity and not from the message.
// Declaration and PhoneScreen actions hold just the message, so their handler has to be given the
// sender separately.
MessageRoad sort_client_message(ClientMessage message, const ConnectionIdentity& sender) {
    const bool game = is_game(sender);
    const bool lobby = is_lobby(sender);
    const bool overlay = is_overlay(sender);
    return std::visit(
        [&](auto&& m) -> MessageRoad {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, c::LobbyReady>) {
                if (!lobby) return refused(refusal::only_selected_lobby);
                return HostAction{host::LobbyReady{sender.game}};
            } else if constexpr (std::is_same_v<M, c::QuitParty>) {
                // The same message has two meanings. From the lobby it is a plain quit; from an
                // overlay it becomes RecoveryQuit, which host_action_refusal lets through only
                // while lobby_recovery is set.
                if (lobby) return HostAction{host::QuitParty{}};
                if (overlay) return HostAction{host::RecoveryQuit{}};
                return refused(refusal::only_selected_lobby);
            } else if constexpr (std::is_same_v<M, c::RetryLobby>) {
                // Passing here is not enough: host_action_refusal also requires lobby_api and
                // lobby_recovery.
                if (game) return refused(refusal::retry_needs_party_ui);
                return HostAction{host::RetryLobby{}};
            } else if constexpr (std::is_same_v<M, c::ApplyUpdate>) {
                if (!lobby) return refused(refusal::only_lobby_updates);
                return HostAction{host::ApplyUpdate{}};
            } else if constexpr (std::is_same_v<M, c::SwitchLobby>) {
                // Wider than ApplyUpdate, which is for the lobby alone: an overlay may switch
                // lobbies too.
                if (game) return refused(refusal::only_lobby_switches);
                return HostAction{host::SwitchLobby{std::move(m.lobby)}};
            } else if constexpr (std::is_same_v<M, c::ControllerFrame>) {
                // Refused for every role, as frames go out from the host and are not taken from
                // clients.
                return refused(refusal::host_publishes_frames);
            } else if constexpr (std::is_same_v<M, c::Rumble>) {
                // Dropped without an answer, where the other wrong senders get a refusal.
                if (!game) return Ignored{};
                return HostAction{host::Rumble{sender.game, std::move(m)}};
            } else if constexpr (std::is_same_v<M, c::PlayerStoreDrives>) {
                // Being an overlay is not enough: one that didn't give the overlay key is refused
                // just like a game or a lobby.
                if (!is_web_server(sender)) return refused(refusal::only_web_server_drives);
                return HostAction{host::PlayerStoreDrives{std::move(m)}};
            } else if constexpr (std::is_same_v<M, c::Playtests>) {
                if (!is_web_server(sender)) return refused(refusal::only_web_server_playtests);
                return HostAction{host::Playtests{std::move(m)}};
            } else if constexpr (std::is_same_v<M, c::RoomLog>) {
                // The first half of the rule. Whether this game and session are the ones being
                // played is settled in host_action_refusal.
                if (!game) return refused(refusal::only_played_game_logs);
                return HostAction{host::RoomLog{sender.game, m.session, std::move(m.text)}};
            } else if constexpr (is_one_of<M, c::DeclareCommands, c::GameCommand, c::CommandResult,
                                           c::DeclareActions, c::TriggerAction>) {
                if (auto text = declaration_sender_refusal<M>(sender)) return refused(*text);
                // One action type covers all five messages, so the message goes back into the
                // variant and the handler has to tell them apart again.
                return HostAction{host::Declaration{ClientMessage{std::move(m)}}};
            } else if constexpr (std::is_same_v<M, c::DeclareCompanion>) {
                if (!game) return refused(refusal::only_games_declare_screen);
                return HostAction{host::PhoneScreen{ClientMessage{std::move(m)}}};
            } else if constexpr (std::is_same_v<M, c::CompanionMessage>) {
                if (game) {
                    // A game speaks only for itself.
                    m.game = sender.game;
                    return HostAction{host::PhoneScreen{ClientMessage{std::move(m)}}};
                }
                // A phone's message comes only through the daemon's own web server.
                if (!is_web_server(sender) || !m.game || !m.player_id)
                    return refused(refusal::phone_message_needs_target);
                // On this road both the game and the player are known to be set. On the game's
                // road above only the game is, so the handler can't count on a player id there.
                return HostAction{host::PhoneScreen{ClientMessage{std::move(m)}}};
            } else if constexpr (std::is_same_v<M, c::CompanionPresence>) {
                if (!is_web_server(sender)) return refused(refusal::only_web_server_screens);
                return HostAction{host::PhoneScreen{ClientMessage{std::move(m)}}};
            } else {
                // Party commands, game reports, ControllerInput and the two setting messages end
                // up here, and so does a second Hello, which comes back as a refusal.
                auto routed = route_by_role(ClientMessage{std::move(m)}, sender);
                if (!routed) return Refusal{std::move(routed.error())};
                return std::move(*routed);
            }
        },
        std::move(message));
}

// The second check, for what a sender's role can't show. nullopt means go ahead, and action types
// without a branch get it regardless of the view. The answer holds only for the state the view was
// taken from, so the view should be fresh when the action is carried out.
std::optional<std::string_view> host_action_refusal(const HostAction& action, const HostView& view) {
    return std::visit(
        [&](const auto& a) -> std::optional<std::string_view> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, host::RecoveryQuit>) {
                if (!view.lobby_recovery) return refusal::quit_needs_lobby;
            } else if constexpr (std::is_same_v<A, host::RetryLobby>) {
                // Needs both flags, where RecoveryQuit needs only lobby_recovery.
                if (!view.lobby_api || !view.lobby_recovery) return refusal::retry_needs_party_ui;
            } else if constexpr (std::is_same_v<A, host::RoomLog>) {
                // Game and session must both match. While "chess" plays session 7, a log from
                // "chess" for session 6 is refused, and so is every log while no game or session
                // is active.
                if (!view.active_game || !view.active_session || *view.active_game != a.game ||
                    *view.active_session != a.session)
                    return refusal::only_played_game_logs;
            }
            return std::nullopt;
        },
        action);
}

std::string_view host_action_name(const HostAction& action) {
    // Looked up by the variant's index, so the names must stand in the order of HostAction's
    // alternatives. The static_assert catches a missing or surplus name but not two that are
    // swapped.
    static constexpr std::string_view names[] = {
        "lobby_ready", "quit_party",          "recovery_quit", "retry_lobby", "apply_update",  "switch_lobby",
        "rumble",      "player_store_drives", "playtests",     "room_log",    "game_commands", "phone_screen",
    };
    static_assert(std::size(names) == std::variant_size_v<HostAction>);
    return names[action.index()];
}

}  // namespace velvary::daemon
