#pragma once
// When a game may be told its save is stored. `player_data` with a revision
// tells the game that revision is kept, so while the store has not committed
// a save of that (owner, game), every `player_data` that shows it is queued
// held on the game's connection, and what follows queues behind it: the game
// reads everything in the order it was sent, only later. The store's answer
// releases it; for a save the store could not write, the save's own answer
// becomes the error, followed at once by what the party holds for the pair,
// and any other `player_data` that showed it goes as it is: the party keeps
// the data for the evening whatever the store did, and a game that saves
// with the revision it was last shown is not refused for one it never saw.
// Without a store (or for guests, who are never stored) nothing is held.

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
        // The empty slot queued right behind such an answer: when the save
        // was not stored, the party's data for the pair goes in it.
        bool after_answer = false;
        protocol::PlayerId player;
    };
    std::map<std::uint64_t, Held> held;
    std::uint64_t next_hold = 1;
    // The save the store refused at once (its queue full or closed), by
    // revision: its answer, which follows in the same step, is the error.
    std::map<Key, std::uint64_t> refused;
};

// A save of this revision went to the store.
void save_sent(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision);

// The store refused a save of this revision at once.
void save_refused(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision);

// Whether the answer to the save of this revision is to be the error: the
// store refused exactly that save. The refusal is used up, and no other
// revision (a later save's) ever takes it.
bool take_refused(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision);

// Whether a `player_data` of this revision shows a save the store has not
// committed yet.
bool shows_unsettled_save(const SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision);

// Holds a text, returning its id; the caller queues it with that id.
std::uint64_t hold_text(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision, ConnectionOutbox outbox,
                        bool answers_save = false);
// Holds the slot behind the answer to `player`'s save of this revision,
// returning its id; the caller queues an empty text with that id right
// after the answer.
std::uint64_t hold_after_answer(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision,
                                ConnectionOutbox outbox, const protocol::PlayerId& player);

struct Released {
    std::uint64_t hold = 0;
    ConnectionOutbox outbox;
    bool stored = false;
    std::uint64_t revision = 0;
    bool answers_save = false;
    bool after_answer = false;
    protocol::PlayerId player;
};

// The store answered for every save of the pair up to `revision`: the held
// texts that showed one of them, in the order held.
std::vector<Released> settle_saves(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision, bool stored);

}  // namespace velvary::daemon
