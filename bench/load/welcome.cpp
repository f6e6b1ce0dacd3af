/*
 * Times what a new client on loopback waits for, with coroutines on an io_context that lives for
 * one call. Both welcome timers hand their exchange to one template, which spawns it, runs the
 * context for a bounded time and turns a timeout or an error text into an exception. The web reads
 * run side by side on one thread instead, and report a failure in their result rather than throw.
 * Socket and protocol errors travel as values through the coroutines, so each step checks its own
 * before going on.
 */
#include "welcome.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace velvary::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// With as_tuple a failed operation gives its error code as the first element of the tuple instead
// of throwing, hence the structured bindings below.
constexpr auto use = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view hello = R"({"type":"hello","role":"overlay"})";
// Left without its closing brace because it is matched as a prefix: the message is not parsed, so
// it must begin with exactly these bytes.
constexpr std::string_view welcome_tag = R"({"type":"welcome")";

tcp::endpoint loopback(unsigned short port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Runs one coroutine to its end within the wait; its error text, if any, is thrown.
void run_within(asio::io_context& io, std::chrono::seconds wait, std::optional<std::string>& failure, bool& done,
                const char* what) {
    io.run_for(wait);
    // Checked before failure, which has no meaning until the coroutine has set done.
    if (!done) throw std::runtime_error(fmt::format("{}: no whole welcome within {} s", what, wait.count()));
    if (failure) throw std::runtime_error(fmt::format("{}: {}", what, *failure));
}

}  // namespace

namespace {

// Times one welcome: `exchange` connects, says hello and reads until the whole
// welcome is in, answering its error text or nothing.
template <typename Exchange>
double timed_welcome(const char* what, Exchange exchange) {
    asio::io_context io(1);
    std::optional<std::string> failure;
    bool done = false;
    const Clock::time_point start = Clock::now();
    Clock::time_point end{};
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            failure = co_await exchange(io);
            // Taken inside the coroutine, so the time run_for needs to return is not in the
            // figure.
            end = Clock::now();
            done = true;
        },
        asio::detached);
    run_within(io, 60s, failure, done, what);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

double line_welcome_ms(unsigned short port) {
    return timed_welcome("line welcome", [port](asio::io_context& io) -> asio::awaitable<std::optional<std::string>> {
        tcp::socket s(io);
        auto [cec] = co_await s.async_connect(loopback(port), use);
        if (cec) co_return cec.message();
        s.set_option(tcp::no_delay(true));
        const std::string line = std::string(hello) + "\n";
        auto [wec, wn] = co_await asio::async_write(s, asio::buffer(line), use);
        std::string buffer;
        for (;;) {
            auto [rec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(buffer), '\n', use);
            // The write's error is preferred when both failed, as it came first.
            if (rec || wec) co_return (wec ? wec : rec).message();
            const bool welcome = std::string_view(buffer).substr(0, n).starts_with(welcome_tag);
            // n counts up to and including the newline, but the buffer may already hold the start
            // of the next line. Only n bytes go; the rest serves the next round.
            buffer.erase(0, n);
            if (welcome) co_return std::nullopt;
        }
    });
}

double websocket_welcome_ms(unsigned short port) {
    return timed_welcome("WebSocket welcome", [port](asio::io_context& io) -> asio::awaitable<std::optional<std::string>> {
        websocket::stream<tcp::socket> ws(io);
        auto [cec] = co_await ws.next_layer().async_connect(loopback(port), use);
        if (cec) co_return cec.message();
        ws.next_layer().set_option(tcp::no_delay(true));
        // Beast refuses messages above 16 MiB by default, and the welcome comes as one message.
        ws.read_message_max(64 * 1024 * 1024);
        auto [hec] = co_await ws.async_handshake(fmt::format("127.0.0.1:{}", port), "/", use);
        if (hec) co_return hec.message();
        ws.text(true);
        auto [wec, wn] = co_await ws.async_write(asio::buffer(hello), use);
        std::optional<std::string> failure;
        for (;;) {
            // async_read appends to its buffer, so a new one per message makes the prefix test
            // look at the start of that message.
            beast::flat_buffer message;
            auto [rec, n] = co_await ws.async_read(message, use);
            if (rec || wec) {
                failure = (wec ? wec : rec).message();
                break;
            }
            const auto data = message.cdata();
            if (std::string_view(static_cast<const char*>(data.data()), data.size()).starts_with(welcome_tag)) break;
        }
        beast::error_code ignored;
        ws.next_layer().close(ignored);
        co_return failure;
    });
}

std::vector<WebRead> web_reads(unsigned short port, const std::string& target, int at_once) {
    asio::io_context io(1);
    std::vector<WebRead> reads(static_cast<std::size_t>(at_once));
    const std::string host = fmt::format("127.0.0.1:{}", port);
    const auto start = Clock::now();
    for (auto& read : reads) {
        asio::co_spawn(
            io,
            [&, out = &read]() -> asio::awaitable<void> {
                beast::tcp_stream s(io);
                // Set once, so the connect, the write and the read share the same 30 s.
                s.expires_after(30s);
                auto [cec] = co_await s.async_connect(loopback(port), use);
                if (cec) co_return;
                http::request<http::empty_body> req(http::verb::get, target, 11);
                req.set(http::field::host, host);
                req.keep_alive(false);
                auto [wec, wn] = co_await http::async_write(s, req, use);
                if (wec) co_return;
                beast::flat_buffer buffer;
                http::response<http::string_body> res;
                auto [rec, rn] = co_await http::async_read(s, buffer, res, use);
                if (rec) co_return;
                out->status = res.result_int();
                // Counted from the common start, so time spent waiting behind the other reads is
                // included.
                out->ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            },
            asio::detached);
    }
    // Longer than the 30 s limit of each stream, so timed-out reads can end by themselves; it
    // returns early once all are done.
    io.run_for(40s);
    for (auto& read : reads) {
        // A failed read gets the time of the whole batch: if it was refused at once and the
        // slowest took 2 s, it shows about 2000 ms.
        if (read.status == 0) read.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return reads;
}

}  // namespace velvary::bench
