#include "velvary/zorbin/db/resource_cache.hpp"

namespace velvary::zorbin::db {

std::optional<Resource> ResourceCache::find(std::string_view key, std::string_view requested,
                                            const std::shared_ptr<const LensRegistry>& lenses) const {
    std::shared_ptr<const Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end()) return std::nullopt;
        entry = *found->second;
        if (entry->requested != requested || entry->lenses != lenses) return std::nullopt;
        order_.splice(order_.begin(), order_, found->second);
    }
    // An entry is never changed once kept (the second read puts an upgraded one
    // in its place), so the resource is built outside the lock.
    if (entry->doc) return Resource::from_document(entry->subject, entry->propvals, copy_crdt_doc(*entry->doc));
    if (!entry->snapshot) return Resource::from_propvals(entry->subject, entry->propvals);
    // It was read once, so it reads again; a document that does not is read from the file.
    auto doc = import_crdt_snapshot(*entry->snapshot);
    if (!doc) return std::nullopt;
    auto upgraded = std::make_shared<Entry>(*entry);
    upgraded->doc = copy_crdt_doc(*doc);
    {
        std::lock_guard lock(mutex_);
        // Unless a write or another read replaced it meanwhile.
        auto found = entries_.find(key);
        if (found != entries_.end() && *found->second == entry) *found->second = std::move(upgraded);
    }
    return Resource::from_document(entry->subject, entry->propvals, std::move(*doc));
}

std::uint64_t ResourceCache::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void ResourceCache::keep(std::string key, std::string requested, std::shared_ptr<const LensRegistry> lenses,
                         const Resource& resource, std::optional<Bytes> snapshot, std::uint64_t seen) {
    {
        std::lock_guard lock(mutex_);
        if (seen != generation_) return;
    }
    auto entry = std::make_shared<Entry>(Entry{key, std::move(requested), std::move(lenses), resource.subject(),
                                               resource.propvals(), std::move(snapshot)});
    std::lock_guard lock(mutex_);
    // A write between the check above and now was not seen by the read either.
    if (seen != generation_) return;
    if (auto found = entries_.find(entry->key); found != entries_.end()) {
        order_.erase(found->second);
        entries_.erase(found);
    }
    order_.push_front(std::move(entry));
    entries_.emplace(key, order_.begin());
    while (entries_.size() > capacity_) {
        entries_.erase(order_.back()->key);
        order_.pop_back();
    }
}

void ResourceCache::forget(std::string_view key) {
    std::lock_guard lock(mutex_);
    ++generation_;
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    order_.erase(found->second);
    entries_.erase(found);
}

void ResourceCache::clear() {
    std::lock_guard lock(mutex_);
    ++generation_;
    entries_.clear();
    order_.clear();
}

std::size_t ResourceCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace velvary::zorbin::db
