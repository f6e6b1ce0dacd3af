#include "velvary/net/tls_client.hpp"

#include "velvary/net/trust.hpp"
#include "velvary/net/listener.hpp"

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace velvary::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Completions yield the error code as a value in a tuple, so a failed step is tested with an if
// instead of being thrown.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

bool is_timeout(const error_code& ec) {
    // Beast reports its own stream deadline with one code, and the operating system reports an
    // unanswered connect with the other.
    return ec == beast::error::timeout || ec == asio::error::timed_out;
}

std::string step_error(std::string_view step, const error_code& ec) {
    if (is_timeout(ec)) return fmt::format("{}: timed out", step);
    return fmt::format("{}: {}", step, ec.message());
}

// Percent escapes and non-ASCII letters are refused, so an internationalised name has to arrive in
// its ASCII form.
bool reg_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

std::expected<std::shared_ptr<ssl::context>, std::string> make_tls_client_context() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                         ec);
    if (ec) return std::unexpected(fmt::format("tls options: {}", ec.message()));
    if (const auto file = tls_ca_file()) {
        // Only this file: a test's CA must not be joined by the system's.
        context->load_verify_file(*file, ec);
        if (ec) return std::unexpected(fmt::format("SSL_CERT_FILE {}: {}", *file, ec.message()));
    } else {
        context->set_default_verify_paths(ec);
        if (ec) return std::unexpected(fmt::format("system certificate store: {}", ec.message()));
    }
    // This checks the certificate chain but not whom it was issued to. Without prepare_tls_peer, a
    // valid certificate for some other host would pass.
    context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert, ec);
    if (ec) return std::unexpected(fmt::format("tls verify mode: {}", ec.message()));
    return context;
}

// Must run before the handshake: the name sent to the server goes out in the first message, and
// the expected name is compared while the certificate is verified.
std::expected<void, std::string> prepare_tls_peer(SSL* handle, std::string_view host) {
    if (host.empty()) return std::unexpected(std::string("tls: no host name"));
    std::string name(host);
    error_code ec;
    auto address = asio::ip::make_address(name, ec);
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    // No error means the host parsed as an IP literal. It is matched against the certificate's IP
    // entries, and the early return skips the server name extension, which does not carry IP
    // literals.
    if (!ec) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str()) != 1)
            return std::unexpected(fmt::format("tls: cannot check address {}", name));
        return {};
    }
    // A pattern like w*.example.com no longer matches, while *.example.com still does.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(handle, name.c_str()) != 1)
        return std::unexpected(fmt::format("tls: cannot check host name {}", name));
    // Lets a server that holds certificates for several names pick the right one.
    if (SSL_set_tlsext_host_name(handle, name.c_str()) != 1)
        return std::unexpected(fmt::format("tls: cannot send host name {}", name));
    return {};
}

std::expected<WssAddress, std::string> parse_wss_url(std::string_view url) {
    constexpr std::string_view scheme = "wss://";
    if (url.size() < scheme.size()) return std::unexpected(std::string("not a wss:// address"));
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::unexpected(std::string("not a wss:// address"));
    }
    std::string_view rest = url.substr(scheme.size());
    for (char c : rest) {
        auto u = static_cast<unsigned char>(c);
        // The target ends up in the HTTP request line, where a space or line break would change
        // how the request is read. Bytes from 0x7f up are refused too, so they must be
        // percent-encoded.
        if (u <= 0x20 || u >= 0x7f) return std::unexpected(std::string("address holds a space or control byte"));
        if (c == '#') return std::unexpected(std::string("address holds a fragment"));
    }
    auto end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // Only the authority is searched, so an @ in the path or query is allowed.
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected(std::string("address holds user information"));

    WssAddress out;
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("unclosed IPv6 address"));
        // The host is kept without brackets, the form that address parsing in prepare_tls_peer
        // needs. connect_wss puts them back for the Host header.
        out.host = std::string(authority.substr(1, close - 1));
        error_code ec;
        auto address = asio::ip::make_address_v6(out.host, ec);
        if (ec) return std::unexpected(std::string("bad IPv6 address"));
        (void)address;
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected(std::string("bad text after the IPv6 address"));
            port_text = after.substr(1);
            if (port_text.empty()) return std::unexpected(std::string("empty port"));
        }
    } else {
        auto colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) return std::unexpected(std::string("empty port"));
        }
        for (char c : out.host)
            if (!reg_name_char(c)) return std::unexpected(std::string("bad host name"));
    }
    if (out.host.empty()) return std::unexpected(std::string("no host"));
    // Without a port in the URL, out.port keeps the value WssAddress starts with.
    if (!port_text.empty()) {
        unsigned value = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9') return std::unexpected(std::string("bad port"));
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checked after each digit, so value is at most 65535 before the next multiplication
            // and cannot overflow, however long the text is.
            if (value > 65535) return std::unexpected(std::string("bad port"));
        }
        // The length test catches padding with zeros: 00443 passes as 443, but 000443 is refused.
        if (value == 0 || port_text.size() > 5) return std::unexpected(std::string("bad port"));
        out.port = static_cast<std::uint16_t>(value);
    }
    if (target.empty()) {
        out.target = "/";
    } else if (target.front() == '?') {
        out.target = "/" + std::string(target);
    } else {
        out.target = std::string(target);
    }
    return out;
}

// The URL and options are taken by value so that they live in the coroutine across its
// suspensions. The context is a reference and must outlive the resolve step, as the stream is
// built from it afterwards.
asio::awaitable<std::expected<std::unique_ptr<WssStream>, std::string>> connect_wss(ssl::context& context,
                                                                                     std::string url,
                                                                                     WssConnectOptions options) {
    auto address = parse_wss_url(url);
    if (!address) co_return std::unexpected("address: " + address.error());
    auto executor = co_await asio::this_coro::executor;
    // A fixed point in time, not a limit per step: with 10 seconds allowed, a resolve that takes 4
    // leaves 6 for everything after it.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    auto resolved = co_await resolve_within(address->host, address->port, deadline, std::move(options.resolve));
    if (!resolved) {
        if (resolved.error().timed_out) co_return std::unexpected(std::string("resolve: timed out"));
        co_return std::unexpected(step_error("resolve", resolved.error().error));
    }
    if (resolved->empty()) co_return std::unexpected(std::string("resolve: no address"));
    const std::vector<tcp::endpoint> endpoints = std::move(*resolved);

    auto stream = std::make_unique<WssStream>(executor, context);
    auto& tcp_layer = beast::get_lowest_layer(*stream);
    tcp_layer.expires_at(deadline);
    {
        auto [ec, endpoint] = co_await tcp_layer.async_connect(endpoints, use);
        if (ec) co_return std::unexpected(step_error("connect", ec));
    }
    set_close_on_exec(tcp_layer.socket());
    if (auto prepared = prepare_tls_peer(stream->next_layer().native_handle(), address->host); !prepared)
        co_return std::unexpected(prepared.error());
    {
        auto [ec] = co_await stream->next_layer().async_handshake(ssl::stream_base::client, use);
        if (ec) co_return std::unexpected(step_error("tls", ec));
    }
    // Deadline stays on the TCP layer through the WebSocket handshake.
    stream->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                       websocket::stream_base::none(), false});
    std::vector<std::pair<std::string, std::string>> headers = std::move(options.headers);
    stream->set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        // Setting replaces a field of the same name, so the last of several equal names in the
        // list wins.
        for (const auto& [name, value] : headers) request.set(name, value);
    }));
    // A colon in the host can only mean an IPv6 literal here, since parsing cuts other hosts at
    // their first colon. Host ::1 with port 8443 becomes [::1]:8443.
    std::string host_header = address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host;
    if (address->port != 443) host_header += fmt::format(":{}", address->port);
    {
        auto [ec] = co_await stream->async_handshake(host_header, address->target, use);
        if (ec) co_return std::unexpected(step_error("websocket", ec));
    }
    // Left in place, the connect deadline would go on to time out reads and writes on the
    // established connection.
    tcp_layer.expires_never();
    stream->read_message_max(options.max_message);
    co_return stream;
}

}  // namespace velvary::net
