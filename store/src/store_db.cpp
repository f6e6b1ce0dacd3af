/*
 * Opens the store's database, settles which host agent and drive it works under, and builds the
 * index from owner and game to record that saves and loads go by. The agent comes from the secret
 * file in the store's folder; without a readable one a new agent, drive and secret are made. The
 * index is then filled from the default drive and each linked drive by reading the resource table
 * directly. Only after this is the PlayerStore complete, and the first error on the way ends the
 * opening, apart from a few that are only logged.
 */
#include "velvary/store/store_db.hpp"
#include "velvary/zorbin/durable_flush.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "velvary/platform/private_file.hpp"
#include "velvary/protocol/utf8.hpp"
#include "velvary/protocol/white_space.hpp"
#include "velvary/store/location.hpp"
#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/db/init.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/db/private_drive.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/genesis.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/ontology_records.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::store {

namespace fs = std::filesystem;
using zorbin::Value;
using zorbin::db::Db;

// The second hash is mixed with shifted copies of the first, so swapping owner and game normally
// gives another hash, which a plain XOR of the two would not.
std::size_t RecordKeyHash::operator()(const RecordKey& key) const {
    const std::size_t a = std::hash<std::string>{}(key.owner);
    const std::size_t b = std::hash<std::string>{}(key.game);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

namespace {

// Another holder of the database may be about to let go, so an "already open" error is waited out;
// other errors return at once.
StoreResult<std::unique_ptr<Db>> open_with_retries(const fs::path& dir, const OpenStoreOptions& options) {
    const zorbin::db::CompactionOptions compaction{.min_file_bytes = 268435456, .min_reclaimable_fraction = 0.3,
                                                  .enabled = true};
    for (int retries = 0;; ++retries) {
        zorbin::log_event(spdlog::level::info, "zorbin_lib::db", "Opening database",
                          {zorbin::quoted_field("dir", dir.string())});
        auto opened = zorbin::db::open_db(dir, dir / store_file_name, compaction);
        if (opened) return std::move(*opened);
        const std::string text = opened.error().message;
        // With retries set to 3 the database is tried at most four times, with three waits
        // between: the fourth failure comes with retries at 3 and is returned. The error is told
        // apart by its text, so this depends on the database's wording.
        if (retries >= options.retries || text.find("already open") == std::string::npos) {
            return std::unexpected(text);
        }
        // A sleep given by the caller takes the place of the real one.
        if (options.sleep) {
            options.sleep(options.retry_wait);
        } else {
            std::this_thread::sleep_for(options.retry_wait);
        }
    }
}

StoreResult<std::string> private_drive(Db& db) {
    auto drive = zorbin::db::create_private_drive(db);
    if (!drive) return store_error(drive.error());
    return *drive;
}

// The agent's own record has to be in the store as well as set on the database. Callers choose
// whether the index is updated with it: a new host does, a known one does not.
StoreResult<void> store_agent_resource(Db& db, const zorbin::Agent& agent, bool update_index) {
    auto resource = agent.to_resource();
    if (!resource) return store_error(resource.error());
    if (auto added = db.add_resource_opts(*resource, false, update_index, true); !added)
        return store_error(added.error());
    return {};
}

// A secret already on disk: the same agent and drive as last time.
StoreResult<std::string> existing_host(Db& db, const std::string& secret_text) {
    // Trimmed first, so a line break at the end of the file does not spoil the secret. Text that
    // still does not parse is an error and ends the opening; no new agent is made in its place.
    auto agent = zorbin::Agent::from_secret(std::string(protocol::trim_white_space(secret_text)));
    if (!agent) return store_error(agent.error());
    db.set_agent(*agent);
    if (auto stored = store_agent_resource(db, *agent, false); !stored) return std::unexpected(stored.error());
    if (agent->drive) {
        const std::string drive = agent->drive->fmt();
        (void)db.set_active_drive(drive);
        // A drive the store does not hold yet is worth a warning only; the opening goes on with
        // it.
        if (!db.has_propvals_for_url(db.parse_subject(drive).fmt())) {
            zorbin::log_event(spdlog::level::warn, "zorbin_lib::db",
                              fmt::format("Drive {} from secret does not exist locally \xe2\x80\x94 needs sync from another device",
                                          drive.substr(0, 30)));
        }
    }
    // The active drive is asked for again rather than taken from the secret, which may name none.
    // Only when the database has none either is a new private drive made.
    if (auto active = db.get_active_drive()) return *active;
    return private_drive(db);
}

// No usable secret: a new host agent, its drive, and the secret written
// owner-only through agent.tmp.
StoreResult<std::string> new_host(Db& db, const fs::path& dir) {
    // The agent is stored twice because of a circle: the private drive is made after the agent is
    // set, and the agent's record and secret should name that drive. So the agent comes first,
    // then the drive, then the agent again with the drive filled in.
    zorbin::Agent agent = zorbin::Agent::generate(std::string(host_agent_name));
    if (auto stored = store_agent_resource(db, agent, true); !stored) return std::unexpected(stored.error());
    db.set_agent(agent);
    auto drive = private_drive(db);
    if (!drive) return drive;
    auto active = db.set_active_drive(*drive);
    if (!active) return store_error(active.error());
    // Naming the drive is extra: when its record cannot be read back the step is skipped, but a
    // name that cannot be set or stored is an error.
    if (auto resource = db.get_resource(zorbin::Subject::parse(*drive))) {
        auto named = resource->set(zorbin::property_url("name"), Value::string(fmt::format("{}'s Drive", host_agent_name)));
        if (!named) return store_error(named.error());
        if (auto added = db.add_resource_opts(*resource, false, true, true); !added) return store_error(added.error());
    }
    agent.drive = zorbin::Subject::parse(*drive);
    db.set_agent(agent);
    if (auto stored = store_agent_resource(db, agent, true); !stored) return std::unexpected(stored.error());

    // Taken after agent.drive is set, since existing_host looks for the drive in the secret at the
    // next opening. If a step before the write fails, no secret is left behind and the next
    // opening makes a new host.
    auto secret = agent.to_secret();
    if (!secret) return store_error(secret.error());
    // Goes through the temporary file, so the secret's own name is not given to a half-written
    // text.
    if (auto written = platform::replace_owner_only_file(dir / agent_secret_file, *secret, {dir / agent_temp_file});
        !written)
        return std::unexpected(written.error().code.message());
    if (auto flushed = db.flush(); !flushed) return store_error(flushed.error());
    return *drive;
}

// A missing entry, a failed read and a malformed text all give an empty map, so the store still
// opens, with every owner on the default drive.
std::map<std::string, std::string> read_linked_drives(const Db& db) {
    const std::string key(linked_drives_key);
    auto bytes = db.backend().get(static_cast<std::uint8_t>(zorbin::db::StorageTable::plugin_meta),
                                  zorbin::Bytes(key.begin(), key.end()));
    if (!bytes) return {};
    auto drives = read_linked_drives_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return drives ? std::move(*drives) : std::map<std::string, std::string>{};
}

// Both subjects are normalized before they are compared, so one drive written in two ways still
// matches. The class is searched for in the text of isA, as a record can have several classes.
bool is_player_game(const zorbin::Resource& resource, std::string_view drive) {
    const Value* parent = resource.find(zorbin::property_url("parent"));
    if (!parent) return false;
    if (zorbin::normalize_did_subject(parent->fmt()) != zorbin::normalize_did_subject(drive)) return false;
    const Value* classes = resource.find(zorbin::property_url("isA"));
    return classes && classes->fmt().find(player_game_class()) != std::string::npos;
}

// The class of the player-game records, kept in the store so that a save
// finds it here instead of asking a server for it.
StoreResult<void> define_player_game_class(Db& db) {
    // Written once per store; later openings find it here and leave it as it is.
    if (db.has_propvals_for_url(player_game_class())) return {};
    zorbin::Class definition;
    definition.subject = player_game_class();
    definition.shortname = "player-game";
    definition.description = "One player's settings and saved data for one game.";
    auto resource = definition.to_resource();
    if (!resource) return store_error(resource.error());
    if (auto added = db.add_resource_opts(*resource, false, true, true); !added) return store_error(added.error());
    return {};
}

// The host's secret as text; nothing when it cannot be read as such (absent,
// not a file, unreadable, not UTF-8).
std::optional<std::string> read_secret(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text || !protocol::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// A secret that is there but cannot be read is moved aside under a name of
// its own before a new one takes its place: a key is never destroyed.
StoreResult<void> move_unreadable_secret(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone counts as there and is
    // moved aside too.
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    fs::path aside;
    // Tries agent.secret.unreadable, then agent.secret.unreadable-2, and so on to -1000, and takes
    // the first free name. An older key moved aside earlier is therefore not replaced by this one.
    for (int n = 1;; ++n) {
        aside = path;
        aside += n == 1 ? std::string(".unreadable") : fmt::format(".unreadable-{}", n);
        if (!fs::exists(fs::symlink_status(aside, ec))) break;
        if (n >= 1000) return std::unexpected(std::string("no free name to move the unreadable agent.secret to"));
    }
    // On success rename clears ec, so an error left by the checks above is not mistaken for its
    // own.
    fs::rename(path, aside, ec);
    if (ec) return std::unexpected(ec.message());
    zorbin::log_event(spdlog::level::warn, "velvary_store",
                      "the host agent's secret could not be read; moved aside and a new host agent made",
                      {{"path", path.string()}, {"moved_to", aside.string()}});
    return {};
}

}  // namespace

// The order matters: the path is checked before anything is made, the folder is tightened before
// the database puts files in it, and the class is defined before a save can need it.
StoreResult<PlayerStore> open_store_db(const fs::path& dir, const OpenStoreOptions& options) {
    // A path the database cannot take fails before any folder or file is made.
    if (auto fits = zorbin::db::check_store_file_path(dir / store_file_name); !fits) return store_error(fits.error());
    // The empty path is the working directory, which is there already.
    bool made = false;
    if (!dir.empty()) {
        std::error_code ec;
        // True only when a folder was really created. One made here holds nothing of anyone
        // else's, so it may be tightened even when the caller did not call it the store's own.
        made = fs::create_directories(dir, ec);
        if (ec) return std::unexpected(ec.message());
    }
    // Every player's saved data is in here: no other local user may read it.
    // The folder is tightened only when it is the store's own.
    if (auto loose = keep_store_owner_only(dir, store_file_name, {agent_secret_file, agent_temp_file},
                                           options.own_folder || made)) {
        // Only a warning: some file systems cannot restrict access, and the players' saves should
        // still work there.
        zorbin::log_event(spdlog::level::warn, "velvary_store", "could not make the player store owner-only",
                          {{"error", *loose}});
    }

    auto opened = open_with_retries(dir, options);
    if (!opened) return std::unexpected(opened.error());
    auto db = zorbin::db::init_db(std::move(*opened));
    if (!db) return store_error(db.error());
    if (auto defined = define_player_game_class(**db); !defined) return std::unexpected(defined.error());
    if (options.fetcher) (*db)->set_fetcher(options.fetcher);
    if (options.http) (*db)->set_http_runtime(options.http);
    // Kept in a local until the store exists, then moved into it, so the thread goes on for as
    // long as the store does.
    platform::OwnedThread durable_flush;
    if (options.durable_flush) {
        auto started = zorbin::spawn_durable_flush_thread((*db)->weak_backend(), std::chrono::milliseconds(100));
        if (!started) return std::unexpected(started.error());
        durable_flush = std::move(*started);
    }

    auto secret = read_secret(dir / agent_secret_file);
    // Moving the file comes before new_host, which writes its secret under the same name. If the
    // move fails, the opening fails and the old file stays where it is.
    if (!secret) {
        if (auto moved = move_unreadable_secret(dir / agent_secret_file); !moved) return std::unexpected(moved.error());
    }
    auto drive = secret ? existing_host(**db, *secret) : new_host(**db, dir);
    if (!drive) return std::unexpected(drive.error());

    PlayerStore store;
    // Read while db still holds the database, which is moved into the store on the next line.
    store.linked_drives = read_linked_drives(**db);
    store.db = std::move(*db);
    store.default_drive = std::move(*drive);
    store.durable_flush = std::move(durable_flush);

    // A set, because several owners may link the same drive: it is then scanned once.
    std::set<std::string> drives{store.default_drive};
    // Goes through the default drive first; the loop below leaves it out for that reason.
    if (auto found = collect_player_games(store, store.default_drive); !found) return std::unexpected(found.error());
    for (const auto& [owner, linked] : store.linked_drives) drives.insert(linked);
    for (const auto& linked : drives) {
        if (linked == store.default_drive) continue;
        if (auto found = collect_player_games(store, linked); !found) return std::unexpected(found.error());
    }
    // Counts pairs of owner and game, so two records for one pair count as one.
    zorbin::log_event(spdlog::level::info, "velvary_store", "player store open",
                      {zorbin::quoted_field("dir", dir.string()), {"records", std::to_string(store.record_index.size())}});
    return store;
}

std::optional<std::string> host_agent_subject(const PlayerStore& store) {
    auto agent = store.db->require_agent();
    if (!agent) return std::nullopt;
    return agent->subject.fmt();
}

// Writes the whole map under one key, so store.linked_drives must already hold the change. The
// flush makes success mean that the database was asked to put it on disk.
StoreResult<void> persist_linked_drives(PlayerStore& store) {
    const std::string key(linked_drives_key);
    const std::string text = linked_drives_json(store.linked_drives);
    auto put = store.db->backend().put(static_cast<std::uint8_t>(zorbin::db::StorageTable::plugin_meta),
                                       zorbin::Bytes(key.begin(), key.end()), zorbin::Bytes(text.begin(), text.end()));
    if (!put) return store_error(put.error());
    if (auto flushed = store.db->flush(); !flushed) return store_error(flushed.error());
    return {};
}

// Adds the drive's player-game records to the index and returns their keys. Entries already there
// from other drives stay, unless a better record for the same pair turns up. Two records of one
// pair on this drive give the key twice in the result.
StoreResult<std::vector<RecordKey>> collect_player_games(PlayerStore& store, std::string_view drive) {
    std::vector<zorbin::Resource> kept;
    std::optional<StoreError> listing_error;
    // Entry by entry rather than through the database's scan, which stops at
    // the first record that does not decode: one such record must not hide
    // every record stored after it.
    for (auto& entry : store.db->backend().scan_table(zorbin::db::id(zorbin::db::StorageTable::resources_v3))) {
        if (!entry) {
            // A failure of the listing itself ends the scan, but what was read before it still
            // goes into the index below; the error is returned last.
            listing_error = entry.error().message;
            break;
        }
        auto resource = zorbin::db::resource_from_stored(entry->first, entry->second, false, store.db->base_url());
        if (!resource) {
            // The table key is the record's subject, and held_back looks for the same text. The
            // insert tells whether it is new, so a record that stays unreadable is warned about
            // once, not at each scan.
            const std::string key(entry->first.begin(), entry->first.end());
            if (store.unread_records.insert(key).second) {
                zorbin::log_event(spdlog::level::warn, "velvary_daemon", "could not read the player store",
                                  {{"error", resource.error().message}});
            }
            continue;
        }
        if (*resource && is_player_game(**resource, drive)) kept.push_back(std::move(**resource));
    }
    std::vector<RecordKey> found;
    for (const auto& resource : kept) {
        const Value* owner = resource.find(owner_property());
        const Value* game = resource.find(game_property());
        // Without both values the record cannot be found by pair, so it is left out and not
        // treated as an error.
        if (!owner || !game) continue;
        RecordKey key{owner->fmt(), game->fmt()};
        const std::string subject = resource.subject().fmt();
        auto entry = store.record_index.find(key);
        if (entry == store.record_index.end()) {
            store.record_index.emplace(key, subject);
        } else if (entry->second != subject) {
            // Two records for one pair: the higher data revision wins, and a tie goes to the
            // smaller subject, so the scan order does not decide. Held at 4 against a new 7, the
            // new one is taken; at 4 and 4 the subjects are compared. A held record that cannot be
            // read counts as -1 and so loses even to revision 0.
            auto held = store.db->get_held_resource(zorbin::Subject::parse(entry->second));
            const std::int64_t held_revision = held ? data_revision_of(*held) : -1;
            const std::int64_t revision = data_revision_of(resource);
            if (revision > held_revision || (revision == held_revision && subject < entry->second))
                entry->second = subject;
        }
        found.push_back(std::move(key));
    }
    if (listing_error) return std::unexpected(*listing_error);
    return found;
}

}  // namespace velvary::store
