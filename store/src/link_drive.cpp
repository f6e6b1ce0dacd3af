/*
 * Links an owner to a drive and moves the owner's games onto it. The link is persisted first, then
 * the index is rebuilt from the drive, and each earlier record is merged into the drive's record
 * of the same game. The higher data revision decides whose data is kept, while settings are joined
 * key by key. An old record is destroyed only after its merge was written, so a failed write
 * leaves it in place.
 */
#include "velvary/store/link_drive.hpp"

#include <vector>

#include <fmt/format.h>

#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::store {

using zorbin::Value;

namespace {

// The settings object of a record; anything else counts as empty.
json::Object settings_object(const zorbin::Resource& record) {
    const Value* value = record.find(settings_property());
    if (!value) return {};
    auto parsed = json::parse(value->fmt());
    if (!parsed || !parsed->is_object()) return {};
    return std::move(parsed->as_object());
}

}  // namespace

StoreResult<void> destroy_record(PlayerStore& store, const std::string& subject) {
    auto failed = [&](const std::string& why) {
        return std::unexpected(fmt::format("Failed to destroy {} : {}", subject, why));
    };
    auto record = store.db->get_held_resource(zorbin::Subject::parse(subject));
    if (!record) return failed(record.error().message);
    // Only marks the pending commit; the save below carries the destroy out.
    record->commit_builder().destroy = true;
    auto agent = store.db->require_agent();
    if (!agent) return failed(agent.error().message);
    // A record on another server has its destroy posted there first.
    auto saved = record->save_with_agent(*agent, *store.db);
    if (!saved) return failed(saved.error().message);
    return {};
}

StoreResult<void> link_player_drive(PlayerStore& store, const std::string& owner, const std::string& drive) {
    // Linked to the store's own drive, the merge below would destroy the very
    // records it had just written.
    if (zorbin::normalize_did_subject(drive) == zorbin::normalize_did_subject(store.default_drive))
        return std::unexpected(std::string(own_drive_refusal));

    // Copied out before the index entries are erased, since the merge needs the old subjects
    // afterwards.
    std::vector<std::pair<std::string, std::string>> earlier;
    for (const auto& [key, subject] : store.record_index)
        if (key.owner == owner) earlier.emplace_back(key.game, subject);

    store.linked_drives.insert_or_assign(owner, drive);
    if (auto persisted = persist_linked_drives(store); !persisted) return persisted;
    // A stale entry left here would be found by the lookup in the merge and taken for the drive's
    // own record.
    for (const auto& [game, subject] : earlier) store.record_index.erase(RecordKey{owner, game});
    (void)collect_player_games(store, drive);

    for (const auto& [game, old_subject] : earlier) {
        // A record that could not be read is left where it is, unmerged.
        if (store.unread_records.contains(old_subject)) continue;
        auto old_record = store.db->get_held_resource(zorbin::Subject::parse(old_subject));
        if (!old_record) return store_error(old_record.error());
        std::optional<zorbin::Resource> drive_record;
        if (auto entry = store.record_index.find(RecordKey{owner, game}); entry != store.record_index.end()) {
            auto loaded = store.db->get_held_resource(zorbin::Subject::parse(entry->second));
            if (!loaded) return store_error(loaded.error());
            drive_record = std::move(*loaded);
        }
        // The drive may list the very record the index already had. There is then nothing to
        // merge, and destroying it would lose the only copy.
        const bool same_record = drive_record && drive_record->subject().fmt() == old_record->subject().fmt();
        if (!same_record) {
            PropertyValues changes;
            // Without a drive record, -1 lets an old record at revision 0 still win. With 5 on the
            // drive and 7 here the old data and its revision are copied; with 7 on both the
            // drive's stay.
            const std::int64_t drive_revision = drive_record ? data_revision_of(*drive_record) : -1;
            if (drive_revision < data_revision_of(*old_record)) {
                if (const Value* data = old_record->find(data_property())) changes.emplace_back(data_property(), *data);
                if (const Value* revision = old_record->find(data_revision_property()))
                    changes.emplace_back(data_revision_property(), *revision);
            }
            if (old_record->find(settings_property())) {
                json::Object merged = settings_object(*old_record);
                if (drive_record) {
                    // Appended after the old members so the drive's win: old volume 3 and lang en,
                    // joined with drive volume 5, give lang en and volume 5.
                    for (auto& member : settings_object(*drive_record)) merged.push_back(std::move(member));
                }
                std::string text;
                // sort_keys lets the later of repeated keys win: the drive's.
                json::write_sorted_keys(text, json::Value(std::move(merged)));
                changes.emplace_back(settings_property(), Value::string(std::move(text)));
            }
            // Empty when the drive's data is at least as new and the old record has no settings;
            // the write is then skipped.
            if (!changes.empty()) {
                if (auto written = upsert_player_game(std::move(changes), store, owner, game); !written) return written;
            }
        }
        // Only a record directly under the store's own drive is destroyed; one that sits elsewhere
        // is merged but left.
        if (!same_record && has_parent(*old_record, store.default_drive)) {
            if (auto destroyed = destroy_record(store, old_subject); !destroyed) return destroyed;
        }
    }
    if (auto flushed = store.db->flush(); !flushed) return store_error(flushed.error());
    return {};
}

}  // namespace velvary::store
