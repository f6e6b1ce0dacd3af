#include "velvary/platform/lan_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace velvary::platform {

namespace {

// Closes the socket however the probe ends.
class SocketGuard {
public:
    explicit SocketGuard(int fd) : fd_(fd) {}
    ~SocketGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in to_sockaddr(Ipv4Address address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, address.octets.data(), 4);  // network order already
    return sa;
}

}  // namespace

std::optional<Ipv4Address> local_address_towards(Ipv4Address target, std::uint16_t port) {
    SocketGuard sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return std::nullopt;

    sockaddr_in any = to_sockaddr(Ipv4Address{}, 0);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;

    // Connecting a UDP socket only selects the route and the source address.
    sockaddr_in peer = to_sockaddr(target, port);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return std::nullopt;

    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    if (length < sizeof local || local.sin_family != AF_INET) return std::nullopt;

    Ipv4Address found;
    std::memcpy(found.octets.data(), &local.sin_addr.s_addr, 4);
    return found;
}

std::optional<Ipv4Address> probe_lan_address() {
    const std::optional<Ipv4Address> local = local_address_towards(Ipv4Address{{203, 0, 113, 1}}, 80);
    return local ? protocol::usable_lan_address(*local) : std::nullopt;
}

std::string lan_base_url(std::uint16_t port) { return protocol::lan_base_url(probe_lan_address(), port); }

}  // namespace velvary::platform
