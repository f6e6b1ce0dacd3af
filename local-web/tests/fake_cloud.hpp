#pragma once
// A stand-in for the cloud lobby service on 127.0.0.1: HTTPS and WSS with a
// certificate from a throw-away CA, scripted replies per route, and a log of
// every request it took. Clients trust it through the TLS clients' CA file (`trust()`).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/tls_loopback_server.hpp"

namespace velvary::local_web::testing {

struct CloudRequest {
    std::string method;
    std::string target;  // as sent, query included
    std::string path;    // the target up to "?"
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

struct CloudResponse {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

CloudResponse json_reply(std::string body, unsigned status = 200);

// One accepted WebSocket; blocking calls on the connection's own thread.
class CloudSocket {
public:
    virtual ~CloudSocket() = default;
    // The next text message; none once the peer is gone.
    virtual std::optional<std::string> read() = 0;
    virtual bool write(const std::string& text) = 0;
    virtual void close() = 0;
    const CloudRequest& request() const { return request_; }

protected:
    CloudRequest request_;
};

// Points this process's TLS clients at a CA file (none: the system store)
// for a test and puts the earlier choice back.
class ScopedTrust {
public:
    explicit ScopedTrust(std::optional<std::string> ca_file);
    ~ScopedTrust();
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;

private:
    std::optional<std::string> old_;
};

class FakeCloud {
public:
    using Handler = std::function<CloudResponse(const CloudRequest&)>;
    using SocketHandler = std::function<void(CloudSocket&)>;

    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // "https://127.0.0.1:<port>"
    std::string origin() const;
    std::uint16_t port() const;
    const std::filesystem::path& ca_file() const { return ca_file_; }
    // SSL_CERT_FILE pointed at this cloud's CA.
    std::unique_ptr<ScopedTrust> trust() const;

    // Replies for METHOD PATH, used one per request in order; the last one
    // stays. A route without a script answers 404.
    void script(std::string method, std::string path, std::vector<CloudResponse> replies);
    // A reply made per request (replaces any script of the route).
    void on(std::string method, std::string path, Handler handler);
    // GET PATH with a WebSocket upgrade runs the handler on the socket.
    void on_websocket(std::string path, SocketHandler handler);

    // Every request taken so far, in order (WebSocket upgrades included).
    std::vector<CloudRequest> requests() const;
    std::vector<CloudRequest> requests(std::string_view method, std::string_view path) const;
    // Waits until that many requests of the route came in; false after the
    // time limit (a safety net; tests do not rely on timing).
    bool wait_for(std::string_view method, std::string_view path, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    struct Route {
        std::deque<CloudResponse> replies;
        Handler handler;
    };
    void serve(net::testing::TlsStream& stream);
    CloudResponse answer(const CloudRequest& request);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::map<std::string, SocketHandler> sockets_;
    std::vector<CloudRequest> log_;
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::unique_ptr<net::testing::TlsLoopbackServer> server_;
};

}  // namespace velvary::local_web::testing
