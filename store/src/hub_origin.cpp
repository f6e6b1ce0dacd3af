/*
 * Turns a hub's address into the origin that stands for it and decides which addresses are
 * accepted. Both scheme checks lowercase a short leading piece of a copy, so the caller's text is
 * never altered. Plain addresses are rewritten to wss before parsing, which puts both kinds under
 * one set of host, port and path rules.
 */
#include <algorithm>
#include <cctype>

#include "velvary/net/tls_client.hpp"
#include "velvary/store/hub_sync.hpp"

namespace velvary::store {

std::string hub_origin(std::string_view url) {
    std::string scheme = "https";
    std::string_view rest = url;
    if (const auto mark = url.find("://"); mark != std::string_view::npos) {
        scheme = std::string(url.substr(0, mark));
        rest = url.substr(mark + 3);
        if (scheme == "ws") scheme = "http";
        else if (scheme == "wss") scheme = "https";
    }
    // The port stays: scheme wss with hub:9000/sync after it gives https and hub:9000.
    const auto slash = rest.find('/');
    const std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    return scheme + "://" + std::string(host);
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter is needed because std::tolower is undefined for the negative
    // values a plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool hub_without_tls(std::string_view url) { return lower(url.substr(0, std::min<std::size_t>(url.size(), 5))) == "ws://"; }

StoreResult<void> check_hub_url(std::string_view url) {
    const std::string head = lower(url.substr(0, std::min<std::size_t>(url.size(), 6)));
    if (head.starts_with("wss://")) {
        if (auto parsed = net::parse_wss_url(url); !parsed)
            return std::unexpected("the hub's address does not read: " + parsed.error());
        return {};
    }
    if (head.starts_with("ws://")) {
        // Same address rules as wss://; the user chose a hub without TLS.
        auto parsed = net::parse_wss_url("wss://" + std::string(url.substr(5)));
        if (!parsed) return std::unexpected("the hub's address does not read: " + parsed.error());
        return {};
    }
    return std::unexpected(std::string("the hub's address must be a ws:// or wss:// address"));
}

}  // namespace velvary::store
