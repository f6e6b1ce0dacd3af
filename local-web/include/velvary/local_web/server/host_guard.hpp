#pragma once
// The gate in front of the host's own routes (the lobby page and its API,
// onboarding): only a browser on this PC gets through. The peer must be a
// loopback address, the Host header must name this PC (so a page of another
// site whose name was pointed at 127.0.0.1 cannot reach us), and requests
// that act must carry the header that only our own pages send.

#include <optional>
#include <string_view>

#include "velvary/local_web/server/http.hpp"

namespace velvary::local_web {

inline constexpr std::string_view host_marker_header = "x-velvary-host";

// 127.0.0.0/8 or ::1; an IPv4 address mapped into IPv6 is not the PC.
bool is_local_peer(const boost::asio::ip::address& peer);

// "localhost", an address of 127.0.0.0/8 or "[::1]", each with or without
// a port; the name part compared without regard to ASCII case.
bool is_loopback_host(std::string_view host);

enum class Marker { required, not_needed };

struct HostGuardInput {
    boost::asio::ip::address peer;
    std::optional<std::string_view> host;    // the Host header
    std::optional<std::string_view> marker;  // x-velvary-host
};

// True when the request may reach a host-only route: a local peer, a
// loopback Host, and (when required) the marker header exactly "1".
bool host_guard(const HostGuardInput& input, Marker marker);

// The same over a request.
bool host_guard(const WebRequest& request, Marker marker);

}  // namespace velvary::local_web
