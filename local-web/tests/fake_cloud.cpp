/*
 * Serves scripted HTTP replies and websocket handlers over a loopback TLS server, and records what
 * clients send. The server hands each stream to serve, which reads requests in a loop, logs each
 * one, and then either passes the stream to a websocket handler or writes back what answer picks.
 * Routes are matched by exact method and path, websocket handlers by path alone. One mutex guards
 * routes, socket handlers and log, so a test can change scripts or inspect the log while requests
 * are being served. Clients can verify the server only while its CA file is the configured one,
 * which the object from trust arranges for its own lifetime.
 */
#include "fake_cloud.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "velvary/net/trust.hpp"

namespace velvary::local_web::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// The comparison is exact and serve stores names in lower case, so ask for "content-type", not
// "Content-Type". With duplicates the first one received wins.
std::optional<std::string> CloudRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

CloudResponse json_reply(std::string body, unsigned status) {
    return CloudResponse{status, std::move(body), {{"content-type", "application/json"}}};
}

// The previous CA file is saved in the initializer list, before the body replaces it. Nested
// instances must end in reverse order, or an older value is put back too late.
ScopedTrust::ScopedTrust(std::optional<std::string> ca_file) : old_(net::tls_ca_file()) {
    net::set_tls_ca_file(std::move(ca_file));
}

ScopedTrust::~ScopedTrust() { net::set_tls_ca_file(old_); }

namespace {

class TlsCloudSocket : public CloudSocket {
public:
    // Only a reference to the stream is kept, so the stream must outlive this socket.
    TlsCloudSocket(net::testing::TlsStream& stream, CloudRequest request) : ws_(stream) {
        request_ = std::move(request);
    }
    websocket::stream<net::testing::TlsStream&>& ws() { return ws_; }

    std::optional<std::string> read() override {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws_.read(buffer, ec);
        // A close from the peer and a broken connection both end up here, so a handler's read loop
        // stops on either.
        if (ec) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
    bool write(const std::string& text) override {
        boost::system::error_code ec;
        ws_.text(true);
        ws_.write(boost::asio::buffer(text), ec);
        return !ec;
    }
    void close() override {
        boost::system::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
    }

private:
    websocket::stream<net::testing::TlsStream&> ws_;
};

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

FakeCloud::FakeCloud() {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("velvary-fake-cloud-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    ca_file_ = dir_ / "ca.pem";
    server_ = std::make_unique<net::testing::TlsLoopbackServer>([this](net::testing::TlsStream& s) { serve(s); });
    server_->write_ca_file(ca_file_);
}

FakeCloud::~FakeCloud() {
    // The server goes first, while the members that its callback uses through this still exist.
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string FakeCloud::origin() const { return server_->origin(); }
std::uint16_t FakeCloud::port() const { return server_->port(); }

std::unique_ptr<ScopedTrust> FakeCloud::trust() const {
    return std::make_unique<ScopedTrust>(ca_file_.string());
}

void FakeCloud::script(std::string method, std::string path, std::vector<CloudResponse> replies) {
    std::lock_guard guard(lock_);
    Route& route = routes_[{std::move(method), std::move(path)}];
    // An empty handler is what makes answer use the replies, so the latest of script and on
    // decides for a route.
    route.handler = {};
    route.replies.assign(replies.begin(), replies.end());
}

void FakeCloud::on(std::string method, std::string path, Handler handler) {
    std::lock_guard guard(lock_);
    Route& route = routes_[{std::move(method), std::move(path)}];
    route.replies.clear();
    route.handler = std::move(handler);
}

void FakeCloud::on_websocket(std::string path, SocketHandler handler) {
    std::lock_guard guard(lock_);
    sockets_[std::move(path)] = std::move(handler);
}

std::vector<CloudRequest> FakeCloud::requests() const {
    std::lock_guard guard(lock_);
    return log_;
}

std::vector<CloudRequest> FakeCloud::requests(std::string_view method, std::string_view path) const {
    std::lock_guard guard(lock_);
    std::vector<CloudRequest> out;
    for (const auto& r : log_) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

bool FakeCloud::wait_for(std::string_view method, std::string_view path, std::size_t count,
                         std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    // Counts from the start of the log, so requests that came before the call count too. Gives
    // false if the limit passes first.
    return changed_.wait_for(guard, limit, [&] {
        return static_cast<std::size_t>(std::ranges::count_if(
                   log_, [&](const CloudRequest& r) { return r.method == method && r.path == path; })) >= count;
    });
}

CloudResponse FakeCloud::answer(const CloudRequest& request) {
    Handler handler;
    {
        std::lock_guard guard(lock_);
        auto at = routes_.find({request.method, request.path});
        if (at == routes_.end()) return CloudResponse{404, "", {}};
        Route& route = at->second;
        if (!route.handler) {
            if (route.replies.empty()) return CloudResponse{404, "", {}};
            CloudResponse reply = route.replies.front();
            // The last reply stays and repeats: a script of 503, 200 answers 503, 200, 200 and so
            // on.
            if (route.replies.size() > 1) route.replies.pop_front();
            return reply;
        }
        // Copied under the lock, so a later script or on call cannot replace the handler while it
        // runs.
        handler = route.handler;
    }
    // Outside the lock: a handler may look at the log.
    return handler(request);
}

void FakeCloud::serve(net::testing::TlsStream& stream) {
    // Lives across the loop because a read may take in bytes of the next request on the same
    // connection.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::system::error_code ec;
        http::read(stream, buffer, req, ec);
        if (ec) return;
        CloudRequest request;
        request.method = std::string(req.method_string());
        request.target = std::string(req.target());
        // Cuts the query: "/a?b=1" gives "/a". Without a "?", find returns npos and the whole
        // target is kept.
        request.path = request.target.substr(0, request.target.find('?'));
        for (const auto& field : req) {
            request.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
        }
        request.body = req.body();
        {
            std::lock_guard guard(lock_);
            // Logged before any reply is written, so a client that has its answer can already find
            // its request here.
            log_.push_back(request);
        }
        changed_.notify_all();

        if (websocket::is_upgrade(req)) {
            SocketHandler handler;
            {
                std::lock_guard guard(lock_);
                // An upgrade with no handler for its path falls through to the ordinary routes,
                // which give 404 unless one matches.
                if (auto at = sockets_.find(request.path); at != sockets_.end()) handler = at->second;
            }
            if (handler) {
                TlsCloudSocket socket(stream, request);
                // The upgrade request has already been read off the stream, so accept is given it
                // instead of reading one itself.
                socket.ws().accept(req, ec);
                if (ec) return;
                handler(socket);
                return;
            }
        }

        CloudResponse reply = answer(request);
        http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
        for (const auto& [name, value] : reply.headers) res.set(name, value);
        // These statuses carry no body on the wire.
        const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
        if (!bodiless) res.body() = reply.body;
        res.keep_alive(req.keep_alive());
        // Must follow the body assignment, since it derives the length header from the body.
        res.prepare_payload();
        http::write(stream, res, ec);
        if (ec || !req.keep_alive()) return;
    }
}

}  // namespace velvary::local_web::testing
