#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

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
    const auto slash = rest.find('/');
    const std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    return scheme + "://" + std::string(host);
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool loopback_host(const std::string& host) {
    if (lower(host) == "localhost") return true;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

}  // namespace

StoreResult<void> check_hub_url(std::string_view url) {
    const std::string head = lower(url.substr(0, std::min<std::size_t>(url.size(), 6)));
    if (head.starts_with("wss://")) {
        if (auto parsed = net::parse_wss_url(url); !parsed)
            return std::unexpected("the hub's address does not read: " + parsed.error());
        return {};
    }
    if (head.starts_with("ws://")) {
        // Same address rules as wss://; only the host matters here.
        auto parsed = net::parse_wss_url("wss://" + std::string(url.substr(5)));
        if (!parsed) return std::unexpected("the hub's address does not read: " + parsed.error());
        if (!loopback_host(parsed->host))
            return std::unexpected(std::string("the hub's address must be wss:// unless the hub runs on this computer"));
        return {};
    }
    return std::unexpected(std::string("the hub's address must be a wss:// address"));
}

}  // namespace velvary::store
