#pragma once
// Blocking work kept off the runtime's threads, and deadlines on awaited
// work. A wait that is abandoned (its deadline passed, or the caller was
// cancelled) returns at once; the blocking work finishes on its own thread
// and its result is dropped.

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velvary::local_web {

// What awaiting blocking work gives when the work itself failed (it threw,
// say a failed allocation while reading a large file): an I/O error like
// any other, never an exception loose on the pool's thread.
inline constexpr std::string_view background_task_failed = "background task failed";

template <class T>
using Blocking = std::expected<T, std::string>;

namespace off_thread_detail {

template <class T>
boost::asio::awaitable<Blocking<T>> run(boost::asio::thread_pool& pool, std::shared_ptr<std::function<T()>> work) {
    namespace asio = boost::asio;
    struct Shared {
        explicit Shared(asio::any_io_executor ex) : timer(std::move(ex)) {}
        asio::steady_timer timer;
        // Written by the pool's thread before it hands the timer back, read
        // here only once `done` is set on the caller's executor.
        std::optional<T> value;
        bool done = false;
    };
    const auto executor = co_await asio::this_coro::executor;
    auto shared = std::make_shared<Shared>(executor);
    shared->timer.expires_at(asio::steady_timer::time_point::max());
    asio::post(pool, [shared, work]() mutable {
        try {
            shared->value.emplace((*work)());
        } catch (...) {
            shared->value.reset();
        }
        // The timer belongs to the caller's executor: this thread lets go of
        // it before handing it back, so it never outlives that executor here.
        auto executor = shared->timer.get_executor();
        asio::post(executor, [shared = std::move(shared)] {
            shared->done = true;
            shared->timer.cancel();
        });
    });
    while (!shared->done) {
        // Ends when the value is there, or throws once the caller is cancelled.
        (void)co_await shared->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!shared->done) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
    if (!shared->value) co_return std::unexpected(std::string(background_task_failed));
    co_return std::move(*shared->value);
}

template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> work) {
    co_return std::optional<T>(co_await std::move(work));
}

}  // namespace off_thread_detail

// Runs `work()` on the pool and resumes on the caller's executor with its
// result, or background_task_failed when the work threw. The pool must
// outlive the work. The work is held on the heap, never inside a coroutine
// frame.
template <class T, class F>
boost::asio::awaitable<Blocking<T>> run_off_thread(boost::asio::thread_pool& pool, F work) {
    return off_thread_detail::run<T>(pool, std::make_shared<std::function<T()>>(std::move(work)));
}

// Runs `work()` on the server's blocking pool and resumes on the caller's
// executor; without a pool (a state outside a running server) it runs here.
// Either way a throw of the work is background_task_failed.
template <class T, class F>
boost::asio::awaitable<Blocking<T>> run_blocking(std::shared_ptr<boost::asio::thread_pool> pool, F work) {
    if (!pool) {
        std::optional<T> value;
        try {
            value.emplace(work());
        } catch (...) {
        }
        if (!value) co_return std::unexpected(std::string(background_task_failed));
        co_return std::move(*value);
    }
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto off = run_off_thread<T>(*pool, std::move(work));
    co_return co_await std::move(off);
}

// Runs `task` as a task of its own on the caller's executor and waits for
// its result. A caller that stops waiting (its deadline passed, or it was
// cancelled) returns at once and leaves the task to run to its end: for work
// that must not stop half done. The task holds everything it uses.
template <class T>
boost::asio::awaitable<T> run_to_end(boost::asio::awaitable<T> task) {
    namespace asio = boost::asio;
    struct Shared {
        explicit Shared(asio::any_io_executor ex) : timer(std::move(ex)) {}
        asio::steady_timer timer;
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    const auto executor = co_await asio::this_coro::executor;
    auto shared = std::make_shared<Shared>(executor);
    shared->timer.expires_at(asio::steady_timer::time_point::max());
    // The handler has no cancellation slot: the caller's cancellation never reaches the task.
    asio::co_spawn(executor, std::move(task), [shared](std::exception_ptr error, T value) {
        shared->error = error;
        if (!error) shared->value.emplace(std::move(value));
        shared->done = true;
        shared->timer.cancel();
    });
    while (!shared->done) {
        (void)co_await shared->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!shared->done) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
    if (shared->error) std::rethrow_exception(shared->error);
    co_return std::move(*shared->value);
}

// A blocking result that is itself a result with a text error, as one.
template <class U>
std::expected<U, std::string> flatten(Blocking<std::expected<U, std::string>> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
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
