#pragma once
// The "party_state" text of a snapshot, written with the parts that dominate
// its size and that most changes leave alone (each player's record with its
// avatar, the shelf, the room log, the playlist, the match settings) kept as
// text between writes. A kept part is written again only when its value
// differs from the one it was written from. The bytes are those of
// protocol::server_message_to_json.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velvary/protocol/records/party.hpp"

namespace velvary::daemon {

class SnapshotTextCache {
public:
    // {"type":"party_state","party":...} for this snapshot. The text is
    // immutable and may be held as long as a holder likes; its buffer is
    // written again only once nobody but this keeper holds it, so a large
    // party's text goes into memory already in use rather than a fresh
    // mapping that every snapshot would fault in again.
    std::shared_ptr<const std::string> party_state_text(const protocol::PartySnapshot& snapshot);

private:
    // One player's record as last written, and the pass that last used it.
    struct KeptPlayer {
        protocol::Player value;
        std::string text;
        // The avatar's escaped text: a change to another of the player's
        // fields writes the record again but not its avatar.
        std::string avatar_text;
        std::uint64_t pass = 0;
    };
    // One part's value and the text written from it.
    template <class T>
    struct KeptPart {
        T value{};
        std::string text;
        bool written = false;
        const std::string& text_of(const T& now);
    };
    void write_players(std::string& out, const std::vector<protocol::Player>& players);
    std::shared_ptr<std::string> free_buffer();

    std::map<protocol::PlayerId, KeptPlayer> players_;
    std::uint64_t pass_ = 0;
    KeptPart<std::vector<protocol::GameMeta>> library_;
    KeptPart<protocol::PlaylistSnapshot> playlist_;
    KeptPart<std::vector<protocol::GameSettings>> settings_;
    KeptPart<std::vector<protocol::ActivityEntry>> activity_;
    // Texts handed out; the ones only this keeper still holds are reused.
    std::vector<std::shared_ptr<std::string>> buffers_;
    std::size_t last_size_ = 0;
};

// One keeper per audience: overlays get the full snapshot, lobbies their view.
struct SnapshotTexts {
    SnapshotTextCache full;
    SnapshotTextCache lobby;
};

}  // namespace velvary::daemon
