/*
 * Gives Storelike and StorageBackend the behaviour that can be built on a few primitive calls such
 * as get_resource, scan_table and apply. Range reads, first_entry, clear_table and count_entries
 * start from a table scan whose items can each be a failure. Definition lookups ask an optional
 * cache first, then get_resource, and put what they built into the cache. Calls the base cannot
 * serve, such as require_agent and save_commit, answer with an error.
 */
#include "velvary/zorbin/storelike.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/db/definition_cache.hpp"
#include "velvary/zorbin/parse.hpp"

namespace velvary::zorbin {

Query Query::new_prop_val(std::string_view property, std::string_view value) {
    Query q;
    q.property = std::string(property);
    q.value = Value::string(std::string(value));
    // Children and local ids are looked up by the store itself: every match, with its resource.
    q.for_agent = ForAgent::sudo();
    q.include_nested = true;
    return q;
}

StorageOp StorageOp::put(std::uint8_t table_id, Bytes key, Bytes value) {
    return StorageOp{std::move(key), std::move(value), put_method, table_id};
}

StorageOp StorageOp::remove(std::uint8_t table_id, Bytes key) {
    return StorageOp{std::move(key), std::nullopt, delete_method, table_id};
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Looks at the held propvals first, so a subject that is not here ends as a not-found error
// without a call to get_resource.
Result<Resource> Storelike::get_held_resource(const Subject& subject) {
    if (!get_propvals_by_subject(subject)) {
        return std::unexpected(not_found_error(fmt::format("{} is not held here", subject.fmt())));
    }
    return get_resource(subject);
}

Result<Agent> Storelike::require_agent() const {
    return fail("No agent set. Call db.setup() or db.load_agent_from_secret() first.");
}

// Takes keys from start up to but not including end: with start b and end d, the keys a, b, c, d
// give b and c. Equal or swapped bounds give an empty list.
std::vector<Result<KeyValue>> StorageBackend::scan_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                                         bool reverse) const {
    std::vector<Result<KeyValue>> out;
    if (!(start < end)) return out;
    for (auto& item : scan_table(table_id)) {
        // A failed item has no key to compare, so it passes through whatever the range is and the
        // caller gets to see the error.
        if (item && (item->first < start || !(item->first < end))) continue;
        out.push_back(std::move(item));
    }
    if (reverse) std::reverse(out.begin(), out.end());
    return out;
}

// The first failed item turns the whole read into an error, unless the limit was reached before
// it: with limit 2, a failure in third place is not seen.
Result<std::vector<KeyValue>> StorageBackend::read_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                                         std::uint64_t limit) const {
    std::vector<KeyValue> out;
    if (limit == 0) return out;
    for (auto& item : scan_range(table_id, start, end, false)) {
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
        if (out.size() >= limit) break;
    }
    return out;
}

// Looks at one item: an empty table is a success with no entry, and a failed first item is an
// error even if later ones are readable.
Result<std::optional<KeyValue>> StorageBackend::first_entry(std::uint8_t table_id) const {
    for (auto& item : scan_table(table_id)) {
        if (!item) return std::unexpected(item.error());
        return std::optional<KeyValue>(std::move(*item));
    }
    return std::optional<KeyValue>{};
}

// The scan is finished before the removals are handed over together in one apply, so this call
// does not change the table while reading it.
Result<void> StorageBackend::clear_table(std::uint8_t table_id) {
    std::vector<StorageOp> ops;
    for (auto& item : scan_table(table_id))
        if (item) ops.push_back(StorageOp::remove(table_id, item->first));
    return apply(ops);
}

Result<std::uint64_t> StorageBackend::count_entries(std::uint8_t table_id) const {
    std::uint64_t count = 0;
    for (const auto& item : scan_table(table_id))
        if (item) ++count;
    return count;
}

Result<AppliedCommit> Storelike::save_commit(const Commit&, const CommitApplyOptions&) {
    return fail("This store cannot apply commits");
}

// Without a base URL, a full address on the server's own host stays External, because
// Subject::parse has nothing to compare it with.
Subject Storelike::parse_subject(std::string_view text) const {
    auto base = base_url();
    if (base) return Subject::parse(text, *base);
    return Subject::parse(text);
}

bool Storelike::get_propvals_for_url(std::string_view subject) {
    return get_propvals_by_subject(Subject::parse(subject)).has_value();
}

namespace {

// The key of the stored record a definition is read from.
std::string definition_key(const Storelike& store, std::string_view subject) {
    // Query and fragment are dropped and a did:qv: prefix becomes zorbin:, so different spellings
    // lead to the same record key.
    return normalize_did_subject(store.parse_subject(subject).to_canonical_string());
}

}  // namespace

Result<Property> Storelike::get_property(std::string_view subject) {
    db::DefinitionCache* cache = definition_cache();
    std::uint64_t seen = 0;
    if (cache) {
        if (auto kept = cache->property(subject)) return std::move(*kept);
        // Read before the resource is loaded. keep receives this number, so a generation that
        // moved on during the load can be noticed; read afterwards, it would hide the change.
        seen = cache->generation();
    }
    auto resource = get_resource(Subject::parse(subject));
    if (!resource) return fail(fmt::format("Failed getting property {}. {}", subject, resource.error().message));
    auto property = Property::from_resource(std::move(*resource));
    // A failed load or conversion is not kept, so the next call tries again.
    if (cache && property) cache->keep(subject, definition_key(*this, subject), *property, seen);
    return property;
}

Result<Class> Storelike::get_class(std::string_view subject) {
    db::DefinitionCache* cache = definition_cache();
    std::uint64_t seen = 0;
    if (cache) {
        if (auto kept = cache->class_of(subject)) return std::move(*kept);
        seen = cache->generation();
    }
    auto resource = get_resource(Subject::parse(subject));
    if (!resource) return fail(fmt::format("Failed getting class {}. {}", subject, resource.error().message));
    auto definition = Class::from_resource(std::move(*resource));
    if (cache && definition) cache->keep(subject, definition_key(*this, subject), *definition, seen);
    return definition;
}

Result<void> Storelike::add_resource(const Resource& resource) { return add_resource_opts(resource, true, true, true); }

Result<std::uint64_t> Storelike::import_json_qv(std::string_view text, const ParseOpts& options) {
    auto parsed = parse_json_qv_string(text, *this, options);
    if (!parsed) return std::unexpected(parsed.error());
    return static_cast<std::uint64_t>(parsed->size());
}

Result<Agent> Storelike::add_new_agent(std::optional<std::string> name) {
    Agent agent = Agent::generate(std::move(name));
    auto resource = agent.to_resource();
    if (!resource) return std::unexpected(resource.error());
    if (auto stored = add_resource(*resource); !stored) return std::unexpected(stored.error());
    return agent;
}

std::string DefaultDrivePolicy::refusal(std::string_view drive) {
    return fmt::format("Drive {}' is not enrolled for sync on this node.", drive);
}

DrivePolicy& Storelike::drive_policy() {
    // One policy object, made at the first call, serves every store that uses this implementation,
    // so anything kept in it would be shared.
    static DefaultDrivePolicy policy;
    return policy;
}

}  // namespace velvary::zorbin
