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

#include "velvary/store/store_db.hpp"
#include "velvary/store/store_task.hpp"
#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/sync/protocol.hpp"

namespace velvary::store {

struct HubLimits {
    // Resolve, TCP, TLS and the upgrade together.
    std::chrono::steady_clock::duration connect = std::chrono::seconds(20);
    // Each frame awaited from the hub, and each frame sent to it.
    std::chrono::steady_clock::duration frame = std::chrono::seconds(20);
    // Largest message taken from the hub.
    std::size_t max_message = 16 * 1024 * 1024;
    // Once requested, a wait on the hub ends at once and no pass starts.
    std::stop_token stop;
};

inline constexpr std::string_view hub_no_answer = "the hub did not answer";
inline constexpr std::string_view hub_stopped = "the hub stopped answering";
inline constexpr std::string_view hub_closed = "the hub closed the connection";
inline constexpr std::string_view hub_sync_stopped = "the hub sync was stopped";

// The hub's http(s) origin: ws becomes http, wss https, other schemes stay;
// no scheme means https. The host part runs to the first "/".
std::string hub_origin(std::string_view url);

// A hub is reached over wss://, or over ws:// as the user gave it: what
// travels is signed, not secret.
StoreResult<void> check_hub_url(std::string_view url);
// A ws:// address: the hub is reached without TLS.
bool hub_without_tls(std::string_view url);

// An open connection to the hub, plain or TLS; dropped without a closing
// handshake when destroyed.
class HubConnection {
public:
    virtual ~HubConnection() = default;
    virtual StoreResult<void> send(std::span<const std::uint8_t> payload) = 0;
    virtual StoreResult<zorbin::Bytes> receive() = 0;
};

StoreResult<std::unique_ptr<HubConnection>> connect_hub(const std::string& url, const HubLimits& limits = {});

// One binary message.
StoreResult<void> send_hub_frame(HubConnection& connection, std::span<const std::uint8_t> payload);
// The next binary message within the frame limit; text, pings and pongs are
// skipped against the same deadline.
StoreResult<zorbin::Bytes> receive_hub_frame(HubConnection& connection);
// The text of a whole REFUSED frame, kind byte included.
std::string hub_refusal_text(std::span<const std::uint8_t> frame);

struct SyncCounts {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

// The drive and everything under it, as canonical subjects.
std::set<std::string> drive_scope(zorbin::db::Db& db, std::string_view drive);

// What answers the hub's pull list: each asked-for record inside the scope
// that the store holds with a snapshot, as the hub wrote its subject, with
// its whole history. Reads that record alone.
std::vector<zorbin::sync::SyncPushEntry> pull_entries(zorbin::db::Db& db, const std::vector<std::string>& pull,
                                                      const std::set<std::string>& scope);

StoreResult<SyncCounts> run_sync_session(zorbin::db::Db& db, HubConnection& connection, std::string_view origin,
                                         std::string_view drive, const zorbin::Agent& agent);

// One pass of the owner's drive with the hub of the store's settings;
// nothing without settings. What arrived is read again and its owners'
// saved settings and data are sent to the daemon.
StoreResult<void> sync_player_store(PlayerStore& store, const std::string& owner, const std::string& drive,
                                    const HubLimits& limits = {});

class WsHubSync final : public HubSync {
public:
    explicit WsHubSync(HubLimits limits = {}) : limits_(limits) { limits_.stop = stop_.get_token(); }
    StoreResult<void> sync(PlayerStore& store, const std::string& owner, const std::string& drive) override;
    void cancel() override { stop_.request_stop(); }

private:
    std::stop_source stop_;
    HubLimits limits_;
    // Hubs already named in the warning that they are reached without TLS.
    std::set<std::string> warned_;
};

}  // namespace velvary::store
