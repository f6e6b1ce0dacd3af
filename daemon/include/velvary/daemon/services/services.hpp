#pragma once
// The host's companions as the evening sees them: the player store, the
// installer's queue and playtest installs.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "velvary/daemon/games/playtests.hpp"
#include "velvary/installer/prewarm.hpp"
#include "velvary/daemon/services/player_store.hpp"
#include "velvary/daemon/services/save_acks.hpp"
#include "velvary/daemon/common/clock.hpp"
#include "velvary/protocol/records/settings.hpp"

namespace velvary::daemon {

struct StateHolder;

// The installer's background queue (present means prewarming is on):
// prioritize moves a game to the front of what has not started yet,
// set_party_size reorders it for that many players. Sending never waits.
using PrewarmHandle = installer::PrewarmHandle;

struct Services {
    // The player store (none: nothing is saved) and who it says we are.
    std::optional<PlayerStore> player_store;
    std::optional<std::string> store_agent;
    std::map<std::string, std::map<GameId, protocol::SettingValues>> stored_player_settings;
    // Saves sent to the store and not yet committed, and the answers held for them.
    SaveAcks save_acks;
    std::optional<PrewarmHandle> prewarm;
    std::optional<std::uint8_t> prewarm_party_size = 0;

    // Playtests and installs: the latest announced build per game, the
    // installer's two entry points (null ones where no installer runs, as in
    // most tests), and the state's own holder, from which install tasks take
    // their reference.
    std::unordered_map<GameId, PlaytestRecord> playtests;
    std::shared_ptr<PlaytestInstaller> playtest_installer = std::make_shared<NullPlaytestInstaller>();
    std::shared_ptr<InstallTaskStarter> install_task_starter = std::make_shared<NullInstallTaskStarter>();
    std::weak_ptr<StateHolder> install_holder;
};

}  // namespace velvary::daemon
