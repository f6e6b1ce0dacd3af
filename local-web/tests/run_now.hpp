#pragma once
// Runs a coroutine of the web server on a runtime of the test's own, for
// tests that call one step directly.

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/router.hpp"

namespace velvary::local_web {

// The result, or none when it had not finished within `budget`.
template <class T>
std::optional<T> run_within(boost::asio::awaitable<T> work, std::chrono::steady_clock::duration budget) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(work), [&out](std::exception_ptr failed, T value) {
        if (!failed) out = std::move(value);
    });
    io.run_for(budget);
    return out;
}

// The result of a step that always ends in time (its own deadlines bound it).
template <class T>
T run_now(boost::asio::awaitable<T> work) {
    return run_within(std::move(work), std::chrono::seconds(30)).value();
}

inline void run_now(boost::asio::awaitable<void> work) {
    auto done = [](boost::asio::awaitable<void> w) -> boost::asio::awaitable<bool> {
        co_await std::move(w);
        co_return true;
    }(std::move(work));
    (void)run_now(std::move(done));
}

inline WebResponse handle_now(const Router& router, const WebRequest& request) {
    return run_now(router.handle(request));
}

}  // namespace velvary::local_web
