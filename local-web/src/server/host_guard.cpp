#include "velvary/local_web/server/host_guard.hpp"

#include <charconv>

namespace velvary::local_web {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return err == std::errc{} && end == text.data() + text.size() && value <= 65535;
}

// Four decimal parts, the first 127, no leading zeros that would read as octal elsewhere.
bool is_loopback_ipv4_text(std::string_view text) {
    unsigned parts = 0;
    unsigned first = 0;
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
        unsigned value = 0;
        auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (err != std::errc{} || end != part.data() + part.size() || value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 4 && first == 127;
}

}  // namespace

bool is_local_peer(const boost::asio::ip::address& peer) {
    if (peer.is_v4()) return peer.to_v4().to_bytes()[0] == 127;
    return peer.is_v6() && peer.to_v6() == boost::asio::ip::address_v6::loopback();
}

bool is_loopback_host(std::string_view host) {
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
        return host.substr(1, close - 1) == "::1";
    }
    auto colon = host.find(':');
    std::string_view name = host.substr(0, colon);
    if (colon != std::string_view::npos && !is_port(host.substr(colon + 1))) return false;
    return equals_ignoring_case(name, "localhost") || is_loopback_ipv4_text(name);
}

bool host_guard(const HostGuardInput& input, Marker marker) {
    if (!is_local_peer(input.peer)) return false;
    if (!input.host || !is_loopback_host(*input.host)) return false;
    if (marker == Marker::required && input.marker != std::optional<std::string_view>("1")) return false;
    return true;
}

bool host_guard(const WebRequest& request, Marker marker) {
    return host_guard(HostGuardInput{request.peer.address, request.header("host"), request.header(host_marker_header)},
                      marker);
}

}  // namespace velvary::local_web
