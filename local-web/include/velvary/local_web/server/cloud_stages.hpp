#pragma once
// The stages of a poll reply that the bridge hands to their own modules:
// remote requests, drives and playtests, pairing links, and the companion
// link the bridge starts once. Each is a plain function object so that the
// bridge's tests can put their own in; `default_cloud_stages` gives the
// product's.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::local_web {

// What one poll cycle knows; valid for the stage call only.
struct CloudCycle {
    const protocol::PartySnapshot& party;
    const std::vector<CloudSeat>& seats;
    const std::optional<std::string>& store_agent;
    const Updates& reply;
};

// The running game-command task: the selection id it serves and whatever
// the remote-request stage keeps to watch or end it.
struct CommandTask {
    std::string id;
    std::shared_ptr<void> handle;
};

// The bridge's state for remote requests, kept across cycles. The bridge
// reads `acknowledged_selection` and `receipt` into the poll body and resets
// both (not the command task) when the room registers.
struct RemoteRequestState {
    std::optional<std::string> acknowledged_selection;
    std::optional<json::Value> receipt;
    std::optional<CommandTask> command_task;
};

struct SentPlaytests {
    std::vector<Playtest> playtests;
    std::chrono::steady_clock::time_point at;
};

// What was last handed to the daemon, kept across cycles.
struct DeliveryState {
    std::optional<ZorbinDrives> sent_drives;
    std::optional<SentPlaytests> sent_playtests;
};

// A page's or the bridge's query for a pairing link: "seat" and "claim".
using PairingQuery = std::map<std::string, std::string>;

struct PairingOutcome {
    bool woken = false;              // the wake signal fired first
    std::optional<std::string> link;  // else the link, when one could be made
};

struct CloudStages {
    // The poll reply's `selection` (stage 4).
    std::function<boost::asio::awaitable<void>(CloudSession session, AppStateHandle state, RemoteRequestState& requests,
                                               const CloudCycle& cycle)>
        remote_request;
    // The poll reply's `zorbin` and `playtests` (stage 3).
    std::function<boost::asio::awaitable<void>(CloudSession session, AppStateHandle state, DeliveryState& delivery,
                                               const CloudCycle& cycle)>
        drives_and_playtests;
    // One seat's pairing link into the link cache, given up once the wake
    // signal fires.
    std::function<boost::asio::awaitable<PairingOutcome>(CloudSession session, PairingQuery query)> pairing_link_or_wake;
    // Started once, detached, when the bridge starts.
    std::function<boost::asio::awaitable<void>(CloudSession session, AppStateHandle state)> companion_link;
};

// The product's stages; a stage not built yet does nothing.
CloudStages default_cloud_stages();

}  // namespace velvary::local_web
