#include "velvary/net/listener.hpp"

#include <cerrno>

#include <fcntl.h>

#include <fmt/format.h>

namespace velvary::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void set_close_on_exec(int native_handle) {
    const int flags = ::fcntl(native_handle, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(native_handle, F_SETFD, flags | FD_CLOEXEC);
}

platform::Result<tcp::acceptor> bind_listener(asio::io_context& io, const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::unexpected(platform::invalid_input("invalid socket address"));
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
    if (ec) return std::unexpected(error_of(ec));
    if (results.empty()) return std::unexpected(platform::invalid_input("could not resolve to any address"));
    boost::system::error_code last_error;
    for (const auto& entry : results) {
        tcp::acceptor acceptor(io);
        auto endpoint = entry.endpoint();
        if (acceptor.open(endpoint.protocol(), ec)) {
            last_error = ec;
            continue;
        }
        set_close_on_exec(acceptor);
        if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec) ||
            acceptor.bind(endpoint, ec) || acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
            last_error = ec;
            continue;
        }
        return acceptor;
    }
    return std::unexpected(error_of(last_error));
}

platform::Error error_of(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
        return platform::Error{platform::ErrorKind::os, ec.value(), ec.message()};
    }
    return platform::other_error(ec.message());
}

bool transient_accept_error(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category() && ec.category() != boost::system::generic_category()) {
        return ec == asio::error::connection_aborted || ec == asio::error::interrupted;
    }
    switch (ec.value()) {
        case EMFILE: case ENFILE: case ECONNABORTED: case EINTR: case ENOBUFS: case ENOMEM: case EPROTO:
        case EPERM: case ETIMEDOUT: case ECONNRESET:
            return true;
        default:
            return false;
    }
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    // An IPv6 address holds colons of its own: a peer parses "[::1]:42637",
    // never "::1:42637".
    if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
    return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

}  // namespace velvary::net
