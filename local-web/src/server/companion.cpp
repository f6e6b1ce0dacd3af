/*
 * Connects phone screens with the daemon through a shared hub. phone_screen_relay_task keeps one
 * daemon link open, stores each party snapshot in the hub and passes game messages on to the
 * phones; companion_socket_task serves one phone and sends its frames the other way. Messages to
 * the daemon go through the hub's current LinkQueue, which relay_writer_task empties. The hub's
 * lock_ guards link, snapshot and phone connections together, and pushing to the link never waits,
 * so it can be done under that lock.
 */
#include "velvary/local_web/server/companion.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/web_messages.hpp"
#include "velvary/protocol/records/web_state.hpp"

namespace velvary::local_web {

namespace asio = boost::asio;

// Bounded queue of frames on their way to the daemon. The hub's side pushes without waiting and a
// single writer task takes the frames out, possibly on another thread, hence the concurrent
// channel and the atomic flag.
class LinkQueue {
public:
    explicit LinkQueue(const asio::any_io_executor& executor) : channel_(executor, max_link_frames) {}

    // False once the queue is closed or full; a full queue closes itself.
    bool push(std::string frame) {
        // try_send fails both for a full and for a closed channel; only the is_open() check below
        // tells which it was.
        if (channel_.try_send(boost::system::error_code{}, std::move(frame))) return true;
        if (channel_.is_open()) {
            // Set before the close, because the close is what wakes the writer and the writer then
            // reads this flag.
            overflowed_ = true;
            channel_.close();
        }
        return false;
    }
    void close() { channel_.close(); }
    bool overflowed() const { return overflowed_; }

    // The next frame; none once the queue is closed.
    asio::awaitable<std::optional<std::string>> next() {
        auto [ec, frame] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::nullopt;
        co_return std::move(frame);
    }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> channel_;
    std::atomic<bool> overflowed_{false};
};

CompanionHub::CompanionHub() = default;
CompanionHub::~CompanionHub() = default;

// Returns a copy. It is empty until the first welcome, and again after detach_link has cleared the
// snapshot of a lost link.
std::optional<protocol::PartySnapshot> CompanionHub::current_party_snapshot() const {
    std::lock_guard guard(lock_);
    return snapshot_;
}

std::optional<protocol::CompanionScreen> CompanionHub::phone_screen_for_game(std::string_view game) const {
    std::lock_guard guard(lock_);
    if (!snapshot_) return std::nullopt;
    // The result points into snapshot_, so the screen is copied out before the lock goes.
    const protocol::CompanionScreen* screen = protocol::find_companion_screen(snapshot_->companions, game);
    if (!screen) return std::nullopt;
    return *screen;
}

std::optional<std::pair<protocol::CompanionScreen, std::string>> CompanionHub::current_phone_screen() const {
    std::lock_guard guard(lock_);
    if (!snapshot_ || !snapshot_->active_session) return std::nullopt;
    const std::string& game = snapshot_->active_session->game;
    const protocol::CompanionScreen* screen = protocol::find_companion_screen(snapshot_->companions, game);
    if (!screen) return std::nullopt;
    // The game's id stands in as the title when the library has no entry for it.
    std::string title = game;
    for (const auto& meta : snapshot_->library) {
        if (meta.id == game) {
            title = meta.title;
            break;
        }
    }
    return std::pair{*screen, std::move(title)};
}

std::optional<std::string> CompanionHub::active_session_id() const {
    std::lock_guard guard(lock_);
    if (!snapshot_ || !snapshot_->active_session) return std::nullopt;
    return snapshot_->active_session->id.to_string();
}

// The caller must hold lock_. Without a link the message is dropped and not kept for later;
// presence is made good by store_party_snapshot after the next welcome.
void CompanionHub::send_locked(const protocol::ClientMessage& message) {
    if (!link_) return;
    // A refused push means the queue is closed or has just overflowed, so the hub lets go of it
    // and later messages stop at the check above.
    if (!link_->push(protocol::client_message_to_json(message))) link_.reset();
}

std::uint64_t CompanionHub::open_companion_channel(std::string game, protocol::PlayerId player,
                                                     std::unique_ptr<PhoneQueue> queue) {
    std::lock_guard guard(lock_);
    const std::uint64_t id = next_id_++;
    // Announced before the connection is stored because the next line moves game away. With no
    // link at this moment, the next stored snapshot that lists the game announces the phone.
    send_locked(protocol::client::CompanionPresence{game, player, true});
    connections_.emplace(id, PhoneConnection{std::move(game), player, std::move(queue)});
    return id;
}

void CompanionHub::drop_companion_connection(std::uint64_t id) {
    // Declared ahead of the guard and so destroyed after it: the phone's queue is torn down once
    // the lock is free.
    std::unique_ptr<PhoneQueue> closing;
    std::lock_guard guard(lock_);
    auto it = connections_.find(id);
    // Normal when store_party_snapshot has already removed the connection because its game lost
    // its screen; the phone's task still calls here on its way out.
    if (it == connections_.end()) return;
    send_locked(protocol::client::CompanionPresence{it->second.game, it->second.player, false});
    closing = std::move(it->second.queue);
    connections_.erase(it);
}

void CompanionHub::send_to_daemon(const protocol::ClientMessage& message) {
    std::lock_guard guard(lock_);
    send_locked(message);
}

void CompanionHub::push_to_phone_screen(std::string_view game, const std::optional<protocol::PlayerId>& player,
                                          const json::Value& data) {
    // Written out once, before the lock is taken, and then sent as the same text to each matching
    // phone.
    std::string text;
    json::write_sorted_keys(text, data);
    std::lock_guard guard(lock_);
    for (auto& [id, connection] : connections_) {
        if (connection.game != game) continue;
        // Without a player the data goes to all phones on this game.
        if (player && connection.player != *player) continue;
        if (connection.queue) connection.queue->send(text);
    }
}

// Takes over a new snapshot and brings the phone connections in line with it. If the old one
// listed game a and the new one lists a and b, phones on a need nothing and phones on b are
// announced now; phones on other games are dropped.
void CompanionHub::store_party_snapshot(protocol::PartySnapshot snapshot) {
    std::lock_guard guard(lock_);
    std::set<std::string, std::less<>> before;
    // detach_link clears the snapshot, so after a reconnect the set stays empty and all remaining
    // phones are announced to the daemon afresh.
    if (snapshot_) {
        for (const auto& screen : snapshot_->companions) before.insert(screen.game);
    }
    std::set<std::string, std::less<>> now;
    for (const auto& screen : snapshot.companions) now.insert(screen.game);
    // Closing a phone's queue only starts its close; nothing here waits.
    std::erase_if(connections_, [&](const auto& entry) { return !now.contains(entry.second.game); });
    for (const auto& [id, connection] : connections_) {
        if (!before.contains(connection.game))
            send_locked(protocol::client::CompanionPresence{connection.game, connection.player, true});
    }
    // Stored last, since the comparison above still needs the old one.
    snapshot_ = std::move(snapshot);
}

void CompanionHub::attach_link(std::shared_ptr<LinkQueue> queue) {
    std::lock_guard guard(lock_);
    // Closing the earlier queue ends its writer task, so a replaced link gets no more frames.
    if (link_) link_->close();
    link_ = std::move(queue);
}

void CompanionHub::detach_link(const std::shared_ptr<LinkQueue>& queue) {
    queue->close();
    std::lock_guard guard(lock_);
    // If another link has taken over, it and its snapshot stay. An empty link_ goes on to the
    // reset, because send_locked may already have let go of this very queue.
    if (link_ && link_ != queue) return;
    link_.reset();
    snapshot_.reset();
}

std::size_t CompanionHub::connection_count() const {
    std::lock_guard guard(lock_);
    return connections_.size();
}

// Game and player come from the connection and not from the frame, so a phone speaks only for the
// player it was opened with. A frame that is not JSON gives no message.
std::optional<protocol::ClientMessage> phone_frame_message(std::string_view frame, std::string_view game,
                                                           const protocol::PlayerId& player) {
    auto value = json::parse(frame);
    if (!value) return std::nullopt;
    return protocol::ClientMessage{
        protocol::client::CompanionMessage{std::string(game), player, json::sort_keys(std::move(*value))}};
}

namespace {

void log_event(const WebLogger& log, spdlog::level::level_enum level, std::string_view message,
               std::vector<LogField> fields = {}) {
    if (log) log(level, companion_target, message, fields);
}

// The only task that sends on the relay's link after the welcome, so frames go out one at a time
// and in order. It runs detached and therefore shares ownership of both queue and link.
asio::awaitable<void> relay_writer_task(std::shared_ptr<LinkQueue> queue, std::shared_ptr<DaemonLink> link) {
    bool lost = false;
    while (auto frame = co_await queue->next()) {
        auto sent = co_await link->send(std::move(*frame));
        if (!sent) {
            lost = true;
            break;
        }
    }
    // After a failed send nobody empties the queue any more; closing it makes the hub's next push
    // fail and drop the link.
    queue->close();
    // A failed send is a lost link, and a full queue means the daemon
    // stopped reading: either way the link goes and is opened anew.
    if (lost || queue->overflowed()) link->abort();
}

// The texts for a phone, on its connection's bounded outgoing queue.
class OutboxQueue final : public PhoneQueue {
public:
    explicit OutboxQueue(net::ConnectionOutbox outbox) : outbox_(std::move(outbox)) {}
    void send(std::string text) override { outbox_.send_text(std::move(text)); }

private:
    net::ConnectionOutbox outbox_;
};

}  // namespace

// Runs for as long as its runtime does: connect, relay until the link ends, pause, connect again.
asio::awaitable<void> phone_screen_relay_task(AppStateHandle state, std::shared_ptr<CompanionHub> hub,
                                              WebLogger log) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        std::optional<std::string> error;
        // The web server's one standing link: the welcome within the 4
        // seconds of connect_daemon, then every broadcast until it is lost.
        auto opened = co_await connect_daemon(state);
        if (!opened) {
            error = opened.error() == 504 ? "no welcome in time" : "could not reach the daemon";
        } else {
            auto link = opened->link;
            // A new queue for each link, so frames meant for a lost link do not turn up on the
            // next one.
            auto queue = std::make_shared<LinkQueue>(executor);
            asio::co_spawn(executor, relay_writer_task(queue, link), asio::detached);
            // Attached before the snapshot is stored, because storing it announces the waiting
            // phones through the attached link.
            hub->attach_link(queue);
            hub->store_party_snapshot(std::move(opened->party));
            for (;;) {
                auto message = co_await link->read_message();
                if (!message) {
                    // An empty error marks the daemon's clean close; only a text marks a failure.
                    if (message.error()) error = *message.error();
                    break;
                }
                // Just these three kinds matter to phones; other messages are read and dropped,
                // which keeps the link flowing.
                if (auto* welcome = std::get_if<protocol::server::Welcome>(message->get())) {
                    hub->store_party_snapshot(welcome->party);
                } else if (auto* state = std::get_if<protocol::server::PartyState>(message->get())) {
                    hub->store_party_snapshot(state->party);
                } else if (auto* relayed = std::get_if<protocol::server::CompanionMessage>(message->get())) {
                    hub->push_to_phone_screen(relayed->game, relayed->player_id, relayed->data);
                }
            }
            // Detaching closes the queue, which ends the writer task, and clears the snapshot, so
            // nobody is shown the party of a lost link.
            hub->detach_link(queue);
            link->abort();
        }
        // Said quietly, as the link is tried again every second; the
        // daemon's own clean close is no failure and goes unsaid.
        if (error) log_event(log, spdlog::level::debug, "phone screen relay disconnected", {LogField{"error", *error}});
        // Comes after a clean close as well as after a failure, so a daemon that keeps closing is
        // not called in a tight loop.
        asio::steady_timer pause(executor, relay_retry_pause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> companion_socket_task(net::Transport transport, std::shared_ptr<CompanionHub> hub,
                                            std::string game, protocol::PlayerId player) {
    // The hub gets its own copy of game, as the loop below still needs it for each frame. The id
    // is the key for taking the connection out again.
    const std::uint64_t id =
        hub->open_companion_channel(game, player, std::make_unique<OutboxQueue>(std::move(transport.outbox)));
    for (;;) {
        auto text = co_await transport.reader.read_next_text();
        // A message past max_phone_message fails the read in the WebSocket layer.
        if (!text || !*text) break;
        // A frame that is not JSON is skipped and the phone stays connected.
        if (auto message = phone_frame_message(**text, game, player)) hub->send_to_daemon(*message);
    }
    // Dropping the queue lets its writer finish with a close frame.
    hub->drop_companion_connection(id);
    // Waits for the writer to finish before the transport, and with it the connection, is
    // destroyed.
    co_await transport.writer.wait();
}

}  // namespace velvary::local_web
