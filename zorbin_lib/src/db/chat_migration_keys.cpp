/*
 * Answers whether chat logs still need migrating and records when that is done, for two kinds of
 * message that share the same two helpers. A finder looks for a done marker first and scans the
 * class index only when there is none. The matching finish call stores that marker, so later
 * finder calls end after one read.
 */
#include "velvary/zorbin/db/chat_migration_keys.hpp"

#include "velvary/zorbin/ai_message_parts.hpp"

#include <string>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin::db {

namespace {

Result<bool> has_work(Db& db, std::string_view marker, const std::string& class_subject) {
    auto stored = db.backend().read(id(StorageTable::plugin_meta), to_bytes(marker));
    if (!stored) return std::unexpected(stored.error());
    if (stored->has_value()) return false;
    // Only the first readable entry matters.
    for (auto& entry : scan_prop_val_sub_index(db, property_url("isA"), Value::zorbin_url(Subject::parse(class_subject)))) {
        if (entry) return true;
    }
    return false;
}

Result<void> finish(Db& db, bool completed, std::string_view marker, std::string_view state) {
    // An unfinished run counts as success and writes nothing, so the marker stays unset and the
    // stored state is kept.
    if (!completed) return {};
    auto& backend = db.backend();
    // The marker goes in before the state is removed, so a failure between the two leaves the
    // migration marked done instead of losing both.
    if (auto put = backend.put(id(StorageTable::plugin_meta), to_bytes(marker), to_bytes("1")); !put) return put;
    if (auto removed = backend.remove(id(StorageTable::plugin_meta), to_bytes(state)); !removed) return removed;
    return db.flush();
}

}  // namespace

Result<bool> find_chat_messages_to_migrate(Db& db) {
    return has_work(db, meta_key::chat_log_migration, class_url("Message"));
}

Result<bool> find_ai_messages_to_migrate(Db& db) {
    return has_work(db, meta_key::ai_chat_log_migration, ai_class_url("ai-message"));
}

Result<void> finish_chat_log_migration(Db& db, bool completed) {
    return finish(db, completed, meta_key::chat_log_migration, meta_key::chat_log_migration_state);
}

Result<void> finish_ai_chat_log_migration(Db& db, bool completed) {
    return finish(db, completed, meta_key::ai_chat_log_migration, meta_key::ai_chat_log_migration_state);
}

}  // namespace velvary::zorbin::db
