#include "velvary/net/framing.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velvary::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Framing framing_of(std::string_view first_four) { return first_four == "GET " ? Framing::websocket : Framing::lines; }

asio::awaitable<std::expected<FramingProbe, std::string>> detect_framing(tcp::socket& socket) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) co_return std::unexpected(ec.message());
    FramingProbe probe;
    probe.first_bytes.resize(4);
    std::size_t got = 0;
    // The bytes are taken off the socket here and handed to the framing, so
    // a client that sends fewer than four waits without any polling.
    while (got < 4) {
        std::size_t n = co_await socket.async_read_some(asio::buffer(probe.first_bytes.data() + got, 4 - got),
                                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof) co_return std::unexpected(std::string(closed_before_hello));
        if (ec) co_return std::unexpected(ec.message());
        got += n;
    }
    probe.framing = framing_of(probe.first_bytes);
    co_return probe;
}

}  // namespace velvary::net
