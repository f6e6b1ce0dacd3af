/*
 * Finds the player a join request produced by looking for one newcomer who fits it, either in a
 * single party snapshot or in daemon messages as they arrive.
 */
#include "velvary/local_web/server/own_join.hpp"

#include <algorithm>

namespace velvary::local_web {

std::optional<protocol::PlayerId> own_joined_player(const protocol::PartySnapshot& party,
                                                    const std::vector<protocol::PlayerId>& known, const JoinAsked& asked) {
    std::optional<protocol::PlayerId> found;
    for (const auto& player : party.players) {
        if (player.name != asked.name || std::find(known.begin(), known.end(), player.id) != known.end()) continue;
        if (asked.avatar && (!player.avatar || player.avatar->view() != *asked.avatar)) continue;
        // A second fit makes the answer ambiguous, so none is given: two new players named Sam
        // yield nullopt unless the requested avatar tells them apart.
        if (found) return std::nullopt;
        found = player.id;
    }
    return found;
}

boost::asio::awaitable<std::expected<protocol::PlayerId, LinkFailure>> await_own_joined_player(
    DaemonLink& link, std::vector<protocol::PlayerId> known, JoinAsked asked, std::chrono::steady_clock::duration wait) {
    std::optional<protocol::PlayerId> found;
    auto done = co_await await_daemon_message(
        link,
        [&](const protocol::ServerMessage& message) {
            auto* state = std::get_if<protocol::server::PartyState>(&message);
            if (!state) return false;
            // Overwritten by each party state, so an ambiguous snapshot keeps the wait going.
            found = own_joined_player(state->party, known, asked);
            return found.has_value();
        },
        wait);
    if (!done) co_return std::unexpected(done.error());
    co_return *found;
}

}  // namespace velvary::local_web
