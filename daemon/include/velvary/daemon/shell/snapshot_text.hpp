#pragma once
// The "party_state" text of a snapshot, written with the parts that dominate
// its size and seldom change (each player's avatar, the shelf) kept as text
// between writes. The bytes are those of protocol::server_message_to_json.

#include <string>
#include <map>
#include <vector>

#include "velvary/protocol/records/party.hpp"

namespace velvary::daemon {

class SnapshotTextCache {
public:
    // {"type":"party_state","party":...} for this snapshot.
    std::string party_state_text(const protocol::PartySnapshot& snapshot);

private:
    struct Kept {
        std::string raw;
        std::string text;
    };
    const std::string& avatar_text(const protocol::PlayerId& player, const std::string& avatar);
    const std::string& library_text(const std::vector<protocol::GameMeta>& library);
    void write_players(std::string& out, const std::vector<protocol::Player>& players);

    std::map<protocol::PlayerId, Kept> avatars_;
    std::vector<protocol::GameMeta> library_;
    std::string library_text_;
    bool library_written_ = false;
    std::size_t last_size_ = 0;
};

// One keeper per audience: overlays get the full snapshot, lobbies their view.
struct SnapshotTexts {
    SnapshotTextCache full;
    SnapshotTextCache lobby;
};

}  // namespace velvary::daemon
