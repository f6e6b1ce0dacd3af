#pragma once
// Pages opened in the host's browser: the addresses Velvary opens (its own
// host-lobby pages on this computer and the cloud play page of a desktop),
// and the opener, xdg-open, that both the launcher and the daemon use.

#include <string_view>

#include "velvary/platform/error.hpp"

namespace velvary::platform {

inline constexpr std::string_view host_lobby_url = "http://127.0.0.1:7913/host/lobby";
inline constexpr std::string_view host_lobby_recovery_url = "http://127.0.0.1:7913/host/lobby?recovery=1";
inline constexpr std::string_view cloud_play_page = "https://cloud.velvary.example/play";

// The host-lobby page, its recovery form, or the cloud play page followed by
// "#desktop=<32 hex digits>&port=<1024..65535>&platform=<mac|linux|windows>".
bool is_allowed_browser_url(std::string_view url);

// Hands an allowed address to xdg-open (found on PATH) and returns once
// xdg-open has started, without waiting for it: it runs on in the
// background, reaped by whoever reaps this process's orphans. An address off
// the allow-list is refused, and a missing xdg-open is an error.
Result<void> open_in_host_browser(std::string_view url);

}  // namespace velvary::platform
