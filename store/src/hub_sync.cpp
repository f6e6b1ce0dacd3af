/*
 * Runs one pass between the player store and a hub: connect, exchange records, then load the games
 * the exchange may have changed. The store is reached through on_store for each short step, while
 * the session gets the store access itself. The first failure ends the pass and is returned.
 * WsHubSync keeps what outlives a pass: the limits, the stop source, the loop and the notes on
 * refused or too large records.
 */
#include "velvary/store/hub_sync.hpp"

#include <boost/asio/io_context.hpp>

#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::store {

StoreResult<void> sync_player_store(StoreAccess& store, const std::string& url, const std::string& owner,
                                    const std::string& drive, const HubLimits& limits, TooLargeRecords* too_large,
                                    zorbin::sync::ImportNotes* refused) {
    const std::string origin = hub_origin(url);
    auto connection = connect_hub(url, limits);
    if (!connection) return std::unexpected(connection.error());
    auto agent = on_store(store, [](PlayerStore& s) -> StoreResult<zorbin::Agent> {
        auto found = s.db->require_agent();
        if (!found) return store_error(found.error());
        return *found;
    });
    if (!agent) return std::unexpected(agent.error());
    auto counts =
        run_sync_session(store, **connection, origin, drive, *agent, SessionBounds{limits.max_message, too_large, refused});
    if (!counts) return std::unexpected(counts.error());
    // The connection goes now, without a closing handshake.
    connection->reset();
    // With nothing received the set stays empty and the collection is skipped; otherwise it holds
    // the owner of every game collected from the drive, not just of those received.
    std::set<std::string> owners;
    if (counts->received > 0) {
        auto games = on_store(store, [&](PlayerStore& s) { return collect_player_games(s, drive); });
        if (!games) return std::unexpected(games.error());
        for (const auto& key : *games) owners.insert(key.owner);
    }
    zorbin::log_event(spdlog::level::info, "velvary_store", "player store synced",
                      {{"owner", owner_for_log(owner)},
                       {"sent", std::to_string(counts->sent)},
                       {"received", std::to_string(counts->received)}});
    return on_store(store, [&](PlayerStore& s) { return load_player_game(s, owners); });
}

WsHubSync::WsHubSync(HubLimits limits) : limits_(std::move(limits)) {
    // Replaces any stop token the caller put in the limits.
    limits_.stop = stop_.get_token();
    // One loop for all passes, so a connect given up on in one pass can finish its steps in a
    // later one.
    if (!limits_.io) limits_.io = std::make_shared<boost::asio::io_context>();
}

StoreResult<void> WsHubSync::sync(StoreAccess& store, const std::string& url, const std::string& owner,
                                  const std::string& drive) {
    // insert reports true for a new address only, so each is warned about once per object.
    if (hub_without_tls(url) && warned_.insert(url).second) {
        zorbin::log_event(spdlog::level::warn, "velvary_store", "the hub is reached without TLS",
                          {{"hub", hub_origin(url)}});
    }
    return sync_player_store(store, url, owner, drive, limits_, &too_large_, &refused_);
}

}  // namespace velvary::store
