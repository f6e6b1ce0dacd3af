#include "velvary/local_web/server/server.hpp"
#include "velvary/local_web/server/cloud_origin.hpp"

#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include "velvary/local_web/server/companion.hpp"
#include "velvary/local_web/server/local_room.hpp"
#include "velvary/local_web/server/phone_presence.hpp"
#include "velvary/net/http_client.hpp"
#include "velvary/net/listener.hpp"
#include "velvary/platform/lan_address.hpp"
#include "velvary/protocol/records/web_state.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

WebRequest to_request(const http::request<http::string_body>& in, const PeerAddress& peer) {
    WebRequest out;
    out.method = std::string(in.method_string());
    out.target = std::string(in.target());
    for (const auto& field : in) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.body = in.body();
    out.peer = peer;
    return out;
}

// The upgrade request as it came in, with whatever followed it, for the
// WebSocket layer to read again.
std::string upgrade_request_bytes(const http::request<http::string_body>& req, const beast::flat_buffer& rest) {
    std::string bytes = fmt::format("{} {} HTTP/{}.{}\r\n", std::string_view(req.method_string()),
                                    std::string_view(req.target()), req.version() / 10, req.version() % 10);
    for (const auto& field : req) {
        bytes += std::string_view(field.name_string());
        bytes += ": ";
        bytes += std::string_view(field.value());
        bytes += "\r\n";
    }
    bytes += "\r\n";
    bytes += beast::buffers_to_string(rest.data());
    return bytes;
}

// 413 and the connection closed: the body is never read.
asio::awaitable<void> refuse_large_body(beast::tcp_stream& stream) {
    http::response<http::empty_body> too_large{http::status::payload_too_large, 11};
    too_large.keep_alive(false);
    too_large.prepare_payload();
    co_await http::async_write(stream, too_large, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, ConnectionLimits limits) {
    beast::tcp_stream stream(std::move(socket));
    PeerAddress peer;
    boost::system::error_code ec;
    auto remote = stream.socket().remote_endpoint(ec);
    if (ec) co_return;
    peer.address = remote.address();
    peer.port = remote.port();
    const bool off_loopback = limits.limit_loopback || !net::is_loopback(peer.address);
    const net::Timeouts timeouts = off_loopback ? limits.off_loopback : net::Timeouts{};
    auto expire = [&](const std::optional<net::TimeoutClock::duration>& limit) {
        if (limit) {
            stream.expires_after(*limit);
        } else {
            stream.expires_never();
        }
    };
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(limits.body_limit);
        // Waiting for a request is the idle time; from its header on, the read limit holds.
        expire(first && timeouts.read ? timeouts.read : timeouts.idle);
        auto [read_ec, read_n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        (void)read_n;
        // A Content-Length past the limit is refused from the header alone.
        if (read_ec == http::error::body_limit) {
            expire(timeouts.write);
            co_await refuse_large_body(stream);
            break;
        }
        if (read_ec) break;
        expire(timeouts.read);
        if (!parser.is_done()) {
            auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            (void)body_n;
            if (body_ec) {
                if (body_ec == http::error::body_limit) {
                    expire(timeouts.write);
                    co_await refuse_large_body(stream);
                }
                break;
            }
        }
        first = false;
        auto& req = parser.get();
        const bool keep_alive = req.keep_alive();
        const bool head = req.method() == http::verb::head;
        const WebRequest request = to_request(req, peer);
        WebResponse answer = co_await router->handle(request);
        // HEAD cannot take a connection over.
        if (answer.upgrade && head) answer = empty_response(400);
        if (answer.upgrade) {
            net::FramingProbe probe{net::Framing::websocket, upgrade_request_bytes(req, buffer)};
            net::TransportOptions options;
            options.max_queued_bytes = limits.phone_queue_bytes;
            if (off_loopback) options.timeouts.write = limits.phone_screen_send_bound;
            options.max_message = answer.upgrade_message_limit;
            stream.expires_never();
            auto upgrade = std::move(answer.upgrade);
            auto transport = co_await net::open_transport(stream.release_socket(), std::move(probe), options);
            if (transport) co_await upgrade(std::move(*transport));
            co_return;
        }

        std::size_t length = answer.body.size();
        expire(timeouts.write);
        if (head) {
            http::response<http::empty_body> out{static_cast<http::status>(answer.status), req.version()};
            for (auto& [k, v] : answer.headers) out.insert(k, v);
            out.content_length(length);
            out.keep_alive(keep_alive);
            auto [write_ec, n] = co_await http::async_write(stream, out, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (write_ec) break;
        } else {
            http::response<http::string_body> out{static_cast<http::status>(answer.status), req.version()};
            for (auto& [k, v] : answer.headers) out.insert(k, v);
            out.body() = std::move(answer.body);
            out.content_length(length);
            out.keep_alive(keep_alive);
            auto [write_ec, n] = co_await http::async_write(stream, out, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (write_ec) break;
        }
        if (!keep_alive) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

void log_event(const WebLogger& log, spdlog::level::level_enum level, std::string_view message,
               std::vector<LogField> fields = {}) {
    if (log) log(level, web_target, message, fields);
}

}  // namespace

std::expected<tcp::acceptor, std::string> bind_web_listener(asio::io_context& io, std::uint16_t port) {
    auto bound = net::bind_listener(io, fmt::format("0.0.0.0:{}", port));
    if (!bound) return std::unexpected(bound.error().describe());
    return std::move(*bound);
}

asio::awaitable<void> serve_web(tcp::acceptor acceptor, std::shared_ptr<const Router> router, ConnectionLimits limits) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // Each connection on a strand of its own: a phone screen's queue and
        // writer live there.
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), asio::as_tuple(asio::use_awaitable));
        if (ec && !net::transient_accept_error(ec)) co_return;
        if (ec) {
            // Out of descriptors or a peer gone before it was taken: wait a
            // moment rather than spin, then go on accepting.
            asio::steady_timer pause(executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        net::set_close_on_exec(socket);
        auto connection_executor = socket.get_executor();
        asio::co_spawn(connection_executor, serve_connection(std::move(socket), router, limits), asio::detached);
    }
}

std::unique_ptr<WebServerRuntime> WebServerRuntime::start(WebServerOptions options) {
    std::unique_ptr<WebServerRuntime> runtime(new WebServerRuntime());
    auto lan_base = options.lan_base ? options.lan_base : std::function<std::string()>([] { return platform::lan_base_url(); });
    AppState initial = app_state_new(options.daemon_addr, lan_base());
    // A carry that does not read is no carry: the server starts afresh.
    if (options.carried_web) {
        if (auto carry = protocol::read_web_carry(*options.carried_web)) initial.carry = std::move(*carry);
    }
    const auto& memory_path = options.settings.player_memory;
    auto memory = memory_path ? load_player_memory(*memory_path)
                              : std::expected<PlayerMemory, std::string>(std::unexpected(memory_path.error()));
    apply_web_carry(initial);
    // The one HTTP client of the web server: every cloud request, polls and
    // assistant steps alike, runs on it at once.
    runtime->http_ = std::make_shared<net::HttpClient>(runtime->io_.get_executor());
    std::optional<CloudSession> cloud = cloud_base_url(options.settings, options.log, runtime->http_);
    if (cloud) {
        // A registration carried over the restart goes on; the bridge polls
        // with it before it registers anew.
        if (initial.carry && initial.carry->cloud_session) cloud->set_token(*initial.carry->cloud_session);
        initial.cloud_session = cloud;
        initial.cloud_bridge = true;
    }
    initial.carry.reset();
    if (memory) {
        // What players.json remembers wins over a carried copy of the same profile.
        for (const auto& [id, profile] : memory->data.profiles) initial.profiles.insert_or_assign(id, profile);
        // Remembered profiles without a phone link may take a seat for a day
        // without joining the room again.
        const std::uint64_t now = RoomClock{}.now();
        for (const auto& [id, profile] : memory->data.profiles) {
            if (!initial.bindings.contains(id)) issue_profile_session(initial, id, now);
        }
        initial.memory = std::move(*memory);
    }
    initial.overlay_key = options.overlay_key;
    auto hub = initial.companion;
    runtime->state_ = std::make_shared<SharedAppState>(std::move(initial));
    // Without its player memory the web server does nothing at all: no
    // companion task, no listener.
    if (!memory) {
        log_event(options.log, spdlog::level::err, "player memory could not be loaded; the web server does not start",
                  {LogField{"error", memory.error()}});
        return runtime;
    }
    // The relay and the presence task run whether or not the bind below
    // works; without a daemon address there is no daemon to link to.
    runtime->state_->with([&](AppState& s) { s.blocking = runtime->files_; });
    runtime->memory_writer_ = MemoryWriter::start(runtime->io_.get_executor(), runtime->state_, *runtime->files_, options.log);
    if (!options.daemon_addr.empty()) {
        // The one standing daemon link is the phone-screen relay's; every
        // other exchange opens a link of its own.
        asio::co_spawn(asio::make_strand(runtime->io_),
                       phone_screen_relay_task(runtime->state_, hub, options.log),
                       asio::detached);
        asio::co_spawn(asio::make_strand(runtime->io_),
                       phone_presence_task(runtime->state_, options.presence_clock, options.log), asio::detached);
        if (cloud) {
            BridgeOptions bridge;
            bridge.log = options.log;
            if (options.cloud_clock) bridge.clock = options.cloud_clock;
            asio::co_spawn(asio::make_strand(runtime->io_),
                           cloud_bridge_task(*cloud, runtime->state_, std::move(bridge)), asio::detached);
        }
    }
    runtime->run_threads(options.threads);

    const std::uint16_t port = options.settings.port;
    auto acceptor = bind_web_listener(runtime->io_, port);
    if (!acceptor) {
        log_event(options.log, spdlog::level::err, "web server could not bind",
                  {LogField{"address", fmt::format("0.0.0.0:{}", port)}, LogField{"error", acceptor.error()}});
        return runtime;
    }
    boost::system::error_code ec;
    auto local = acceptor->local_endpoint(ec);
    if (ec) {
        log_event(options.log, spdlog::level::err, "web server could not read its address", {LogField{"error", ec.message()}});
        return runtime;
    }
    runtime->port_ = local.port();
    auto probed = platform::probe_lan_address();
    std::string host = probed ? probed->to_string() : std::string("127.0.0.1");
    runtime->state_->with([&](AppState& s) { s.base_url = fmt::format("http://{}:{}", host, local.port()); });

    // Onboarding starts once the listener is bound, before the routes serve.
    runtime->onboarding_.start(runtime->io_.get_executor(), runtime->state_, onboarding_context(options.settings, options.log), local.port());

    // Without a given one, the LAN address names the port bound here.
    if (!options.lan_base) lan_base = [port = local.port()] { return platform::lan_base_url(port); };
    RouteOptions route_options{options.settings, options.log, lan_base};
    auto router = std::make_shared<const Router>(local_web_router(runtime->state_, std::move(route_options)));
    log_event(options.log, spdlog::level::info,
              fmt::format("🌐 Velvary Web Server & Studio bound to 0.0.0.0:{}, reachable at {}", local.port(), lan_base()));
    asio::co_spawn(runtime->io_, serve_web(std::move(*acceptor), router, options.limits), asio::detached);
    return runtime;
}

void WebServerRuntime::run_threads(unsigned count) {
    for (unsigned i = 0; i < std::max(1u, count); ++i) {
        threads_.emplace_back([io = &io_] { io->run(); });
    }
}

WebServerRuntime::~WebServerRuntime() {
    if (state_) state_->on_memory_change({});
    io_.stop();
    for (auto& t : threads_) t.join();
    // Requests still out end here, before the runtime they wait on goes.
    if (http_) http_->stop();
    files_->join();
    // What the writer had not written yet is written on the way out.
    if (memory_writer_) memory_writer_->flush();
    if (state_) {
        state_->on_memory_change({});
        state_->with([](AppState& s) { s.memory.deferred = false; });
    }
}

}  // namespace velvary::local_web
