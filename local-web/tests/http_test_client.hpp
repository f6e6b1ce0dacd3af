/*
 * Turns one call into a connection, a hand-written request and a parsed reply. It asks the server
 * to close the connection and reads until that happens, so the end of the stream marks the end of
 * the answer. Only then is the text split at the first blank line into status, headers and body.
 * The calls share no state.
 */
#pragma once
// A plain HTTP/1.1 client over a real socket on 127.0.0.1 for the route
// tests: one request per connection, the whole answer read back. No answer
// is waited for longer than `answer_wait` at a time (none then).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velvary::local_web::testing {

struct HttpReply {
    unsigned status = 0;
    // A name sent more than once keeps its last value.
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

inline std::optional<HttpReply> http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                             const std::string& body = {},
                                             const std::optional<std::string>& content_type = std::nullopt,
                                             const std::vector<std::pair<std::string, std::string>>& extra_headers = {},
                                             std::chrono::seconds answer_wait = std::chrono::seconds(15)) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The limit applies to each recv, so an answer arriving in pieces may take longer in total.
    timeval tv{static_cast<time_t>(answer_wait.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (content_type) text += "Content-Type: " + *content_type + "\r\n";
    for (const auto& [name, value] : extra_headers) text += name + ": " + value + "\r\n";
    // A POST without a body still announces a length of 0.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, so the loop goes on from the first unsent byte.
        auto n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string all;
    char buf[65536];
    for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        // Close, error and timeout all end here; what has arrived is still parsed.
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t end = all.find("\r\n\r\n");
    // Twelve characters are what the status needs: in "HTTP/1.1 200" the code starts at index 9.
    if (end == std::string::npos || all.size() < 12) return std::nullopt;
    HttpReply reply;
    std::istringstream lines(all.substr(0, end));
    std::string line;
    std::getline(lines, line);
    reply.status = static_cast<unsigned>(std::stoul(line.substr(9, 3)));
    while (std::getline(lines, line)) {
        // getline removes the \n but leaves the \r before it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and one space: in "Host: a" the colon is at 4 and the value at 6.
        reply.headers[name] = line.substr(colon + 2);
    }
    reply.body = all.substr(end + 4);
    return reply;
}

}  // namespace velvary::local_web::testing
