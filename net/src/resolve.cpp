#include "velvary/net/resolve.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/platform/owned_thread.hpp"

namespace velvary::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// One lookup's result on its way from the lookup's thread to the wait. The
// thread only writes the result and an event descriptor: it touches nothing
// of the waiting side's loop, which may be gone long before a hung lookup
// ends.
struct Lookup {
    Lookup() : ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Lookup() {
        if (ready >= 0) ::close(ready);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    void settle(std::expected<Endpoints, error_code> found) {
        {
            std::lock_guard lock(mutex);
            result = std::move(found);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(ready, &one, sizeof one);
    }
    std::optional<std::expected<Endpoints, error_code>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(result, std::nullopt);
    }

    std::mutex mutex;
    std::optional<std::expected<Endpoints, error_code>> result;
    // Readable once the result is in.
    int ready = -1;
};

// Past this many lookups still running (hung ones, for the most part), a new
// one is not started: it is given up at once, as one that ran out of time.
constexpr int most_lookups = 32;
std::atomic<int> lookups_running{0};

// The threads lookups run on. The system's resolver cannot be interrupted,
// so this is the one place where work is left to the process's end: the
// threads are kept in storage that is never destroyed, and neither a stop
// nor the exit joins one still sitting in a lookup. A thread that has ended
// is joined when the next lookup starts.
platform::OwnedThreads& lookup_threads() {
    union Kept {
        Kept() : threads() {}
        ~Kept() {}
        platform::OwnedThreads threads;
    };
    static Kept kept;
    return kept.threads;
}

error_code last_error() { return error_code(errno, boost::system::system_category()); }

}  // namespace

std::expected<Endpoints, error_code> system_resolve(const std::string& host, std::uint16_t port) {
    // A synchronous lookup runs getaddrinfo on the calling thread; the
    // context only gives the resolver a home and starts no thread.
    asio::io_context io;
    tcp::resolver resolver(io);
    error_code ec;
    const auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return std::unexpected(ec);
    Endpoints endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    return endpoints;
}

asio::awaitable<std::expected<Endpoints, ResolveFailure>> resolve_within(std::string host, std::uint16_t port,
                                                                         std::chrono::steady_clock::time_point deadline,
                                                                         Resolver resolver) {
    error_code parse_ec;
    const auto literal = asio::ip::make_address(host, parse_ec);
    if (!parse_ec) co_return Endpoints{tcp::endpoint(literal, port)};

    auto lookup = std::make_shared<Lookup>();
    if (lookup->ready < 0) co_return std::unexpected(ResolveFailure{false, last_error()});
    // The wait watches a copy of the descriptor, closed with the wait; the
    // lookup's own is closed with the lookup.
    const int watched = ::fcntl(lookup->ready, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) co_return std::unexpected(ResolveFailure{false, last_error()});
    auto executor = co_await asio::this_coro::executor;
    auto ready = std::make_shared<asio::posix::stream_descriptor>(executor, watched);

    if (lookups_running.fetch_add(1) >= most_lookups) {
        lookups_running.fetch_sub(1);
        co_return std::unexpected(ResolveFailure{true, {}});
    }
    auto started = lookup_threads().start(
        "lookup", [lookup, host, port, resolver = std::move(resolver)](std::stop_token, platform::Wakeup&) {
            // A lookup that throws (out of memory, for one) is a failed one.
            std::expected<Endpoints, error_code> found = std::unexpected(asio::error::no_memory);
            try {
                found = resolver ? resolver(host, port) : system_resolve(host, port);
            } catch (...) {
            }
            lookup->settle(std::move(found));
            lookups_running.fetch_sub(1);
        });
    if (!started) {
        lookups_running.fetch_sub(1);
        co_return std::unexpected(ResolveFailure{false, asio::error::no_memory});
    }

    auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
    timer->async_wait([ready](const error_code& ec) {
        if (!ec) ready->cancel();
    });
    // A read, not a wait for readiness: it finds a result already in, also
    // when another thread of the loop saw the descriptor become ready first.
    std::uint64_t count = 0;
    [[maybe_unused]] auto [ec, n] =
        co_await ready->async_read_some(asio::buffer(&count, sizeof count), asio::as_tuple(asio::use_awaitable));
    timer->cancel();
    // A result that came just as the deadline passed is still taken.
    if (auto found = lookup->take()) {
        if (!*found) co_return std::unexpected(ResolveFailure{false, found->error()});
        co_return std::move(**found);
    }
    if (ec && ec != asio::error::operation_aborted) co_return std::unexpected(ResolveFailure{false, ec});
    co_return std::unexpected(ResolveFailure{true, {}});
}

}  // namespace velvary::net
