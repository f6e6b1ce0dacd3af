#include "velvary/store/player_games.hpp"

#include "velvary/zorbin/commit_apply_genesis.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::store {

using zorbin::Value;

namespace {

StoreResult<void> flush(PlayerStore& store) {
    if (auto flushed = store.db->flush(); !flushed) return store_error(flushed.error());
    return {};
}

StoreResult<void> update_record(PropertyValues values, PlayerStore& store, const std::string& subject) {
    // Only the record as the store holds it: one that is gone is not fetched
    // from its server on the task every save waits on; the save fails, and is
    // tried again as any failed save.
    auto record = store.db->get_held_resource(zorbin::Subject::parse(subject));
    if (!record) return store_error(record.error());
    auto agent = store.db->require_agent();
    if (!agent) return store_error(agent.error());
    if (auto loaded = record->ensure_materialized(); !loaded) return store_error(loaded.error());
    if (record->crdt_doc()) {
        // One peer id for all of this opening's changes, so the record's version
        // does not grow with its saves; a copy of the store folder opened
        // elsewhere writes under another.
        if (auto peer = zorbin::set_crdt_peer_id(*record->crdt_doc(), store.db->document_peer()); !peer) {
            return store_error(peer.error());
        }
    }
    for (auto& [property, value] : values) {
        if (auto set = record->set(property, std::move(value)); !set) return store_error(set.error());
    }
    // The commit carries the changes since the stored snapshot, not the record's whole document.
    if (auto prepared = record->prepare_crdt_update(zorbin::crdt_commit_message_now()); !prepared) {
        return store_error(prepared.error());
    }
    const auto& pending = record->commit_builder();
    if (!pending.set.empty() || !pending.remove.empty() || pending.crdt_update || pending.destroy) {
        auto commit = zorbin::sign_at(pending, *agent, *store.db, *record);
        if (!commit) return store_error(commit.error());
        auto saved = record->save(*store.db, *commit);
        if (!saved) return store_error(saved.error());
    } else {
        record->reset_commit_builder();
    }
    return flush(store);
}

StoreResult<void> create_record(PropertyValues values, PlayerStore& store, const std::string& owner,
                                const std::string& game) {
    auto linked = store.linked_drives.find(owner);
    const std::string drive = linked != store.linked_drives.end() ? linked->second : store.default_drive;
    // A genesis certificate holds at most 65535 bytes of drive subject.
    if (drive.size() > 65535) return std::unexpected(std::string("the drive's subject is too long for a new record"));
    auto agent = store.db->require_agent();
    if (!agent) return store_error(agent.error());

    zorbin::CommitBuilder builder(zorbin::Subject::parse("placeholder"));
    builder.set_value(zorbin::property_url("isA"), zorbin::subjects_from_strings({player_game_class()}));
    builder.set_value(zorbin::property_url("name"), Value::string(owner + " / " + game));
    builder.set_value(zorbin::property_url("parent"), Value::zorbin_url(zorbin::Subject::parse(drive)));
    builder.set_value(owner_property(), Value::string(owner));
    builder.set_value(game_property(), Value::string(game));
    for (auto& [property, value] : values) builder.set_value(property, std::move(value));

    // The drive's own record is read only when the store holds it: a linked
    // drive on a server that is slow or gone must not hold this save, and
    // every save queued behind it, for a fetch. Without it the record gets
    // no drive value, as for any parent the store does not hold.
    auto commit = zorbin::create_genesis_commit(std::move(builder), std::nullopt, *agent, *store.db,
                                                zorbin::system_now_millis, zorbin::ParentRead::held_only);
    if (!commit) return store_error(commit.error());
    const std::string subject = commit->subject.fmt();
    zorbin::CommitApplyOptions options;
    options.check_signature = true;
    options.check_schema = false;
    options.check_constraints = false;
    options.check_timestamp = false;
    options.enforce_rights = false;
    options.causality_guard = false;
    options.update_indexes = true;
    auto applied = store.db->save_commit(*commit, options);
    if (!applied) return store_error(applied.error());
    store.record_index.insert_or_assign(RecordKey{owner, game}, subject);
    return flush(store);
}

}  // namespace

StoreResult<void> upsert_player_game(PropertyValues values, PlayerStore& store, const std::string& owner,
                                     const std::string& game) {
    auto entry = store.record_index.find(RecordKey{owner, game});
    if (entry != store.record_index.end()) return update_record(std::move(values), store, entry->second);
    return create_record(std::move(values), store, owner, game);
}

StoreResult<StoredPlayerState> read_player_games(PlayerStore& store) {
    StoredPlayerState state;
    for (const auto& [key, subject] : store.record_index) {
        auto record = store.db->get_held_resource(zorbin::Subject::parse(subject));
        if (!record) {
            // One record that does not read costs its own values, not the others'.
            if (store.unread_records.insert(subject).second) {
                zorbin::log_event(spdlog::level::warn, "velvary_daemon", "could not read the player store",
                                  {{"error", record.error().message},
                                   {"owner", owner_for_log(key.owner)},
                                   {"game", key.game}});
            }
            continue;
        }
        if (const Value* settings = record->find(settings_property())) {
            auto read = read_settings_json(settings->fmt());
            if (!read) {
                zorbin::log_event(spdlog::level::warn, "velvary_store", "unreadable saved settings",
                                  {{"error", read.error().text()}, {"owner", owner_for_log(key.owner)}, {"game", key.game}});
            } else if (!read->empty()) {
                state.settings[key.owner][key.game] = std::move(*read);
            }
        }
        if (const Value* data = record->find(data_property())) {
            auto read = read_data_json(data->fmt());
            if (!read) {
                zorbin::log_event(spdlog::level::warn, "velvary_store", "unreadable saved progress",
                                  {{"error", read.error().text()}, {"owner", owner_for_log(key.owner)}, {"game", key.game}});
            } else {
                state.data[key.owner][key.game] =
                    protocol::SavedPlayerData{json::sort_keys(std::move(*read)), loaded_revision_of(*record)};
            }
        }
    }
    return state;
}

StoreResult<void> load_player_game(PlayerStore& store, const std::set<std::string>& owners) {
    if (owners.empty()) return {};
    auto state = read_player_games(store);
    if (!state) return std::unexpected(state.error());
    std::erase_if(state->settings, [&](const auto& entry) { return !owners.contains(entry.first); });
    std::erase_if(state->data, [&](const auto& entry) { return !owners.contains(entry.first); });
    // A record that reads again now reaches the party, and may be saved over.
    for (const auto& [key, subject] : store.record_index) {
        if (owners.contains(key.owner) && store.unread_records.contains(subject) &&
            store.db->get_held_resource(zorbin::Subject::parse(subject)))
            store.unread_records.erase(subject);
    }
    if (store.update_sender) store.update_sender(std::move(*state));
    return {};
}

}  // namespace velvary::store
