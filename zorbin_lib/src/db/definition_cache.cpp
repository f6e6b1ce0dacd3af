/*
 * Caches parsed properties and classes by subject, and wraps a storage backend so that writes drop
 * the entries they touch. A reader takes the generation, reads the store, and hands that number to
 * keep, which refuses the entry if anything was forgotten in between. The wrapper passes each
 * write to the inner backend and tells the caches which keys it touched, both before and after for
 * single writes and op lists. During a batch it also gathers those keys, so that they can be
 * forgotten again once the batch is committed.
 */
#include "velvary/zorbin/db/definition_cache.hpp"

#include "velvary/zorbin/db/tables.hpp"

namespace velvary::zorbin::db {

namespace {

// A definition is built from its property values and its snapshot, so a write to either table
// makes it out of date.
bool holds_definitions(std::uint8_t table_id) {
    return table_id == id(StorageTable::resources_v3) || table_id == id(StorageTable::loro_snapshots);
}

// What a read of a stored resource is built from.
bool holds_resources(std::uint8_t table_id) {
    return holds_definitions(table_id) || table_id == id(StorageTable::did_mapping);
}

// A view into the key's own bytes, good only while the key lives.
std::string_view key_text(const Bytes& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

}  // namespace

std::optional<Property> DefinitionCache::property(std::string_view subject) const {
    std::lock_guard lock(mutex_);
    auto found = properties_.find(subject);
    if (found == properties_.end()) return std::nullopt;
    // Entries pair the stored key with the definition, so second.second is the definition. It is
    // returned as a copy, and no reference outlives the lock.
    return found->second.second;
}

std::optional<Class> DefinitionCache::class_of(std::string_view subject) const {
    std::lock_guard lock(mutex_);
    auto found = classes_.find(subject);
    if (found == classes_.end()) return std::nullopt;
    return found->second.second;
}

// To be read before the store is, or a write that falls before this call but after the read goes
// unnoticed.
std::uint64_t DefinitionCache::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void DefinitionCache::keep(std::string_view subject, std::string key, const Property& property, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    // If the reader saw 7 and a write has since made it 8, the definition may be from before that
    // write and is dropped. The count is shared by all keys, so a write to another definition also
    // causes this, which costs only a later read.
    if (seen != generation_) return;
    // Inserted as a copy first, since the next line moves the key away.
    keys_.insert(key);
    properties_.insert_or_assign(std::string(subject), std::pair{std::move(key), property});
}

void DefinitionCache::keep(std::string_view subject, std::string key, const Class& definition, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    if (seen != generation_) return;
    keys_.insert(key);
    classes_.insert_or_assign(std::string(subject), std::pair{std::move(key), definition});
}

void DefinitionCache::forget(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Raised even when nothing is cached under the key, because a reader may be building that
    // definition right now.
    ++generation_;
    auto found = keys_.find(key);
    if (found == keys_.end()) return;
    keys_.erase(found);
    // The maps are keyed by subject, and more than one subject can lead to the same stored key, so
    // entries are matched by the key they carry.
    std::erase_if(properties_, [&](const auto& entry) { return entry.second.first == key; });
    std::erase_if(classes_, [&](const auto& entry) { return entry.second.first == key; });
}

void DefinitionCache::clear() {
    std::lock_guard lock(mutex_);
    ++generation_;
    keys_.clear();
    properties_.clear();
    classes_.clear();
}

void DefinitionWatchingBackend::touched(std::uint8_t table_id, const Bytes& key) {
    // A DID mapping goes into a resource but not into a definition, so a write to that table
    // leaves cache_ alone and reaches only resources_.
    if (holds_definitions(table_id)) cache_->forget(key_text(key));
    if (resources_ && holds_resources(table_id)) resources_->forget(key_text(key));
    if (!holds_resources(table_id)) return;
    std::lock_guard lock(batch_mutex_);
    if (batching_) batch_keys_.emplace_back(table_id, key);
}

void DefinitionWatchingBackend::forget_all() {
    cache_->clear();
    if (resources_) resources_->clear();
}

void DefinitionWatchingBackend::begin_batch() {
    {
        std::lock_guard lock(batch_mutex_);
        // Raised before the inner batch begins, so that its first write is already gathered.
        batching_ = true;
    }
    inner_->begin_batch();
}

// The cache forgets before the write and after it, so a definition read
// while the write was under way is not kept.
Result<void> DefinitionWatchingBackend::put(std::uint8_t table_id, const Bytes& key, const Bytes& value) {
    touched(table_id, key);
    auto done = inner_->put(table_id, key, value);
    touched(table_id, key);
    return done;
}

Result<void> DefinitionWatchingBackend::remove(std::uint8_t table_id, const Bytes& key) {
    touched(table_id, key);
    auto done = inner_->remove(table_id, key);
    touched(table_id, key);
    return done;
}

Result<void> DefinitionWatchingBackend::clear_table(std::uint8_t table_id) {
    auto done = inner_->clear_table(table_id);
    if (holds_definitions(table_id)) cache_->clear();
    if (resources_ && holds_resources(table_id)) resources_->clear();
    return done;
}

Result<void> DefinitionWatchingBackend::apply(const std::vector<StorageOp>& ops) {
    for (const auto& op : ops) touched(op.table, op.key);
    auto done = inner_->apply(ops);
    for (const auto& op : ops) touched(op.table, op.key);
    return done;
}

Result<void> DefinitionWatchingBackend::apply_taking_values(std::vector<StorageOp>& ops) {
    for (const auto& op : ops) touched(op.table, op.key);
    auto done = inner_->apply_taking_values(ops);
    // Only the values may be taken by the inner call: table and key are read again here and must
    // still be intact.
    for (const auto& op : ops) touched(op.table, op.key);
    return done;
}

Result<void> DefinitionWatchingBackend::commit_batch() {
    // Its writes were forgotten as they were gathered and are forgotten again
    // now that they are in the file: a read between the two found the old
    // values. A failed batch drops them, so what was read from the gathered
    // values goes too.
    std::vector<std::pair<std::uint8_t, Bytes>> keys;
    {
        std::lock_guard lock(batch_mutex_);
        // Lowered before the commit, so the touched() calls below do not gather the same keys
        // again. The lock must also be released by then, since touched() takes it.
        batching_ = false;
        keys.swap(batch_keys_);
    }
    auto done = inner_->commit_batch();
    if (!done) {
        forget_all();
        return done;
    }
    for (const auto& [table_id, key] : keys) touched(table_id, key);
    return done;
}

}  // namespace velvary::zorbin::db
