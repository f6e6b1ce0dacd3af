#pragma once
// The one writer of players.json: each change to the player memory wakes
// it, and it writes the latest memory (owner only, through the platform's
// writer) away from the shared state's lock and off the runtime's threads.
// Changes made while a write runs are taken by the next one; a failed write
// is logged and tried again with the next change.

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/thread_pool.hpp>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

class MemoryWriter {
public:
    // Makes the state's memory deferred and starts the writer task on the executor.
    static std::shared_ptr<MemoryWriter> start(boost::asio::any_io_executor executor, AppStateHandle state,
                                               boost::asio::thread_pool& files, WebLogger log);
    // Writes what is not written yet, here and now; for the way out, once
    // the runtime no longer runs.
    void flush();

private:
    MemoryWriter(boost::asio::any_io_executor executor, AppStateHandle state, boost::asio::thread_pool& files,
                 WebLogger log);
    static boost::asio::awaitable<void> run(std::shared_ptr<MemoryWriter> self);
    AppStateHandle state_;
    boost::asio::thread_pool& files_;
    WebLogger log_;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
    std::mutex lock_;
    std::uint64_t written_ = 0;  // the last change written
};

}  // namespace velvary::local_web
