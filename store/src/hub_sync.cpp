#include "velvary/store/hub_sync.hpp"

#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::store {

StoreResult<void> sync_player_store(PlayerStore& store, const std::string& owner, const std::string& drive,
                                    const HubLimits& limits, TooLargeRecords* too_large) {
    if (!store.hub) return {};
    const std::string origin = hub_origin(store.hub->url);
    auto connection = connect_hub(store.hub->url, limits);
    if (!connection) return std::unexpected(connection.error());
    auto agent = store.db->require_agent();
    if (!agent) return store_error(agent.error());
    auto counts =
        run_sync_session(*store.db, **connection, origin, drive, *agent, SessionBounds{limits.max_message, too_large});
    if (!counts) return std::unexpected(counts.error());
    std::set<std::string> owners;
    if (counts->received > 0) {
        auto games = collect_player_games(store, drive);
        if (!games) return std::unexpected(games.error());
        for (const auto& key : *games) owners.insert(key.owner);
    }
    zorbin::log_event(spdlog::level::info, "velvary_store", "player store synced",
                      {{"owner", owner_for_log(owner)},
                       {"sent", std::to_string(counts->sent)},
                       {"received", std::to_string(counts->received)}});
    // The connection goes when this returns, without a closing handshake.
    return load_player_game(store, owners);
}

StoreResult<void> WsHubSync::sync(PlayerStore& store, const std::string& owner, const std::string& drive) {
    if (store.hub && hub_without_tls(store.hub->url) && warned_.insert(store.hub->url).second) {
        zorbin::log_event(spdlog::level::warn, "velvary_store", "the hub is reached without TLS",
                          {{"hub", hub_origin(store.hub->url)}});
    }
    return sync_player_store(store, owner, drive, limits_, &too_large_);
}

}  // namespace velvary::store
