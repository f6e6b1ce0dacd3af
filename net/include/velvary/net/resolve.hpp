#pragma once
// Name lookups that hold nothing up: each runs on a thread of its own and
// hands its result back to the waiting coroutine, which gives up at its
// deadline. A lookup that hangs in the system's resolver is left where it is;
// neither the wait, nor the loop it ran on, nor a stop waits for it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace velvary::net {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking lookup of host:port. It runs on the lookup's own thread, so it
// must not reach anything its caller may destroy meanwhile.
using Resolver =
    std::function<std::expected<Endpoints, boost::system::error_code>(const std::string& host, std::uint16_t port)>;

// The system's lookup (getaddrinfo), with Asio's error codes.
std::expected<Endpoints, boost::system::error_code> system_resolve(const std::string& host, std::uint16_t port);

struct ResolveFailure {
    bool timed_out = false;
    boost::system::error_code error;  // when it did not time out
};

// The addresses of host:port, an IP literal taken as it is. Other names are
// looked up by `resolver` (the system's when empty) on a thread of its own;
// at `deadline` the wait ends as timed out and the lookup is left to finish
// on its own.
boost::asio::awaitable<std::expected<Endpoints, ResolveFailure>> resolve_within(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline, Resolver resolver = {});

}  // namespace velvary::net
