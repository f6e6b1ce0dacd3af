#pragma once
// A loopback port for a program the test starts, which binds it seconds later.
// A port the kernel handed out for bind(0) and then let go can be handed out
// again meanwhile, to any other test's listener or connection, and the program
// then finds it taken, or worse, the test talks to the other test's server. The
// kernel takes those ports from its ephemeral range only, so this one comes
// from below that range, checked free by a bind: only a program that names the
// same port can take it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace velvary::net::testing {

// Binds a loopback socket to the port (0: one the kernel picks) and lets it
// go; the port it had, or 0 when the bind failed.
inline std::uint16_t bind_and_release(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    std::uint16_t bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        bound = ntohs(addr.sin_port);
    }
    ::close(fd);
    return bound;
}

inline std::uint16_t child_loopback_port() {
    unsigned ephemeral_low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeral_low;
    const unsigned floor = ephemeral_low > 11024 ? 10000 : 1024;
    if (ephemeral_low > floor + 16) {
        std::mt19937 pick_from(std::random_device{}());
        std::uniform_int_distribution<unsigned> pick(floor, ephemeral_low - 1);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const auto port = static_cast<std::uint16_t>(pick(pick_from));
            if (bind_and_release(port) == port) return port;
        }
    }
    // No room below the range: a port the kernel hands out, as a last resort.
    return bind_and_release(0);
}

}  // namespace velvary::net::testing
