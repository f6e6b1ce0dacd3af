/*
 * Works out whether a game has the screen by matching the foreground view against the game's child
 * process and launch command. screen_owner answers elsewhere only when neither the asked game nor
 * another tracked one is in front; without a view, or with another non-lobby game in front, it
 * stays undecided.
 */
#include "velvary/daemon/games/screen_owner.hpp"

#include <filesystem>

namespace velvary::daemon {

namespace {

// A running child is preferred over a pending launch, and a child that is no longer valid is
// passed over.
std::optional<pid_t> child_pid(const Processes& processes, const GameId& game) {
    if (auto it = processes.running_games.find(game); it != processes.running_games.end() && it->second.valid())
        return it->second.pid();
    if (auto it = processes.pending_launches.find(game); it != processes.pending_launches.end() && it->second.child.valid())
        return it->second.child.pid();
    return std::nullopt;
}

bool holds_screen(const Processes& processes, const ForegroundView& view, const GameId& game) {
    std::optional<std::filesystem::path> command;
    if (auto spec = processes.launch_specs.find(game); spec != processes.launch_specs.end())
        command = std::filesystem::path(spec->second.command);
    return game_holds_screen(view, child_pid(processes, game), command);
}

}  // namespace

bool process_holds_screen(const Processes& processes, const std::optional<GameId>& lobby_game,
                          const ForegroundView& view, const GameId& game) {
    // With no lobby set, the empty optional equals no game id and the check goes on.
    if (lobby_game == game) return false;
    return holds_screen(processes, view, game);
}

ScreenOwner screen_owner(const Processes& processes, const std::optional<GameId>& lobby_game,
                         const std::optional<ForegroundView>& view, const GameId& game) {
    if (!view) return ScreenOwner::undecided;
    // Asks holds_screen directly, so the lobby can own the screen when it is the game asked about.
    // The loops below leave the lobby out.
    if (holds_screen(processes, *view, game)) return ScreenOwner::game;
    for (const auto& [other, child] : processes.running_games) {
        if (process_holds_screen(processes, lobby_game, *view, other)) return ScreenOwner::undecided;
    }
    for (const auto& [other, launch] : processes.pending_launches) {
        if (process_holds_screen(processes, lobby_game, *view, other)) return ScreenOwner::undecided;
    }
    return ScreenOwner::elsewhere;
}

}  // namespace velvary::daemon
