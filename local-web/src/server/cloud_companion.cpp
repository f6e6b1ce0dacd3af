#include "velvary/local_web/server/cloud_companion.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "velvary/local_web/server/bounded_write.hpp"
#include "velvary/local_web/server/cloud_links.hpp"
#include "velvary/local_web/server/phone_bundle.hpp"
#include "velvary/net/tls_client.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use = asio::as_tuple(asio::use_awaitable);

// The link's outgoing queue: filled by the phones' forwarders from any
// thread, drained by the link's writer on its strand.
struct Outgoing {
    explicit Outgoing(asio::any_io_executor ex) : wake(std::move(ex)) {}
    std::mutex lock;
    std::deque<std::string> frames;
    bool closed = false;
    asio::steady_timer wake;  // cancelled when a frame arrives
};

// One cloud phone's texts from the game, onto the link's queue. A full
// queue stops it for good: that phone gets nothing more on this link.
class CloudPhoneForwarder final : public PhoneQueue {
public:
    CloudPhoneForwarder(std::shared_ptr<Outgoing> out, std::string connection)
        : out_(std::move(out)), connection_(std::move(connection)) {}

    void send(std::string text) override {
        if (stopped_) return;
        auto data = json::parse(text);
        if (!data) return;
        std::string frame = json::to_string(json::Value(
            json::Object{{"connection", json::Value(connection_)}, {"data", std::move(*data)}}));
        {
            std::lock_guard guard(out_->lock);
            if (out_->closed || out_->frames.size() >= cloud_companion_queue) {
                stopped_ = true;
                return;
            }
            out_->frames.push_back(std::move(frame));
        }
        asio::post(out_->wake.get_executor(), [out = out_] { out->wake.cancel(); });
    }

private:
    std::shared_ptr<Outgoing> out_;
    std::string connection_;
    bool stopped_ = false;  // only touched under the registry's lock
};

struct CloudConnection {
    protocol::PlayerId player;
    std::uint64_t channel = 0;
};

bool player_bound(const AppStateHandle& state, const protocol::PlayerId& player) {
    return state->with([&](AppState& s) {
        for (const auto& [profile, bound] : s.bindings) {
            if (bound == player) return true;
        }
        return false;
    });
}

std::shared_ptr<CompanionHub> registry_of(const AppStateHandle& state) {
    return state->with([](AppState& s) { return s.companion; });
}

struct Link {
    std::unique_ptr<net::WssStream> ws;
    std::shared_ptr<CompanionHub> registry;
    std::string game;
    std::string session;
    std::shared_ptr<Outgoing> out;
    std::map<std::string, CloudConnection> table;
};

void handle_frame(Link& link, const AppStateHandle& state, const CloudCompanionFrame& frame) {
    switch (frame.kind) {
    case CloudCompanionFrame::Kind::connect: {
        if (link.table.contains(frame.connection) || link.table.size() >= cloud_companion_connections) return;
        if (!frame.player || !player_bound(state, *frame.player)) return;
        const std::uint64_t channel = link.registry->open_companion_channel(
            link.game, *frame.player, std::make_unique<CloudPhoneForwarder>(link.out, frame.connection));
        link.table.emplace(frame.connection, CloudConnection{*frame.player, channel});
        return;
    }
    case CloudCompanionFrame::Kind::message: {
        auto found = link.table.find(frame.connection);
        if (found == link.table.end() || !player_bound(state, found->second.player)) return;
        link.registry->send_to_daemon(protocol::client::CompanionMessage{link.game, found->second.player, frame.data});
        return;
    }
    case CloudCompanionFrame::Kind::disconnect: {
        auto found = link.table.find(frame.connection);
        if (found == link.table.end()) return;
        const std::uint64_t channel = found->second.channel;
        link.table.erase(found);
        link.registry->drop_companion_connection(channel);
        return;
    }
    }
}

asio::awaitable<void> read_frames(Link& link, const AppStateHandle& state) {
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await link.ws->async_read(buffer, use);
        (void)n;
        if (ec) co_return;
        if (!link.ws->got_text()) continue;
        if (auto frame = read_cloud_companion_frame(beast::buffers_to_string(buffer.data())))
            handle_frame(link, state, *frame);
    }
}

bool still_running(const Link& link) {
    auto session = link.registry->active_session_id();
    if (!session || *session != link.session) return false;
    auto screen = link.registry->current_phone_screen();
    return screen && screen->first.game == link.game;
}

asio::awaitable<void> write_frames(Link& link, Clock::duration pause, Clock::duration send_wait) {
    auto next_check = Clock::now();  // the first check at once
    for (;;) {
        std::optional<std::string> frame;
        {
            std::lock_guard guard(link.out->lock);
            if (!link.out->frames.empty()) {
                frame = std::move(link.out->frames.front());
                link.out->frames.pop_front();
            }
        }
        if (frame) {
            if (!co_await write_text_within(*link.ws, *frame, Clock::now() + send_wait)) co_return;
            continue;
        }
        if (Clock::now() >= next_check) {
            if (!still_running(link)) co_return;
            next_check = Clock::now() + pause;
        }
        link.out->wake.expires_at(next_check);
        (void)co_await link.out->wake.async_wait(use);
    }
}

// One attempt: a link while the game's screen stays current.
asio::awaitable<void> attempt(const CloudSession& session, const AppStateHandle& state,
                              const CloudCompanionOptions& options) {
    auto registry = registry_of(state);
    if (!registry) co_return;
    auto screen = registry->current_phone_screen();
    if (!screen) co_return;
    auto session_text = registry->active_session_id();
    if (!session_text) co_return;
    auto token = session.token();
    if (!token) co_return;
    auto bundle = pack_phone_bundle(screen->first, *session_text, screen->second);
    if (!bundle) co_return;

    const std::string url = websocket_url(session.base_url(), companion_path);
    if (!net::parse_wss_url(url)) co_return;
    const std::string authorization = "Bearer " + *token;
    if (!is_header_value(authorization)) co_return;
    auto context = net::make_tls_client_context();
    if (!context) co_return;
    net::WssConnectOptions connect;
    connect.timeout = options.connect_timeout;
    connect.headers.emplace_back("authorization", authorization);
    auto ws = co_await net::connect_wss(**context, url, std::move(connect));
    if (!ws) co_return;

    Link link;
    link.ws = std::move(*ws);
    link.registry = registry;
    link.game = screen->first.game;
    link.session = *session_text;
    const std::string first = json::to_string(*bundle);
    if (!co_await write_text_within(*link.ws, first, Clock::now() + options.send_wait)) co_return;
    const auto executor = co_await asio::this_coro::executor;
    link.out = std::make_shared<Outgoing>(executor);

    {
        using namespace asio::experimental::awaitable_operators;
        co_await (read_frames(link, state) || write_frames(link, options.pause, options.send_wait));
    }

    {
        std::lock_guard guard(link.out->lock);
        link.out->closed = true;
        link.out->frames.clear();
    }
    for (const auto& [connection, entry] : link.table) registry->drop_companion_connection(entry.channel);
    link.table.clear();
    beast::get_lowest_layer(*link.ws).close();
}

asio::awaitable<void> companion_loop(CloudSession session, AppStateHandle state, CloudCompanionOptions options) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        pause.expires_after(options.pause);
        (void)co_await pause.async_wait(use);
        co_await attempt(session, state, options);
    }
}

}  // namespace

bool is_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

asio::awaitable<void> cloud_companion_task(CloudSession session, AppStateHandle state, CloudCompanionOptions options) {
    // One strand: the link's reader, writer and forwarders' wake-ups never
    // run at the same time.
    const auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    co_await asio::co_spawn(strand, companion_loop(std::move(session), std::move(state), options),
                            asio::use_awaitable);
}

}  // namespace velvary::local_web
