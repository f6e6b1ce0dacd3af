/*
 * Decides whether a client's first hello is admitted and under which identity, without changing
 * any daemon state. read_first_hello gets the hello out of the text, then admit_overlay or
 * admit_game judges it against the values passed in. Carrying out the verdict, storing the lobby
 * token included, is up to the caller. The remaining functions build the welcome and the reduced
 * snapshot for a lobby.
 */
#include "velvary/daemon/connections/admission.hpp"

#include <utility>

namespace velvary::daemon {

std::expected<protocol::client::Hello, std::string> read_first_hello(std::string_view text) {
    auto message = protocol::parse_client_message(text);
    if (!message) return std::unexpected(message.error().text());
    auto* hello = std::get_if<protocol::client::Hello>(&*message);
    if (!hello) return std::unexpected(std::string(first_message_must_be_hello));
    return std::move(*hello);
}

// The token doesn't decide on admission, only on whether the overlay counts as the web server.
// Without a token, or with an empty key, it doesn't.
ConnectionIdentity admit_overlay(std::uint64_t connection_id, const protocol::client::Hello& hello,
                                 const OverlayKey& key) {
    const bool web_server = hello.token && key.matches(*hello.token);
    return ConnectionIdentity::for_overlay(connection_id, web_server);
}

namespace {

// The token to store travels beside the outcome because a refusal can carry one too.
AdmissionVerdict refuse(std::string text, std::string_view error, std::optional<std::string> store_lobby_token) {
    return {AdmissionRefused{std::move(text), std::string(error)}, std::move(store_lobby_token)};
}

}  // namespace

AdmissionVerdict admit_game(const protocol::client::Hello& hello, const AdmissionView& view) {
    if (!hello.game) return refuse("game hello requires a game id", "game hello without game id", std::nullopt);
    const std::string& game = *hello.game;
    const bool lobby = hello.role == ClientRole::lobby;
    const bool is_selected_lobby = view.lobby_game && *view.lobby_game == game;

    if (view.lobby_api && is_selected_lobby && hello.role == ClientRole::game)
        return refuse("the selected replacement lobby must use the lobby role", "incorrect lobby role", std::nullopt);

    std::optional<std::string> store_lobby_token;
    if (lobby) {
        // A pending token replaces the stored one: with "b2" pending and "a1" stored, a lobby
        // offering "a1" is refused.
        const std::optional<std::string>& expected = view.pending_token ? view.pending_token : view.lobby_token;
        const bool passes = is_selected_lobby && expected && hello.token && *hello.token == *expected;
        if (!passes)
            return refuse("lobby requires the selected id and its launch token", "unauthorized lobby", std::nullopt);
        // From here on the verdict returns the token even if a later check refuses the hello, for
        // instance because the lobby is already connected.
        store_lobby_token = *hello.token;
    }

    if (view.already_connected)
        return refuse("a process for game '" + game + "' is already connected", "duplicate game connection",
                      std::move(store_lobby_token));

    // Only a game can fail here; a lobby has already matched the pending token above.
    if (view.pending_token && (!hello.token || *hello.token != *view.pending_token))
        return refuse("a launched process for '" + game + "' is expected; bad or missing launch token",
                      "bad launch token", std::move(store_lobby_token));

    ConnectionIdentity identity =
        lobby ? ConnectionIdentity::for_lobby(game) : ConnectionIdentity::for_game(game);
    // The flag is true when this hello has claimed a pending launch.
    return {AdmissionGranted{std::move(identity), view.pending_token.has_value()}, std::move(store_lobby_token)};
}

protocol::server::Welcome make_welcome(protocol::PartySnapshot party, std::optional<std::string> store_agent) {
    return {protocol_version, std::move(party), godot_sdk_version, std::move(store_agent)};
}

std::string welcome_text(protocol::PartySnapshot party, std::optional<std::string> store_agent) {
    return protocol::server_message_to_json(make_welcome(std::move(party), std::move(store_agent)));
}

protocol::PartySnapshot lobby_snapshot_view(protocol::PartySnapshot snapshot) {
    make_lobby_view(snapshot);
    return snapshot;
}

// Works in place; lobby_snapshot_view does the same on its own copy.
void make_lobby_view(protocol::PartySnapshot& snapshot) {
    for (auto& game : snapshot.library) game.launch.reset();
    for (auto& screen : snapshot.companions) screen.root.reset();
    snapshot.activity.clear();
}

}  // namespace velvary::daemon
