#pragma once
// The cloud bridge task: keeps the room in step with the cloud lobby
// service. Every cycle it reads the party, registers when it holds no token,
// polls with the room's seats, games and room log, and applies the reply in
// a fixed order of stages.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/cloud_guests.hpp"
#include "velvary/local_web/server/cloud_seats.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/cloud_stages.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

inline constexpr std::chrono::seconds cloud_cycle_wait{3};
inline constexpr std::chrono::seconds cloud_register_backoff{30};
inline constexpr std::chrono::seconds cloud_activity_refresh{300};
inline constexpr std::size_t cloud_activity_entries = 100;

// The bridge's timers. The real one waits on the runtime's steady timers;
// tests move a manual one by hand.
class BridgeClock {
public:
    virtual ~BridgeClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Completes after the duration; cancellable (the losing side of `||`).
    virtual boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) = 0;
};

std::shared_ptr<BridgeClock> steady_bridge_clock();

// A clock that moves only when `advance` is called.
class ManualBridgeClock : public BridgeClock {
public:
    std::chrono::steady_clock::time_point now() const override;
    boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) override;
    void advance(std::chrono::steady_clock::duration d);
    // Sleeps begun and not yet over or cancelled.
    std::size_t sleepers() const;

private:
    struct Sleeper;
    mutable std::mutex lock_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

// Never-sent, or the last room-log id of the last accepted "activity" and when.
struct ActivityMark {
    std::optional<std::uint64_t> last_id;
    std::chrono::steady_clock::time_point at;
};

// What the task keeps across cycles.
struct BridgeTaskState {
    AppliedLinks applied_links;
    PhoneSeatRequests phone_seat_requests;
    RemoteRequestState requests;
    DeliveryState delivery;
    std::optional<ActivityMark> activity_mark;
};

struct BridgeOptions {
    CloudStages stages = default_cloud_stages();
    std::shared_ptr<BridgeClock> clock = steady_bridge_clock();
    WebLogger log;
    // Tests: called after every cycle with the task's state.
    std::function<void(const BridgeTaskState&)> after_cycle;
};

// The poll body: "seats", "discovery" (with "agent_receipt"), "zorbin_agent"
// when the welcome named a store agent, and "activity" when the mark says so.
// Sets `sent_activity` to the last id it carried, when it carried "activity".
json::Result<json::Value> poll_body(const protocol::PartySnapshot& party, const std::vector<CloudSeat>& seats,
                      const std::optional<std::string>& store_agent, const BridgeTaskState& task,
                      std::chrono::steady_clock::time_point now,
                      std::optional<std::optional<std::uint64_t>>& sent_activity);

// Runs until the runtime stops; never returns by itself.
boost::asio::awaitable<void> cloud_bridge_task(CloudSession session, AppStateHandle state, BridgeOptions options = {});

}  // namespace velvary::local_web
