#pragma once
// The "party_state" text of a snapshot, written with the parts that dominate
// its size and that most changes leave alone (each player's avatar, the shelf,
// the room log, the playlist, the match settings) kept as text between
// writes. A kept part is written again only when its value differs from the
// one it was written from. The bytes are those of
// protocol::server_message_to_json.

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
    // One part's value and the text written from it.
    template <class T>
    struct KeptPart {
        T value{};
        std::string text;
        bool written = false;
        const std::string& text_of(const T& now);
    };
    const std::string& avatar_text(const protocol::PlayerId& player, const std::string& avatar);
    void write_players(std::string& out, const std::vector<protocol::Player>& players);

    std::map<protocol::PlayerId, Kept> avatars_;
    KeptPart<std::vector<protocol::GameMeta>> library_;
    KeptPart<protocol::PlaylistSnapshot> playlist_;
    KeptPart<std::vector<protocol::GameSettings>> settings_;
    KeptPart<std::vector<protocol::ActivityEntry>> activity_;
    std::size_t last_size_ = 0;
};

// One keeper per audience: overlays get the full snapshot, lobbies their view.
struct SnapshotTexts {
    SnapshotTextCache full;
    SnapshotTextCache lobby;
};

}  // namespace velvary::daemon
