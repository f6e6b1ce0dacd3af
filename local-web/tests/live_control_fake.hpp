/*
 * Listens on a loopback port and serves connections one after another on a background thread,
 * which starts in the constructor and is joined in the destructor. For each connection the thread
 * reads one request, asks the handler for the reply body, records the request and only then sends
 * the answer. The record is shared with the test's thread under a mutex, while the handler runs
 * outside that mutex on the background thread, so whatever state it touches needs its own care.
 */
#pragma once
// A stand-in for a running game's live control on 127.0.0.1: plain HTTP,
// one request per connection, each JSON-RPC request answered by a handler
// that sees its method and params. Keeps every request in order.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velvary/protocol/json.hpp"

namespace velvary::local_web::testing {

// A body that does not parse leaves request as a default-constructed value.
struct RpcSeen {
    std::string head;  // request line and headers
    json::Value request;
};

class LiveControlFake {
public:
    // The reply body for a request (method, the whole JSON-RPC request).
    using Handler = std::function<std::string(const std::string& method, const json::Value& request)>;

    // The port stays zero in addr, so the system picks a free one and getsockname reads it back
    // for url(). Listening begins before the thread does, so a client may connect as soon as the
    // constructor returns.
    explicit LiveControlFake(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int conn = ::accept(fd_, nullptr, nullptr);
                // The destructor's shutdown makes the blocked accept fail, which ends the thread.
                if (conn < 0) return;
                serve(conn);
            }
        });
    }
    ~LiveControlFake() {
        ::shutdown(fd_, SHUT_RDWR);
        // Joined before the close, so that the thread does not use a descriptor number that has
        // been given up; a request being served is finished first.
        thread_.join();
        ::close(fd_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

    // A token file naming this server, in `dir`.
    std::filesystem::path token_file(const std::filesystem::path& dir, const std::string& token = "game-token") const {
        const auto path = dir / "live-control.json";
        // The temporary stream closes at the end of this statement, so the file is complete when
        // the path is returned. The token is written unescaped and must hold no quote or
        // backslash.
        std::ofstream(path) << R"({"url":")" << url() << R"(","token":")" << token << R"("})";
        return path;
    }

    std::vector<RpcSeen> seen() const {
        std::lock_guard guard(lock_);
        return seen_;
    }

private:
    void serve(int conn) {
        std::string request;
        char buf[4096];
        for (;;) {
            const auto n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
            const auto head_end = request.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            auto cl = request.find("Content-Length: ");
            if (cl == std::string::npos) cl = request.find("content-length: ");
            // Both spellings are 16 characters long, so the number starts at cl + 16, and stoul
            // stops at the line's end. With the blank line at 120 and a length of 50, reading ends
            // once 174 bytes are in.
            const std::size_t length = cl == std::string::npos ? 0 : std::stoul(request.substr(cl + 16));
            if (request.size() >= head_end + 4 + length) break;
        }
        const auto head_end = request.find("\r\n\r\n");
        RpcSeen seen;
        seen.head = request.substr(0, head_end);
        // Without a blank line the body is empty; adding 4 to npos would wrap round to 3.
        auto parsed = json::parse(request.substr(head_end == std::string::npos ? request.size() : head_end + 4));
        if (parsed) seen.request = *parsed;
        const json::Value* method = seen.request.find("method");
        const std::string body = handler_(method && method->is_string() ? method->as_string() : "", seen.request);
        {
            // Recorded before the answer goes out, so a client that has its reply finds its
            // request in seen().
            std::lock_guard guard(lock_);
            seen_.push_back(std::move(seen));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(conn);
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    mutable std::mutex lock_;
    std::vector<RpcSeen> seen_;
    std::thread thread_;
};

}  // namespace velvary::local_web::testing
