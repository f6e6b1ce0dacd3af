#pragma once
// The phone-screen relay: a game's pages on the players' phones talk to the
// game through the web server and the daemon. One long-lived link to the
// daemon carries the phones' messages there and brings the game's messages
// and the party snapshots back; each phone screen is a WebSocket of its own.
// Every queue toward a peer is bounded: a peer that stops reading is
// dropped, not buffered for without end.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/net/transport.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::local_web {

inline constexpr std::string_view companion_target = "velvary_local_web::companion";

// A phone's message is one JSON value of at most this many bytes: the phone
// screen's WebSocket takes no larger one, and ends that phone's connection
// with 1009 instead.
inline constexpr std::size_t max_phone_message = 16384;
// Frames waiting for the daemon link; past this the link is dropped and made
// anew (a daemon that stops reading is not buffered for).
inline constexpr std::size_t max_link_frames = 1024;
inline constexpr std::chrono::seconds relay_retry_pause{1};

// Where the texts for one phone connection go. Destroying it closes the
// connection's queue, which ends that phone's connection.
class PhoneQueue {
public:
    virtual ~PhoneQueue() = default;
    virtual void send(std::string text) = 0;
};

// The frames toward the daemon on the current link.
class LinkQueue;

class CompanionHub {
public:
    CompanionHub();
    ~CompanionHub();
    CompanionHub(const CompanionHub&) = delete;
    CompanionHub& operator=(const CompanionHub&) = delete;

    // The party as last received on the link; none while the link is down.
    std::optional<protocol::PartySnapshot> current_party_snapshot() const;
    // The phone screen the latest snapshot declares for the game.
    std::optional<protocol::CompanionScreen> phone_screen_for_game(std::string_view game) const;
    // The running game's phone screen and that game's title (its id when the
    // library does not list it).
    std::optional<std::pair<protocol::CompanionScreen, std::string>> current_phone_screen() const;
    // The running session's id as hyphenated lower-case text.
    std::optional<std::string> active_session_id() const;

    // Registers a phone connection under the next id and tells the daemon
    // the phone is there.
    std::uint64_t open_companion_channel(std::string game, protocol::PlayerId player, std::unique_ptr<PhoneQueue> queue);
    // Removes it and tells the daemon the phone left; an id no longer
    // registered does nothing.
    void drop_companion_connection(std::uint64_t id);
    // Queued on the link, or dropped while there is none.
    void send_to_daemon(const protocol::ClientMessage& message);
    // The value, keys sorted, to every phone of that game (of that player only
    // when one is named).
    void push_to_phone_screen(std::string_view game, const std::optional<protocol::PlayerId>& player,
                              const json::Value& data);
    // Closes the phones of games the new snapshot no longer declares and
    // announces the phones of games it newly declares.
    void store_party_snapshot(protocol::PartySnapshot snapshot);

    // The link's queue while it is up.
    void attach_link(std::shared_ptr<LinkQueue> queue);
    // Closes that queue and forgets the snapshot, unless a newer link took over.
    void detach_link(const std::shared_ptr<LinkQueue>& queue);

    std::size_t connection_count() const;

private:
    struct PhoneConnection {
        std::string game;
        protocol::PlayerId player;
        std::unique_ptr<PhoneQueue> queue;
    };
    void send_locked(const protocol::ClientMessage& message);

    mutable std::mutex lock_;
    std::optional<protocol::PartySnapshot> snapshot_;
    std::map<std::uint64_t, PhoneConnection> connections_;
    std::shared_ptr<LinkQueue> link_;
    std::uint64_t next_id_ = 0;
};

// A phone's text frame as the message to the daemon: the JSON value, keys
// sorted, as `data` of a companion_message from that player; none for text
// that is not one JSON value.
std::optional<protocol::ClientMessage> phone_frame_message(std::string_view frame, std::string_view game,
                                                           const protocol::PlayerId& player);

// The daemon link, reconnecting one second after every loss, for ever, to
// the web state's daemon address and with its overlay key as they are at
// each attempt. Run it on a strand.
boost::asio::awaitable<void> phone_screen_relay_task(AppStateHandle state, std::shared_ptr<CompanionHub> hub,
                                                     WebLogger log);

// One phone screen on its upgraded connection, until either side ends it.
boost::asio::awaitable<void> companion_socket_task(net::Transport transport, std::shared_ptr<CompanionHub> hub,
                                                   std::string game, protocol::PlayerId player);

}  // namespace velvary::local_web
