#pragma once
// One WebSocket text frame written within a bound. A peer that keeps the
// connection and stops reading fills the socket's buffers and a write waits
// for ever; past the bound the connection is dropped, which ends the write
// (and any read on it). The bound is a timer of its own, not the stream's
// expiry, which a read running meanwhile would take over.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>

namespace velvary::local_web {

// Why a bounded write failed: the bound passed (`expired`), or the write's
// own error text.
struct BoundedWriteFailure {
    bool expired = false;
    std::string text;
};

// Runs on the stream's executor like the write itself, which must be a
// strand or a single thread: once the write has ended the timer touches nothing.
template <class WebSocketStream>
boost::asio::awaitable<std::expected<void, BoundedWriteFailure>> write_text_within(
    WebSocketStream& stream, std::string_view text, std::chrono::steady_clock::time_point until) {
    namespace asio = boost::asio;
    struct Watch {
        bool written = false;
        bool expired = false;
    };
    auto watch = std::make_shared<Watch>();
    asio::steady_timer bound(stream.get_executor(), until);
    bound.async_wait([watch, at = &stream](boost::system::error_code ec) {
        if (ec || watch->written) return;
        watch->expired = true;
        boost::system::error_code ignored;
        boost::beast::get_lowest_layer(*at).socket().close(ignored);
    });
    stream.text(true);
    auto [ec, n] = co_await stream.async_write(asio::buffer(text.data(), text.size()), asio::as_tuple(asio::use_awaitable));
    (void)n;
    watch->written = true;
    bound.cancel();
    if (watch->expired) co_return std::unexpected(BoundedWriteFailure{true, {}});
    if (ec) co_return std::unexpected(BoundedWriteFailure{false, ec.message()});
    co_return std::expected<void, BoundedWriteFailure>{};
}

}  // namespace velvary::local_web
