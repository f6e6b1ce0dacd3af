#pragma once
// Property and class definitions kept between reads. Every commit reads the
// definitions of the properties and classes it names; they change rarely, so
// the database keeps what it read and forgets an entry when a write touches
// its stored record (or its snapshot), and everything when a table is cleared.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velvary/zorbin/db/forwarding_backend.hpp"
#include "velvary/zorbin/db/resource_cache.hpp"
#include "velvary/zorbin/ontology_records.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

class DefinitionCache {
public:
    std::optional<Property> property(std::string_view subject) const;
    std::optional<Class> class_of(std::string_view subject) const;
    // Counts the writes of watched records; a definition read across one is not kept.
    std::uint64_t generation() const;
    // key: the storage key of the record the definition was read from;
    // seen: the generation before it was read.
    void keep(std::string_view subject, std::string key, const Property& property, std::uint64_t seen);
    void keep(std::string_view subject, std::string key, const Class& definition, std::uint64_t seen);
    // A write of the record stored under key.
    void forget(std::string_view key);
    void clear();

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <typename T>
    using Map = std::unordered_map<std::string, std::pair<std::string, T>, Hash, std::equal_to<>>;

    mutable std::mutex mutex_;
    Map<Property> properties_;
    Map<Class> classes_;
    std::unordered_set<std::string, Hash, std::equal_to<>> keys_;
    std::uint64_t generation_ = 0;
};

// Hands every operation to the inner backend; writes of stored records and
// snapshots make the cache forget what it kept of them, and writes of records,
// snapshots and DID mappings make the resource cache (when given) forget them.
class DefinitionWatchingBackend final : public ForwardingBackend {
public:
    DefinitionWatchingBackend(std::shared_ptr<StorageBackend> inner, std::shared_ptr<DefinitionCache> cache,
                              std::shared_ptr<ResourceCache> resources = nullptr)
        : ForwardingBackend(std::move(inner)), cache_(std::move(cache)), resources_(std::move(resources)) {}

    Result<void> put(std::uint8_t table_id, const Bytes& key, const Bytes& value) override;
    Result<void> remove(std::uint8_t table_id, const Bytes& key) override;
    Result<void> clear_table(std::uint8_t table_id) override;
    Result<void> apply(const std::vector<StorageOp>& ops) override;
    Result<void> apply_taking_values(std::vector<StorageOp>& ops) override;
    void begin_batch() override;
    Result<void> commit_batch() override;

private:
    void touched(std::uint8_t table_id, const Bytes& key);
    void forget_all();

    std::shared_ptr<DefinitionCache> cache_;
    std::shared_ptr<ResourceCache> resources_;
    // The keys written while a batch is gathered: its values reach the file
    // only when it is committed, and a read in between may still find the old ones.
    std::mutex batch_mutex_;
    bool batching_ = false;
    std::vector<std::pair<std::uint8_t, Bytes>> batch_keys_;
};

}  // namespace velvary::zorbin::db
