#pragma once
// Stored resources as a read last built them, kept between reads. A read of a
// stored record takes two or three point reads of the file, inflating them,
// decoding the values and reading them again from the document; a record read
// again is served from here until a write touches its record, snapshot or DID
// mapping. Every reader gets a document of its own: the first read keeps only
// the snapshot (a read that is never repeated pays no more than a copy of its
// bytes), the second imports it once more and keeps that document, and later
// reads get copies of it.
//
// A read takes the generation before it reads the store and keeps what it
// built only when no write was seen since, so a value read across a write is
// never kept. Writers forget the keys they touch before and after each write,
// and a batch's keys again once it is committed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin::db {

class ResourceCache {
public:
    static constexpr std::size_t default_capacity = 1024;

    explicit ResourceCache(std::size_t capacity = default_capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // The resource kept under the storage key for a read of `requested` (the
    // subject as the caller parsed it) with these lenses active, with a
    // document of its own.
    std::optional<Resource> find(std::string_view key, std::string_view requested,
                                 const std::shared_ptr<const LensRegistry>& lenses) const;
    // Counts the writes seen; a resource read across one is not kept.
    std::uint64_t generation() const;
    // Keeps the values of resource and the snapshot its document was read
    // from, read with seen as the generation before the read; the least
    // recently used entry goes past capacity.
    void keep(std::string key, std::string requested, std::shared_ptr<const LensRegistry> lenses,
              const Resource& resource, std::optional<Bytes> snapshot, std::uint64_t seen);
    // A write of the record, snapshot or mapping stored under key.
    void forget(std::string_view key);
    void clear();
    std::size_t size() const;

private:
    struct Entry {
        std::string key;
        std::string requested;
        std::shared_ptr<const LensRegistry> lenses;
        Subject subject;
        PropVals propvals;
        std::optional<Bytes> snapshot;
        // Imported from the snapshot at the second read; never handed out, only copied.
        std::optional<CrdtDoc> doc;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Order = std::list<std::shared_ptr<const Entry>>;

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    // Most recently used first.
    mutable Order order_;
    std::unordered_map<std::string, Order::iterator, Hash, std::equal_to<>> entries_;
    std::uint64_t generation_ = 0;
};

}  // namespace velvary::zorbin::db
