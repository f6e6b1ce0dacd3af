#pragma once
// Runs one step on the state's strand and hands its result back to the
// calling task, which resumes on its own executor. A task on the state's
// own thread runs it in place.

#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

template <typename F>
auto on_state(const SharedState& shared, F step) -> boost::asio::awaitable<std::invoke_result_t<F&, DaemonState&>> {
    using R = std::invoke_result_t<F&, DaemonState&>;
    StateHolder* holder = shared.get();
    if (holder->state_thread == std::this_thread::get_id()) co_return step(holder->state);
    // Named, not a temporary of the co_await expression: g++ 12 destroys
    // such temporaries twice.
    auto run = [holder, step = std::move(step)]() mutable -> boost::asio::awaitable<R> { co_return step(holder->state); };
    co_return co_await boost::asio::co_spawn(holder->strand, std::move(run), boost::asio::use_awaitable);
}

}  // namespace velvary::daemon
