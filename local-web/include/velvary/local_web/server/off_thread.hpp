#pragma once
// Blocking work kept off the runtime's threads, and deadlines on awaited
// work. A wait that is abandoned (its deadline passed, or the caller was
// cancelled) returns at once; the blocking work finishes on its own thread
// and its result is dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velvary::local_web {

namespace off_thread_detail {

template <class T>
boost::asio::awaitable<T> run(boost::asio::thread_pool& pool, std::shared_ptr<std::function<T()>> work) {
    namespace asio = boost::asio;
    struct Shared {
        explicit Shared(asio::any_io_executor ex) : timer(std::move(ex)) {}
        asio::steady_timer timer;
        std::optional<T> value;
    };
    const auto executor = co_await asio::this_coro::executor;
    auto shared = std::make_shared<Shared>(executor);
    shared->timer.expires_at(asio::steady_timer::time_point::max());
    asio::post(pool, [shared, work]() mutable {
        auto value = std::make_shared<T>((*work)());
        // The timer belongs to the caller's executor: this thread lets go of
        // it before handing it back, so it never outlives that executor here.
        auto executor = shared->timer.get_executor();
        asio::post(executor, [shared = std::move(shared), value] {
            shared->value = std::move(*value);
            shared->timer.cancel();
        });
    });
    while (!shared->value) {
        // Ends when the value is there, or throws once the caller is cancelled.
        (void)co_await shared->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!shared->value) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
    co_return std::move(*shared->value);
}

template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> work) {
    co_return std::optional<T>(co_await std::move(work));
}

}  // namespace off_thread_detail

// Runs `work()` on the pool and resumes on the caller's executor with its
// result. The pool must outlive the work. The work is held on the heap, never
// inside a coroutine frame.
template <class T, class F>
boost::asio::awaitable<T> run_off_thread(boost::asio::thread_pool& pool, F work) {
    return off_thread_detail::run<T>(pool, std::make_shared<std::function<T()>>(std::move(work)));
}

// Runs `work()` on the server's blocking pool and resumes on the caller's
// executor; without a pool (a state outside a running server) it runs here.
template <class T, class F>
boost::asio::awaitable<T> run_blocking(std::shared_ptr<boost::asio::thread_pool> pool, F work) {
    if (!pool) co_return work();
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto off = run_off_thread<T>(*pool, std::move(work));
    co_return co_await std::move(off);
}

// The work's result, or none when `limit` passed first; the work is then
// cancelled at its current wait.
template <class T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> work,
                                                std::chrono::steady_clock::duration limit) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    // Wrapped: `||` would flatten a work result that is itself a variant.
    auto first = co_await (off_thread_detail::as_optional(std::move(work)) || timer.async_wait(asio::use_awaitable));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    co_return std::nullopt;
}

}  // namespace velvary::local_web
