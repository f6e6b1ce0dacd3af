#pragma once
// Pages opened in the host's browser: the addresses Velvary opens (its own
// host-lobby pages on this computer and the cloud play page of a desktop),
// and the opener, xdg-open, that both the launcher and the daemon use.

#include <cstdint>
#include <string>
#include <string_view>

#include "velvary/platform/error.hpp"
#include "velvary/protocol/lan_address.hpp"

namespace velvary::platform {

// The host-lobby page of the web server on this computer at `port` (the
// port it bound), and its recovery form.
std::string host_lobby_url(std::uint16_t port = protocol::web_port);
std::string host_lobby_recovery_url(std::uint16_t port = protocol::web_port);
inline constexpr std::string_view cloud_play_page = "https://cloud.velvary.example/play";

// The host-lobby page or its recovery form at `web_port` exactly (the web
// server's port: protocol::web_port, or the test port when one is set), or
// the cloud play page followed by
// "#desktop=<32 hex digits>&port=<1024..65535>&platform=<mac|linux|windows>".
bool is_allowed_browser_url(std::string_view url, std::uint16_t web_port = protocol::web_port);

// Hands an allowed address to xdg-open (found on PATH) and returns once
// xdg-open has started, without waiting for it: it runs on in the
// background, reaped by whoever reaps this process's orphans. An address off
// the allow-list (host-lobby pages at `web_port`) is refused, and a missing
// xdg-open is an error.
Result<void> open_in_host_browser(std::string_view url, std::uint16_t web_port = protocol::web_port);

}  // namespace velvary::platform
