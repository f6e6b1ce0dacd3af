// The indexed path of a query: one ordered run of members_index_v6 per
// filter, read between two sort values; built from the atom indexes the
// first time the filter is queried (read without the writer's turn, written
// in one transaction), kept current afterwards by the watched-query upkeep
// of every write.
#include <unordered_set>

#include <fmt/format.h>

#include "velvary/zorbin/db/atom_stream.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/index_cursor.hpp"
#include "velvary/zorbin/db/query_engine.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/query/filter_eval.hpp"
#include "velvary/zorbin/query/members_index.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";
constexpr std::uint64_t estimate_cap = 512;

// Steps over at most the cap's number of entries, so an unselective
// constraint costs no more than that.
std::uint64_t estimate_constraint_size(const StorageBackend& backend, std::string_view property,
                                       const std::optional<Value>& value) {
    return count_prefix_entries(backend, id(StorageTable::prop_val_sub_index), prop_val_sub_prefix(property, value),
                                estimate_cap);
}

struct Plan {
    std::unique_ptr<AtomStream> candidates;
    std::optional<std::size_t> position;
};

std::optional<Value> equality_value(const PropVal& c) {
    if (c.op == FilterOperator::Equal && c.value) return c.value;
    return std::nullopt;
}

// The narrowest property constraint's entries; without one, the candidates
// of the query's own property and value, as the plain path reads them (a
// value alone is looked up in the reference index, not in every record).
Plan plan_query_candidates(Db& db, const Query& q, const QueryFilter& filter) {
    std::optional<std::size_t> best;
    std::uint64_t best_size = 0;
    for (std::size_t i = 0; i < filter.filters.size(); ++i) {
        const PropVal& c = filter.filters[i];
        if (!c.property) continue;
        std::uint64_t size = estimate_constraint_size(db.backend(), *c.property, equality_value(c));
        if (!best || size < best_size) {
            best = i;
            best_size = size;
        }
    }
    if (best) {
        const PropVal& c = filter.filters[*best];
        return Plan{property_atoms(db, *c.property, equality_value(c)), best};
    }
    return Plan{all_index_atoms(db, q), std::nullopt};
}

std::string sort_property_for(const QueryFilter& filter, std::string_view fallback) {
    if (filter.sort_by) return *filter.sort_by;
    for (const auto& c : filter.filters)
        if (c.property) return *c.property;
    return std::string(fallback);
}

std::vector<Resource> find_missed_members(Db& db, const QueryFilter& filter, std::optional<std::size_t> position,
                                          const std::unordered_set<std::string>& added) {
    std::vector<Resource> found;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < filter.filters.size(); ++i) {
        const PropVal& c = filter.filters[i];
        if (position && *position == i) continue;
        if (!c.property || !c.value || c.op != FilterOperator::Equal) continue;
        if (estimate_constraint_size(db.backend(), *c.property, c.value) >= estimate_cap) continue;
        for (auto& candidate : scan_prop_val_sub_index(db, *c.property, c.value)) {
            if (!candidate) continue;
            std::string text = candidate->subject.fmt();
            if (added.contains(text) || !seen.insert(text).second) continue;
            auto resource = db.load_resource(text);
            if (!resource) continue;
            if (resource_matches_filters(*resource, filter) && db.resource_in_query_drive(filter, *resource)) {
                found.push_back(std::move(*resource));
            }
        }
    }
    return found;
}

}  // namespace

namespace {

// Walks taken without the writer's turn before one is taken holding it.
constexpr int unlocked_build_walks = 3;

// The filter's members as the store holds them now: the removal of whatever
// entries the filter has and an insertion per matching candidate, removals
// first. Only reads.
Result<std::vector<StorageOp>> collect_members(Db& db, const Query& q, const QueryFilter& filter) {
    auto encoded = filter.encode();
    if (!encoded) return std::unexpected(encoded.error());
    const FilterDigest full_digest = filter_digest(*encoded);
    const Bytes digest(full_digest.begin(), full_digest.end());
    const auto members_table = id(StorageTable::members_index_v6);
    std::vector<StorageOp> batch;
    for (auto& entry : db.backend().scan_prefix(members_table, digest)) {
        if (!entry) return std::unexpected(entry.error());
        batch.push_back(StorageOp::remove(members_table, entry->first));
    }

    Plan plan = plan_query_candidates(db, q, filter);
    std::unordered_set<std::string> added;
    while (auto candidate = plan.candidates->next()) {
        if (!*candidate) {
            // An entry that does not parse names no member; a read that
            // ended the walk left members unlisted, and an index built
            // without them would answer every later query without them.
            if (plan.candidates->cut_short()) return std::unexpected(candidate->error());
            continue;
        }
        std::string text = (*candidate)->subject.fmt();
        auto resource = db.load_resource(text);
        if (!resource) continue;
        if (!resource_matches_filters(*resource, filter) || !db.resource_in_query_drive(filter, *resource)) continue;
        Bytes sort = sort_value_for_resource(*resource, sort_property_for(filter, (*candidate)->property));
        if (auto r = update_indexed_member(filter, text, sort, false, batch); !r) return std::unexpected(r.error());
        added.insert(std::move(text));
    }
    auto missed = find_missed_members(db, filter, plan.position, added);
    if (!missed.empty()) {
        std::string subjects;
        for (const auto& r : missed) subjects += (subjects.empty() ? "" : ", ") + r.subject().fmt();
        log_event(spdlog::level::warn, log_target,
                  "query index build missed members its candidate index did not list; added",
                  {{"filter", filter.debug()}, {"missing", subjects}});
        for (const auto& r : missed) {
            Bytes sort = sort_value_for_resource(r, sort_property_for(filter, ""));
            if (auto u = update_indexed_member(filter, r.subject().fmt(), sort, false, batch); !u) {
                return std::unexpected(u.error());
            }
        }
    }
    return batch;
}

}  // namespace

Result<QueryResult> QueryEngine::query_indexed(const Query& q) {
    auto filter = QueryFilter::from_query(q);
    if (!filter) return std::unexpected(filter.error());
    auto first = query_sorted_indexed(q, *filter);
    if (!first) return first;
    // A watched filter's members are current: the read needs no turn.
    if (filter->is_watched(db_.backend())) return first;

    log_event(spdlog::level::info, log_target, "Building query index", {{"filter", filter->debug()}});
    // A filter that cannot be watched is refused before anything is read.
    if (auto watchable = filter->watch([](const QueryFilter&) { return Result<void>{}; }); !watchable) {
        return std::unexpected(watchable.error());
    }
    // Members are judged in the drive the filter will be kept in.
    db_.map_query_drive(*filter);

    // The candidates are read without the writer's turn, so saves go on
    // while a large store is walked. The turn is taken only to write: the
    // filter becomes watched and its members go in together, in that turn,
    // and only when no write went through since the walk began (a write the
    // walk half saw would leave an entry the upkeep never takes back, or
    // miss a member). Each write that came between costs one more walk;
    // the last one holds the turn, so a store that never stops writing is
    // built all the same.
    std::optional<WriteLane::Turn> turn;
    for (int walk = 0;; ++walk) {
        if (walk == unlocked_build_walks) turn.emplace(db_.write_turn());
        const std::uint64_t writes = db_.writes_done();
        auto batch = collect_members(db_, q, *filter);
        if (!batch) return std::unexpected(batch.error());
        if (!turn) turn.emplace(db_.write_turn());
        if (filter->is_watched(db_.backend())) {
            // Built by another query while this one walked.
            turn.reset();
            return query_sorted_indexed(q, *filter);
        }
        if (db_.writes_done() != writes) {
            turn.reset();
            continue;
        }
        if (auto watched = filter->watch([this](QueryFilter f) { return db_.register_watched_query(std::move(f)); });
            !watched) {
            return std::unexpected(watched.error());
        }
        if (auto applied = db_.apply_transaction(*batch); !applied) return std::unexpected(applied.error());
        break;
    }
    turn.reset();
    return query_sorted_indexed(q, *filter);
}

Result<QueryResult> QueryEngine::query_sorted_indexed(const Query& q, const QueryFilter& filter) {
    log_event(spdlog::level::trace, log_target, "query_sorted_indexed");
    auto encoded = filter.encode();
    if (!encoded) return std::unexpected(encoded.error());
    const FilterDigest full_digest = filter_digest(*encoded);
    const Bytes digest(full_digest.begin(), full_digest.end());
    Bytes start = digest;
    Bytes end = start;
    if (q.start_val) {
        Bytes part = encode_sort_value(q.start_val);
        start.insert(start.end(), part.begin(), part.end());
    }
    if (q.end_val) {
        Bytes part = encode_sort_value(q.end_val);
        end.insert(end.end(), part.begin(), part.end());
    }
    end.push_back(0xFF);

    QueryResult result;
    std::unordered_set<std::string> seen;
    RightsCache rights;
    // Apart from the page's: a walk that only reads stored records may
    // refuse where the page's full read would grant.
    RightsCache off_page_rights;
    for (auto& entry : db_.backend().scan_range(id(StorageTable::members_index_v6), start, end, q.sort_desc)) {
        if (!entry) return std::unexpected(entry.error());
        auto key = parse_members_key(entry->first);
        if (!key) return std::unexpected(key.error());
        Subject member = db_.parse_subject(normalize_did_subject(key->subject));
        if (!seen.insert(member.to_canonical_string()).second) continue;
        const bool outside = (q.limit && result.subjects.size() >= *q.limit) || result.count < q.offset;
        if (outside) {
            // Counted from its key, external or not; the page alone leaves
            // external members out when they are not asked for.
            if (counts_off_page(member, q.for_agent, off_page_rights)) ++result.count;
            continue;
        }
        if (member.kind() == Subject::Kind::External && !q.include_external) continue;
        if (q.for_agent.is_sudo() && !q.include_nested) {
            result.subjects.push_back(member.fmt());
            ++result.count;
            continue;
        }
        QueryMember checked = check_member(member, q.for_agent, q.include_nested, rights);
        if (checked.outcome == QueryMember::Outcome::Skip) continue;
        result.subjects.push_back(member.fmt());
        if (checked.resource) result.resources.push_back(std::move(*checked.resource));
        ++result.count;
    }
    return result;
}

}  // namespace velvary::zorbin::db
