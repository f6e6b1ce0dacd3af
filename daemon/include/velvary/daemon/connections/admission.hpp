#pragma once
// Who may connect as what: the first message, the hello's admission rules
// and the welcome. Pure decisions; the connection task reads the daemon state
// into an AdmissionView on the state's strand and carries the verdict out.
//
// Use, for the first text of a connection:
//   auto hello = read_first_hello(text);          // error: end without reply
//   if (hello->role == ClientRole::overlay) { id = next_connection_id++; identity = admit_overlay(id, *hello, key); }
//   else {
//       on the strand: view = {lookups of hello->game in the daemon state};
//       auto verdict = admit_game(*hello, view);
//       if (verdict.store_lobby_token) state.lobby.lobby_token = *verdict.store_lobby_token;
//       if (auto* no = std::get_if<AdmissionRefused>(&verdict.outcome)) { send_error(no->text); end with no->error; }
//   }

#include "velvary/daemon/connections/overlay_key.hpp"
#include "velvary/daemon/connections/router.hpp"
#include "velvary/protocol/messages.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velvary::daemon {

// What a connection ends with besides the texts sent to the client.
inline constexpr std::string_view first_message_must_be_hello = "first message must be hello";

// The first text of a connection: a hello, else the error the connection ends
// with (the parser's description, or "first message must be hello"). Nothing
// is sent back in either case.
std::expected<protocol::client::Hello, std::string> read_first_hello(std::string_view text);

// The overlay's identity. Its hello's `game` is ignored; its `token` makes it
// the daemon's own web server when it equals the overlay key.
ConnectionIdentity admit_overlay(std::uint64_t connection_id, const protocol::client::Hello& hello,
                                 const OverlayKey& key);

// What the daemon state says about the hello's game id, read on the state's strand.
struct AdmissionView {
    bool lobby_api = false;
    std::optional<std::string> lobby_game;
    std::optional<std::string> lobby_token;
    // `game_connections` already holds the hello's game id.
    bool already_connected = false;
    // The token of the launch pending for the hello's game id.
    std::optional<std::string> pending_token;
};

struct AdmissionRefused {
    std::string text;   // sent with send_error
    std::string error;  // what the connection ends with
    friend bool operator==(const AdmissionRefused&, const AdmissionRefused&) = default;
};

struct AdmissionGranted {
    ConnectionIdentity identity;
    // A launch was pending and its token matched: move its process from
    // `pending_launches` into `running_games`.
    bool consumes_pending_launch = false;
    friend bool operator==(const AdmissionGranted&, const AdmissionGranted&) = default;
};

struct AdmissionVerdict {
    std::variant<AdmissionRefused, AdmissionGranted> outcome;
    // The lobby passed its check: remember its token as `lobby_token`, so the
    // same process can come back after its launch was consumed. Set even when
    // a later rule refuses.
    std::optional<std::string> store_lobby_token;
};

// The rules for role game and lobby, in their fixed order.
AdmissionVerdict admit_game(const protocol::client::Hello& hello, const AdmissionView& view);

inline constexpr std::uint32_t protocol_version = 1;
inline constexpr std::uint32_t godot_sdk_version = 7;

// The welcome: the overlay's has the store agent, games and lobbies never.
protocol::server::Welcome make_welcome(protocol::PartySnapshot party, std::optional<std::string> store_agent);
std::string welcome_text(protocol::PartySnapshot party, std::optional<std::string> store_agent);

// The party as a lobby sees it: no launch specs, no phone-screen roots, no
// room log.
protocol::PartySnapshot lobby_snapshot_view(protocol::PartySnapshot snapshot);
// The same, in place.
void make_lobby_view(protocol::PartySnapshot& snapshot);

}  // namespace velvary::daemon
