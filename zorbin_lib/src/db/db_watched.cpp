// Watched queries: the filters whose members index is kept current on every
// write, their table, the cache the write path looks them up in, and the
// drive each filter's drive resource reports.
#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/watched.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/query/filter_eval.hpp"
#include "velvary/zorbin/query/members_index.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

// The write path's part in watched queries: members-index entries follow the atoms.
class WatchedQueryHooks final : public StoredFormHooks {
public:
    // Matches one index entry against the watched filters and passes the batch along, so the
    // members-index changes are gathered with the write that causes them.
    Result<void> check_atom(Db& db, const IndexAtom& index_atom, const Atom&, bool removal, const Resource& resource,
                            std::vector<StorageOp>& batch) override {
        // The local pointer keeps this cache alive while the filters are checked, even if
        // populate_watched_queries_cache puts a new one in place meanwhile.
        auto cache = db.watched_queries();
        WatchedFilters watched{*cache, [&db](const Resource& r, const QueryFilter& f) {
                                   return db.resource_in_query_drive(f, r);
                               }};
        return check_if_atom_matches_watched_query_filters(watched, index_atom, resource, removal, batch);
    }
    // Both states of the resource are judged against the same cache, so a difference between them
    // comes from the resource and not from a changed set of filters.
    Result<void> reindex_members(Db& db, const Resource& before, const Resource& after,
                                 std::vector<StorageOp>& batch) override {
        auto cache = db.watched_queries();
        WatchedFilters watched{*cache, [&db](const Resource& r, const QueryFilter& f) {
                                   return db.resource_in_query_drive(f, r);
                               }};
        return reindex_resource_members(watched, before, after, batch);
    }
    void after_resource_write(Db& db, const Resource& resource) override { db.lens_upkeep(resource); }
};

}  // namespace

std::shared_ptr<IndexHooks> make_watched_query_hooks() { return std::make_shared<WatchedQueryHooks>(); }

// Notes which drive the filter's drive resource reports, keyed by the filter's drive text. A known
// drive is not loaded again; an empty answer is stored too, but is tried again on the next call.
void WatchedQueries::map_drive(const QueryFilter& filter,
                               const std::function<std::optional<Subject>(std::string_view)>& load) {
    const std::string text = filter.drive.fmt();
    {
        std::shared_lock lock(drives_mutex_);
        auto found = drives_.find(text);
        if (found != drives_.end() && found->second) return;
    }
    // No lock is held here, because load goes back into the store. Two threads may therefore load
    // the same drive, and the later answer replaces the earlier one.
    std::optional<Subject> mapped = load(text);
    std::unique_lock lock(drives_mutex_);
    drives_.insert_or_assign(text, std::move(mapped));
}

// Says no only when both drives are known and differ. If the filter's drive maps to M, a DID
// resource reporting M is in and one reporting N is out. A subject that is not a DID, a resource
// without a drive and a filter without a known mapping all count as in.
bool WatchedQueries::in_query_drive(const QueryFilter& filter, const Resource& resource) const {
    if (!is_did_subject(resource.subject().fmt())) return true;
    auto drive = resource.get_drive();
    if (!drive) return true;
    std::shared_lock lock(drives_mutex_);
    auto found = drives_.find(filter.drive.fmt());
    if (found == drives_.end() || !found->second) return true;
    return drive->to_canonical_string() == found->second->to_canonical_string();
}

// ---------------------------------------------------------------- the database's side

std::shared_ptr<const WatchedQueryCache> Db::watched_queries() const { return watched_.cache(); }

Result<void> Db::register_watched_query(QueryFilter filter) {
    // Stored and cached in one turn, so no write falls between the two and
    // misses the filter's members.
    auto turn = write_turn();
    // Mapped before the filter can be looked up in the cache; until a mapping is known,
    // in_query_drive lets resources of every drive through.
    map_query_drive(filter);
    return store_watched_filter(backend(), filter, [&](QueryFilter stored) { watched_.add(std::move(stored)); });
}

// Builds a new cache aside and swaps it in whole, so readers see the old set or the new one and
// never a half-filled one. A bad entry is logged and skipped, and the rest still load.
void Db::populate_watched_queries_cache() {
    // Held from the scan to the swap. A filter registered between the two would otherwise be
    // missing from the new cache.
    auto turn = write_turn();
    WatchedQueryCache fresh;
    for (auto& entry : backend().scan_table(id(StorageTable::watched_queries_v5))) {
        if (!entry) {
            log_event(spdlog::level::warn, log_target,
                      "populate_watched_queries_cache: skipping bad entry: " + entry.error().message);
            continue;
        }
        // The filter is decoded from the entry's key; the value is not used.
        auto filter = QueryFilter::from_bytes(entry->first);
        if (!filter) {
            log_event(spdlog::level::warn, log_target,
                      fmt::format("populate_watched_queries_cache: skipping undecodable entry ({} bytes): {}",
                                  entry->first.size(), filter.error().message));
            continue;
        }
        map_query_drive(*filter);
        fresh.add(std::move(*filter));
    }
    watched_.replace(std::move(fresh));
}

std::vector<FilterHandle> Db::watched_queries_for_key(std::string_view drive, std::string_view property) const {
    return watched_queries()->lookup(drive, property);
}

std::vector<FilterHandle> Db::scan_watched_queries(std::string_view property) const {
    return watched_queries()->scan(property);
}

void Db::map_query_drive(const QueryFilter& filter) {
    // A drive resource that cannot be loaded gives an empty mapping, as does one that reports no
    // drive.
    watched_.map_drive(filter, [this](std::string_view text) -> std::optional<Subject> {
        if (auto loaded = load_resource(text)) return loaded->get_drive();
        return std::nullopt;
    });
}

bool Db::resource_in_query_drive(const QueryFilter& filter, const Resource& resource) const {
    return watched_.in_query_drive(filter, resource);
}

}  // namespace velvary::zorbin::db
