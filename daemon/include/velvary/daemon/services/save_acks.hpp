#pragma once
// When a game may be told its save is stored. `player_data` with a revision
// tells the game that revision is kept, so while the store has not committed
// a save of that (owner, game), every `player_data` that shows it is queued
// held on the game's connection, and what follows queues behind it: the game
// reads everything in the order it was sent, only later. The store's answer
// releases it, or, for a save the store could not write, puts an error in
// place of the save's own answer, and the pair's last stored data in place of
// any other `player_data` that showed it. Without a store (or for guests, who
// are never stored) nothing is held.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velvary/daemon/connections/transport.hpp"
#include "velvary/protocol/records/saved.hpp"

namespace velvary::daemon {

// Told to a game in place of the `player_data` of a save that was not stored.
inline constexpr std::string_view save_not_stored = "player data could not be stored";

struct SaveAcks {
    using Key = std::pair<std::string, std::string>;  // owner, game
    // Revisions handed to the store and not yet answered.
    std::map<Key, std::set<std::uint64_t>> unsettled;
    struct Held {
        Key key;
        std::uint64_t revision = 0;
        ConnectionOutbox outbox;
        // The answer to the game's own save, not a copy in a burst.
        bool answers_save = false;
        protocol::PlayerId player;
    };
    std::map<std::uint64_t, Held> held;
    std::uint64_t next_hold = 1;
    // Saves the store refused at once (its queue full or closed), by revision.
    std::map<Key, std::uint64_t> refused;
    // What the store last said it holds for each pair: read at opening, each
    // save it committed, each update it sent. A save that is not stored puts
    // the party back on this.
    std::map<Key, protocol::SavedPlayerData> stored;
};

// A save of this revision went to the store.
void save_sent(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision);

// The store refused a save of this revision at once.
void save_refused(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision);

// Whether a `player_data` of this revision is the answer to a refused save,
// which the game is to get the error for instead; the refusal is used up.
bool take_refused(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision);

// Whether a `player_data` of this revision shows a save the store has not
// committed yet.
bool shows_unsettled_save(const SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision);

// Holds a text, returning its id; the caller queues it with that id.
std::uint64_t hold_text(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision, ConnectionOutbox outbox,
                        bool answers_save = false, protocol::PlayerId player = {});

// The store holds this for the pair (the higher revision is kept).
void note_stored(SaveAcks& acks, const SaveAcks::Key& key, protocol::SavedPlayerData data);
// What the store last said it holds for the pair.
std::optional<protocol::SavedPlayerData> last_stored(const SaveAcks& acks, const SaveAcks::Key& key);

struct Released {
    std::uint64_t hold = 0;
    ConnectionOutbox outbox;
    bool stored = false;
    std::uint64_t revision = 0;
    bool answers_save = false;
    protocol::PlayerId player;
};

// The store answered for every save of the pair up to `revision`: the held
// texts that showed one of them, in the order held.
std::vector<Released> settle_saves(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision, bool stored);

}  // namespace velvary::daemon
