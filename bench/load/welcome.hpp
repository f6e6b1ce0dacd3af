#pragma once
// What a newcomer waits for on a busy daemon: the whole welcome of a fresh
// overlay over either framing, and reads of the web server, each on a fresh
// connection, several at once.

#include <chrono>
#include <string>
#include <vector>

namespace velvary::bench {

// From the connect (and for a WebSocket its handshake) through the overlay
// hello until the whole welcome arrived, in milliseconds. Throws past 60 s.
double line_welcome_ms(unsigned short port);
double websocket_welcome_ms(unsigned short port);

struct WebRead {
    // 0: no answer (the connection failed or nothing came within 30 s).
    unsigned status = 0;
    double ms = 0;
};

// `at_once` GETs of `target` started together, each on a connection of its own.
std::vector<WebRead> web_reads(unsigned short port, const std::string& target, int at_once);

}  // namespace velvary::bench
