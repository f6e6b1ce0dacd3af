#pragma once
// The player store's database: opened once per daemon start in the store
// directory, acting as the host agent whose secret lies beside it
// (agent.secret, owner-only), with the store's own drive, the linked drives
// and the index of player-game records.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velvary/platform/owned_thread.hpp"
#include "velvary/store/records.hpp"
#include "velvary/zorbin/db/db.hpp"

namespace velvary::store {

struct RecordKey {
    std::string owner;
    std::string game;
    friend bool operator==(const RecordKey&, const RecordKey&) = default;
};
struct RecordKeyHash {
    std::size_t operator()(const RecordKey& key) const;
};
// (owner, game) to the subject of the record that stands for the pair.
using RecordIndex = std::unordered_map<RecordKey, std::string, RecordKeyHash>;

// The hub's address and the players' drives, as the last SetDrives carried them.
struct HubSettings {
    std::string url;
    std::map<std::string, std::string> drives;
};

// The store state; after opening, only the store task touches it.
struct PlayerStore {
    std::unique_ptr<zorbin::db::Db> db;
    // The store's own drive: parent of every record made while its player had no linked drive.
    std::string default_drive;
    RecordIndex record_index;
    // Owner to drive subject; kept under the meta key "velvary:linked-drives".
    std::map<std::string, std::string> linked_drives;
    std::optional<HubSettings> hub;
    // Owners whose records changed since their drive was last synced.
    std::set<std::string> pending_owners;
    // Records that could not be read, so the party has not got what they
    // hold: they are left as they are, and a save of their pair is not
    // written over them.
    std::set<std::string> unread_records;
    // Where saved settings and data of returning players go.
    std::function<void(StoredPlayerState)> update_sender;
    // Makes the writes durable every 100 ms; last, so it stops before the
    // database closes.
    platform::OwnedThread durable_flush;
};

inline constexpr std::string_view host_agent_name = "Velvary host";
inline constexpr std::string_view agent_secret_file = "agent.secret";
inline constexpr std::string_view agent_temp_file = "agent.tmp";
inline constexpr std::string_view store_file_name = "zorbin.db";

struct OpenStoreOptions {
    int retries = 50;
    std::chrono::milliseconds retry_wait{100};
    // Waits between attempts; tests count them instead.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Off in tests that want no background thread.
    bool durable_flush = true;
    // The folder is the store's own (the default one under the data folder)
    // and is kept 0700 at every opening; any other folder is made 0700 only
    // when the opening creates it, and keeps its mode otherwise.
    bool own_folder = false;
    // How the database reads resources of other linked-data servers that it
    // does not hold; none: it fetches nothing.
    std::shared_ptr<zorbin::db::RemoteFetcher> fetcher;
    // The program's HTTP client for the commits the store posts to other
    // servers (a destroyed record's); none: the fetcher's, else none is posted.
    std::shared_ptr<net::HttpRuntime> http;
};

// Opens or creates the store in dir (the empty path: the working directory).
// Errors carry the failure's text.
StoreResult<PlayerStore> open_store_db(const std::filesystem::path& dir, const OpenStoreOptions& options = {});

// The subject of the database's agent; nothing without one.
std::optional<std::string> host_agent_subject(const PlayerStore& store);

// Writes the linked drives under their meta key and flushes.
StoreResult<void> persist_linked_drives(PlayerStore& store);

// Enters every player-game record of the drive into the index: for each
// pair the record with the highest data revision, then the smallest subject.
// Gives the pairs found, in the order found (repeats kept). A stored record
// that does not decode is passed over (logged once); a failing listing ends it
// with its error, and what was found stays.
StoreResult<std::vector<RecordKey>> collect_player_games(PlayerStore& store, std::string_view drive);

}  // namespace velvary::store
