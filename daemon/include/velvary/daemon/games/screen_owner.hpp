#pragma once
// Who holds the screen among the daemon's own processes: a game by its
// process (or one it started) or by its launch command.

#include <optional>

#include "velvary/daemon/common/clock.hpp"
#include "velvary/daemon/games/focus_rules.hpp"
#include "velvary/daemon/games/processes.hpp"

namespace velvary::daemon {

// Whether the game's process (or one it started) or its launch command holds
// the screen; never the lobby.
bool process_holds_screen(const Processes& processes, const std::optional<GameId>& lobby_game,
                          const ForegroundView& view, const GameId& game);

// Who holds the screen as seen for `game`; `view` is none without a
// foreground window.
ScreenOwner screen_owner(const Processes& processes, const std::optional<GameId>& lobby_game,
                         const std::optional<ForegroundView>& view, const GameId& game);

}  // namespace velvary::daemon
