#pragma once
// Syncing a player's drive with the hub: one WebSocket connection per pass,
// one session on it (greeting, signed authentication, the drive's versions,
// then serving the hub's pulls and taking in its pushes until both sides are
// even). Every wait on the hub is bounded.
//
// The hub is kept to the drive being synced: it is served only resources of
// that drive, and what it pushes is stored only when it belongs there.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/net/resolve.hpp"
#include "velvary/store/store_db.hpp"
#include "velvary/store/store_task.hpp"
#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/db/store_codec.hpp"
#include "velvary/zorbin/sync/protocol.hpp"
#include "velvary/zorbin/sync/ws_apply.hpp"

namespace boost::asio {
class io_context;
}

namespace velvary::store {

// The largest record that passes the hub: a store reads back no stored state
// or snapshot past the stored value limit, so nothing larger can be kept, and
// a store serving a record sends its whole history only up to this.
inline constexpr std::size_t hub_max_record = zorbin::db::default_inflate_limit;
// A SYNC_PUSH frame's own bytes around one entry, its drive and subject at
// their longest.
inline constexpr std::size_t hub_push_overhead = 1 + (2 + 65535) + 1 + 2 + (2 + 65535) + 4;
// The largest message taken from the hub whole: one record of the largest
// size in its frame.
inline constexpr std::size_t hub_max_message = hub_max_record + hub_push_overhead;

struct HubLimits {
    // Resolve, TCP, TLS and the upgrade together.
    std::chrono::steady_clock::duration connect = std::chrono::seconds(20);
    // How long the hub may stay silent: a wait on it ends this long after
    // its last sign of life (the last bytes it sent or acknowledged), counted
    // once whatever the wait started with; a frame awaited with nothing owed
    // counts from the call. A transfer that keeps moving is never cut,
    // however long.
    std::chrono::steady_clock::duration frame = std::chrono::seconds(20);
    // Largest message taken from the hub whole; a longer one is read on and
    // dropped, its first bytes kept.
    std::size_t max_message = hub_max_message;
    // Once requested, a wait on the hub ends at once and no pass starts.
    std::stop_token stop;
    // Where the connections run; none: each its own. A connect given up at
    // its deadline ends there later, on its own.
    std::shared_ptr<boost::asio::io_context> io;
    // The hub's name lookup; the system's when empty. It runs on a thread of
    // its own that neither a pass nor a stop waits for.
    net::Resolver resolve;
};

inline constexpr std::string_view hub_no_answer = "the hub did not answer";
inline constexpr std::string_view hub_stopped = "the hub stopped answering";
inline constexpr std::string_view hub_closed = "the hub closed the connection";
inline constexpr std::string_view hub_too_large = "the hub sent a message too large to take in";

// The hub's http(s) origin: ws becomes http, wss https, other schemes stay;
// no scheme means https. The host part runs to the first "/".
std::string hub_origin(std::string_view url);

// A hub is reached over wss://, or over ws:// as the user gave it: what
// travels is signed, not secret.
StoreResult<void> check_hub_url(std::string_view url);
// A ws:// address: the hub is reached without TLS.
bool hub_without_tls(std::string_view url);

// A binary message from the hub. One past the connection's size limit is
// not kept: its payload is only its first bytes (enough for its kind and
// header), the rest was read and dropped.
struct HubFrame {
    zorbin::Bytes payload;
    bool cut = false;
    // The whole message's length.
    std::uint64_t size = 0;
};

// An open connection to the hub, plain or TLS; dropped without a closing
// handshake when destroyed.
class HubConnection {
public:
    virtual ~HubConnection() = default;
    virtual StoreResult<void> send(std::span<const std::uint8_t> payload) = 0;
    virtual StoreResult<HubFrame> receive() = 0;
};

StoreResult<std::unique_ptr<HubConnection>> connect_hub(const std::string& url, const HubLimits& limits = {});

// One binary message, cut only when the hub stops taking it for the frame
// limit.
StoreResult<void> send_hub_frame(HubConnection& connection, std::span<const std::uint8_t> payload);
// The next binary message: it must start within the frame limit, and its
// bytes must keep coming without a gap that long. Text, pings and pongs are
// skipped and never put the deadline off.
StoreResult<HubFrame> receive_hub_frame(HubConnection& connection);
// The text of a whole REFUSED frame, kind byte included.
std::string hub_refusal_text(std::span<const std::uint8_t> frame);

struct SyncCounts {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

// The drive and everything under it, as canonical subjects.
std::set<std::string> drive_scope(zorbin::db::Db& db, std::string_view drive);

// The records found too large to pass the hub whole, each named in a
// warning once for as long as this lives (a store's hub sync keeps one).
class TooLargeRecords {
public:
    // True the first time the key (what was found, and the subject) is noted.
    bool note(const std::string& key) { return named_.insert(key).second; }
    bool noted(const std::string& key) const { return named_.contains(key); }

private:
    std::set<std::string> named_;
};

// What a session keeps to beyond its connection.
struct SessionBounds {
    // The largest message the hub's other stores take whole.
    std::size_t max_message = hub_max_message;
    // Where records too large are noted; none: each is named every time.
    TooLargeRecords* too_large = nullptr;
    // Where entries refused on import are noted; none: each is named every time.
    zorbin::sync::ImportNotes* refused = nullptr;
};

// What answers the hub's pull list: each asked-for record inside the scope
// that the store holds with a snapshot, as the hub wrote its subject, with
// its whole history. Reads that record alone. A record whose whole history
// would not fit in a message of the bound's size is served as its state
// (named in a warning); one whose state does not fit either is left out. A
// history found too long once is not read again while the notes live.
std::vector<zorbin::sync::SyncPushEntry> pull_entries(zorbin::db::Db& db, const std::vector<std::string>& pull,
                                                      const std::set<std::string>& scope,
                                                      const SessionBounds& bounds = {});

// Reaches the store only through its steps: the state, each pull served and
// each push taken in is one.
StoreResult<SyncCounts> run_sync_session(StoreAccess& store, HubConnection& connection, std::string_view origin,
                                         std::string_view drive, const zorbin::Agent& agent,
                                         const SessionBounds& bounds = {});

// One pass of the owner's drive with the hub at the address. What arrived
// is read again and its owners' saved settings and data are sent to the
// daemon.
StoreResult<void> sync_player_store(StoreAccess& store, const std::string& url, const std::string& owner,
                                    const std::string& drive, const HubLimits& limits = {},
                                    TooLargeRecords* too_large = nullptr, zorbin::sync::ImportNotes* refused = nullptr);

class WsHubSync final : public HubSync {
public:
    explicit WsHubSync(HubLimits limits = {});
    StoreResult<void> sync(StoreAccess& store, const std::string& url, const std::string& owner,
                           const std::string& drive) override;
    void cancel() override { stop_.request_stop(); }

private:
    std::stop_source stop_;
    HubLimits limits_;
    // Hubs already named in the warning that they are reached without TLS.
    std::set<std::string> warned_;
    TooLargeRecords too_large_;
    zorbin::sync::ImportNotes refused_;
};

}  // namespace velvary::store
