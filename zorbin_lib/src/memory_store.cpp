/*
 * Keeps resources and raw table entries in memory behind the same calls that a persistent store
 * answers. MemoryBackend holds bytes keyed by table and key, and MemoryStore holds whole resources
 * in its own map, passing the remaining storage operations to the backend. Commits are worked out
 * by apply_changes and then written to that map by save_commit. Error members such as write_error
 * and refuse_writes, once set, make the write calls return that error before they change anything.
 */
#include "velvary/zorbin/memory_store.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin {

Result<void> MemoryBackend::put(std::uint8_t table_id, const Bytes& key, const Bytes& value) {
    if (write_error) return fail(*write_error);
    entries_.insert_or_assign({table_id, key}, value);
    return {};
}

Result<void> MemoryBackend::remove(std::uint8_t table_id, const Bytes& key) {
    if (write_error) return fail(*write_error);
    // Removing a key that isn't there erases nothing and still succeeds.
    entries_.erase({table_id, key});
    return {};
}

std::optional<Bytes> MemoryBackend::get(std::uint8_t table_id, const Bytes& key) const {
    auto it = entries_.find({table_id, key});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

// Relies on entries_ being ordered by table and then key, so the matches lie side by side and the
// first mismatch ends the scan. With keys aa, ab, abc, b and prefix ab, it starts at ab, takes abc
// and stops at b. An empty prefix yields the whole table.
std::vector<Result<KeyValue>> MemoryBackend::scan_prefix(std::uint8_t table_id, const Bytes& prefix) const {
    std::vector<Result<KeyValue>> out;
    for (auto it = entries_.lower_bound({table_id, prefix}); it != entries_.end(); ++it) {
        const auto& [t, key] = it->first;
        if (t != table_id || key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) break;
        out.emplace_back(KeyValue{key, it->second});
    }
    return out;
}

// The error is tested once, before the loop, so a refused batch leaves no part behind. Operations
// run in the given order, and a later one on the same key wins.
Result<void> MemoryBackend::apply(const std::vector<StorageOp>& ops) {
    if (write_error) return fail(*write_error);
    for (const auto& op : ops) {
        if (op.method == StorageOp::delete_method) entries_.erase({op.table, op.key});
        else entries_.insert_or_assign({op.table, op.key}, op.value.value_or(Bytes{}));
    }
    return {};
}

Result<void> MemoryBackend::flush() {
    // Counted before the error test, so failed flushes are included.
    ++flushes;
    if (flush_error) return fail(*flush_error);
    return {};
}

MemoryStore::MemoryStore() : MemoryStore(std::nullopt) {}

MemoryStore::MemoryStore(std::optional<std::string> base_url) : base_url_(std::move(base_url)), clock_(now_millis) {
    using K = DataType::Kind;
    const std::pair<std::string_view, K> core[] = {
        {"isA", K::ResourceArray},        {"parent", K::ZorbinUrl},      {"localId", K::String},
        {"shortname", K::Slug},           {"description", K::String},  {"datatype", K::ZorbinUrl},
        {"classtype", K::ZorbinUrl},      {"allowsOnly", K::ResourceArray}, {"requires", K::ResourceArray},
        {"recommends", K::ResourceArray}, {"name", K::String},           {"publicKey", K::String},
        {"read", K::ResourceArray},       {"write", K::ResourceArray},   {"createdAt", K::Timestamp},
        {"drive", K::ZorbinUrl},          {"drives", K::ResourceArray},  {"personalDrive", K::ZorbinUrl},
        {"constraints", K::Json},         {"importBaseline", K::Json},   {"importResolution", K::Json},
        {"importReferenceReview", K::Json}, {"lastCommit", K::ZorbinUrl},
    };
    // Goes through add_resource_opts like any other write, so the core properties are ordinary
    // entries in resources_ and can be read, replaced or erased in the same way.
    for (const auto& [name, kind] : core) add_property(property_url(name), kind, std::string(name));
    Class commit_class;
    commit_class.subject = class_url("Commit");
    commit_class.shortname = "commit";
    commit_class.description = "A signed change to one resource.";
    if (auto resource = commit_class.to_resource()) (void)add_resource_opts(*resource, false, false, true);
}

void MemoryStore::add_property(std::string subject, const DataType& datatype, std::string shortname) {
    Property p;
    p.subject = std::move(subject);
    p.data_type = datatype;
    p.shortname = std::move(shortname);
    p.description = "";
    auto resource = p.to_resource();
    if (resource) (void)add_resource_opts(*resource, false, false, true);
}

Result<Resource> MemoryStore::get_resource(const Subject& subject) {
    auto it = resources_.find(subject.to_canonical_string());
    if (it == resources_.end()) return std::unexpected(not_found_error(subject.fmt()));
    // Rebuilt with the subject as it was stored; the canonical string serves only as the lookup
    // key.
    return Resource::from_propvals(it->second.first, it->second.second);
}

std::optional<std::pair<std::string, PropVals>> MemoryStore::get_propvals_by_subject(const Subject& subject) {
    auto it = resources_.find(subject.to_canonical_string());
    if (it == resources_.end()) return std::nullopt;
    return std::pair{it->first, it->second.second};
}

// The two unnamed flags have no effect here. An existing resource is replaced whole, not merged,
// and only when overwrite_existing is set.
Result<void> MemoryStore::add_resource_opts(const Resource& resource, bool, bool, bool overwrite_existing) {
    if (refuse_writes) return fail(*refuse_writes);
    std::string key = resource.subject().to_canonical_string();
    if (!overwrite_existing && resources_.contains(key)) return fail(fmt::format("{} already exists", key));
    resources_.insert_or_assign(key, std::pair{resource.subject(), resource.propvals()});
    return {};
}

Result<QueryResult> MemoryStore::query(const Query& q) {
    QueryResult result;
    for (const auto& [key, entry] : resources_) {
        const auto& [subject, propvals] = entry;
        // A value filter counts only together with a property; without one, every resource
        // matches.
        if (q.property) {
            auto it = propvals.find(*q.property);
            if (it == propvals.end()) continue;
            if (q.value && !value_matches(it->second, *q.value)) continue;
        }
        // Counts all matches, including those outside the page, so the loop runs on after the
        // limit is reached. With five matches, offset 1 and limit 2, the second and third are
        // returned and count ends at 5.
        ++result.count;
        if (result.count <= q.offset) continue;
        if (q.limit && result.subjects.size() >= *q.limit) continue;
        result.subjects.push_back(subject.fmt());
        result.resources.push_back(Resource::from_propvals(subject, propvals));
    }
    return result;
}

Result<void> MemoryStore::apply_transaction(const std::vector<StorageOp>& ops) {
    if (refuse_writes) return fail(*refuse_writes);
    std::vector<StorageOp> rest;
    for (const auto& op : ops) {
        if (op.table == table::resources && op.method == StorageOp::delete_method) {
            // Resources live in resources_, not in the backend, so their deletes are taken out of
            // the batch here. The key bytes must spell the canonical subject string, since that is
            // how the map is keyed.
            resources_.erase(std::string(op.key.begin(), op.key.end()));
        } else {
            rest.push_back(op);
        }
    }
    return backend_->apply(rest);
}

Result<void> MemoryStore::remove_atom_from_index(const Subject& subject, std::string_view property, const Value&,
                                                 std::vector<StorageOp>& ops) {
    // Only queues the removal; the entry goes when the caller passes ops to apply_transaction. The
    // key is the subject and the property joined by a space, and the value plays no part in it.
    ops.push_back(StorageOp::remove(table::prop_val_sub_index, to_bytes(fmt::format("{} {}", subject.fmt(), property))));
    return {};
}

Result<void> MemoryStore::remove_from_search_index(std::string_view subject, std::vector<StorageOp>& ops) {
    constexpr std::uint8_t search_table = 9;
    ops.push_back(StorageOp::remove(search_table, to_bytes(subject)));
    return {};
}

void MemoryStore::send_change(const ChangeNotice& notice) {
    // Listeners run one after another on the calling thread, so a slow one holds up the caller.
    for (const auto& listener : listeners_) listener(notice);
}

Result<AppliedCommit> MemoryStore::save_commit(const Commit& commit, const CommitApplyOptions& options) {
    if (refuse_writes) return fail(*refuse_writes);
    auto applied = apply_changes(*this, commit, options, clock_);
    if (!applied) return std::unexpected(applied.error());
    if (applied->new_resource) {
        // Overwriting is on because the commit may change a resource that is already stored.
        if (auto s = add_resource_opts(*applied->new_resource, false, options.update_indexes, true); !s) {
            return std::unexpected(s.error());
        }
    } else if (applied->old_resource) {
        // An old resource without a new one means that the commit deleted it.
        resources_.erase(applied->old_resource->subject().to_canonical_string());
    }
    // Recorded last, so applied_commits lists only commits whose result has reached the map.
    applied_commits.emplace_back(commit, options);
    return applied;
}

}  // namespace velvary::zorbin
