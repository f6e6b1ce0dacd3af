// Answering queries: picking the path from the query's shape, walking the
// candidates, paging and counting, and the member check that applies the
// reader's rights before anything is listed.
#include <algorithm>
#include <functional>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "velvary/zorbin/db/atom_stream.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/index_cursor.hpp"
#include "velvary/zorbin/db/query_engine.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_atoms.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/query/expression_filters.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

bool plain_shape(const Query& q) { return !q.sort_by && !q.start_val && !q.end_val && q.filters.empty(); }

// The entries of one key prefix of an index table, read a page of keys at a
// time, so a long run of members is never held whole.
class IndexedAtoms final : public AtomStream {
public:
    using Parse = std::function<Result<IndexAtom>(std::span<const std::uint8_t>)>;
    IndexedAtoms(const StorageBackend& backend, std::uint8_t table, Bytes prefix, Parse parse)
        : cursor_(backend, table, std::move(prefix)), parse_(std::move(parse)) {}
    std::optional<Result<IndexAtom>> next() override {
        auto key = cursor_.next();
        if (!key) return std::nullopt;
        if (!*key) {
            // The cursor ends at a failed read.
            cut_short_ = true;
            return Result<IndexAtom>(std::unexpected(key->error()));
        }
        return parse_(**key);
    }
    bool cut_short() const override { return cut_short_; }

private:
    PrefixCursor cursor_;
    Parse parse_;
    bool cut_short_ = false;
};

// One stream after the other.
class ChainedAtoms final : public AtomStream {
public:
    explicit ChainedAtoms(std::vector<std::unique_ptr<AtomStream>> parts) : parts_(std::move(parts)) {}
    std::optional<Result<IndexAtom>> next() override {
        while (at_ < parts_.size()) {
            if (auto item = parts_[at_]->next()) return item;
            ++at_;
        }
        return std::nullopt;
    }
    bool cut_short() const override {
        return std::any_of(parts_.begin(), parts_.end(), [](const auto& part) { return part->cut_short(); });
    }

private:
    std::vector<std::unique_ptr<AtomStream>> parts_;
    std::size_t at_ = 0;
};

// Every atom of every stored resource, one resource expanded at a time;
// with a value, only the atoms whose value names it.
class ScannedAtoms final : public AtomStream {
public:
    ScannedAtoms(const Db& db, ResourceScan scan, std::optional<std::string> property, std::optional<Value> value)
        : db_(db), scan_(std::move(scan)), property_(std::move(property)), value_(std::move(value)) {
        if (value_) wanted_ = db_.parse_subject(value_->fmt()).to_canonical_string();
    }
    std::optional<Result<IndexAtom>> next() override {
        while (pending_.empty()) {
            auto item = scan_.next();
            if (!item) return std::nullopt;
            if (!*item) {
                // The scan ends at a record it cannot read.
                cut_short_ = true;
                return std::unexpected(item->error());
            }
            for (const auto& [property, value] : (*item)->propvals()) {
                if (property_ && property != *property_) continue;
                if (value_ && !names_wanted(value)) continue;
                std::string ref = encode_index_value(value);
                pending_.push_back(IndexAtom{(*item)->subject(), property, ref, ref});
            }
        }
        IndexAtom atom = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return atom;
    }
    bool cut_short() const override { return cut_short_; }

private:
    // A reference to the wanted subject in any spelling the store reads as the same.
    bool names_wanted(const Value& value) const {
        if (value_matches(value, *value_)) return true;
        if (value.kind() != Value::Kind::ZorbinUrl && value.kind() != Value::Kind::ResourceArray) return false;
        for (const auto& text : value.to_subjects().value_or(std::vector<std::string>{})) {
            if (db_.parse_subject(text).to_canonical_string() == wanted_) return true;
        }
        return false;
    }

    const Db& db_;
    ResourceScan scan_;
    std::optional<std::string> property_;
    std::optional<Value> value_;
    std::string wanted_;
    std::vector<IndexAtom> pending_;
    bool cut_short_ = false;
};

// Whether the property-value-subject index holds anything; a failing read counts as empty.
bool index_in_use(const Db& db) {
    auto first = db.backend().first_entry(id(StorageTable::prop_val_sub_index));
    return first && first->has_value();
}

}  // namespace

std::unique_ptr<AtomStream> property_atoms(Db& db, std::string_view property, const std::optional<Value>& value) {
    auto base = db.base_url();
    return std::make_unique<IndexedAtoms>(
        db.backend(), id(StorageTable::prop_val_sub_index), prop_val_sub_prefix(property, value),
        [base](std::span<const std::uint8_t> key) {
            return parse_prop_val_sub_key(key, base ? std::optional<std::string_view>(*base) : std::nullopt);
        });
}

std::unique_ptr<AtomStream> all_index_atoms(Db& db, const Query& q) {
    // A store whose index was never written is answered from its records.
    if ((q.property || q.value) && index_in_use(db)) {
        if (q.property) return property_atoms(db, *q.property, q.value);
        // Only a value: the subjects whose values name it, whatever the
        // property. A link keeps the spelling it was written with (a full URL,
        // or this server's own form of it), so each spelling is looked up.
        std::vector<std::unique_ptr<AtomStream>> parts;
        std::vector<std::string> spellings;
        for (const std::string& text : q.value->to_string_list().value_or(std::vector<std::string>{})) {
            const Subject parsed = db.parse_subject(text);
            for (std::string spelling : {text, parsed.fmt(), parsed.to_canonical_string()}) {
                if (std::find(spellings.begin(), spellings.end(), spelling) == spellings.end()) {
                    spellings.push_back(std::move(spelling));
                }
            }
            break;  // the reference index is looked up by the value's first text
        }
        for (const std::string& spelling : spellings) {
            auto prefix = reference_index_prefix(Value::string(spelling), std::nullopt);
            if (!prefix) continue;
            // Subjects read relative to the store's base URL, as the other index's are.
            parts.push_back(std::make_unique<IndexedAtoms>(
                db.backend(), id(StorageTable::reference_index_v1), std::move(*prefix),
                [&db](std::span<const std::uint8_t> key) -> Result<IndexAtom> {
                    auto atom = parse_reference_key(key);
                    if (atom) atom->subject = db.parse_subject(atom->subject.fmt());
                    return atom;
                }));
        }
        return std::make_unique<ChainedAtoms>(std::move(parts));
    }
    if (!q.property && !q.value) log_event(spdlog::level::trace, log_target, "all_index_atoms");
    return std::make_unique<ScannedAtoms>(db, db.all_resources(q.include_external), q.property, q.value);
}

namespace {

// The store as the count of members off the page reads it: stored records
// only. Nothing is fetched, served by an endpoint or written, so counting a
// member that is never shown costs no request to another server.
class StoredRecordsOnly final : public Storelike {
public:
    explicit StoredRecordsOnly(Db& db) : db_(db) {}
    std::optional<std::string> base_url() const override { return db_.base_url(); }
    Result<Resource> get_resource(const Subject& subject) override { return db_.load_resource(subject.fmt()); }
    std::optional<std::pair<std::string, PropVals>> get_propvals_by_subject(const Subject& subject) override {
        return db_.get_propvals_by_subject(subject);
    }
    Result<void> add_resource_opts(const Resource&, bool, bool, bool) override { return refused(); }
    Result<QueryResult> query(const Query&) override { return std::unexpected(refusal()); }
    Result<void> apply_transaction(const std::vector<StorageOp>&) override { return refused(); }
    Result<void> remove_atom_from_index(const Subject&, std::string_view, const Value&, std::vector<StorageOp>&) override {
        return refused();
    }
    Result<void> remove_from_search_index(std::string_view, std::vector<StorageOp>&) override { return refused(); }
    StorageBackend& backend() override { return db_.backend(); }
    void send_change(const ChangeNotice&) override {}
    SharedLensRegistry& lens_registry() override { return db_.lens_registry(); }
    Result<Agent> require_agent() const override { return db_.require_agent(); }

private:
    static ZorbinError refusal() { return ZorbinError::other_error("the count of a query's members only reads"); }
    static Result<void> refused() { return std::unexpected(refusal()); }
    Db& db_;
};

}  // namespace

Result<QueryResult> QueryEngine::query(const Query& q) {
    log_event(spdlog::level::trace, log_target, "query");
    QueryResult result;
    if (!q.expression_filters.empty()) {
        auto members = query_with_expressions(q);
        if (!members) return std::unexpected(members.error());
        result.count = members->size();
        std::uint64_t taken = 0;
        for (std::uint64_t i = q.offset; i < members->size(); ++i) {
            if (q.limit && taken >= *q.limit) break;
            ++taken;
            result.subjects.push_back((*members)[i]);
            if (!q.include_nested) continue;
            if (auto loaded = db_.load_resource((*members)[i])) result.resources.push_back(std::move(*loaded));
        }
    } else if (plain_shape(q)) {
        auto page = query_atoms(q);
        if (!page) return std::unexpected(page.error());
        result = std::move(*page);
    } else {
        auto page = query_indexed(q);
        if (!page) return std::unexpected(page.error());
        result = std::move(*page);
    }
    if (q.aggregation && !q.aggregation->aggregates.empty()) {
        auto aggregates = query_aggregates(q);
        if (!aggregates) return std::unexpected(aggregates.error());
        result.aggregates = std::move(*aggregates);
    }
    return result;
}

Result<std::vector<std::string>> QueryEngine::query_with_expressions(const Query& q) {
    Query base;
    base.property = q.property;
    base.value = q.value;
    base.filters = q.filters;
    base.sort_by = q.sort_by;
    base.sort_desc = q.sort_desc;
    base.start_val = q.start_val;
    base.end_val = q.end_val;
    base.include_external = q.include_external;
    base.for_agent = q.for_agent;
    base.drive = q.drive;
    base.include_nested = false;
    auto found = plain_shape(base) ? query_atoms(base) : query_indexed(base);
    if (!found) return std::unexpected(found.error());
    if (q.expression_filters.empty()) return std::move(found->subjects);
    std::vector<Subject> candidates;
    candidates.reserve(found->subjects.size());
    for (const auto& text : found->subjects) candidates.push_back(db_.parse_subject(text));
    const ResourceLoader load = [this](const Subject& subject) { return db_.load_resource(subject.fmt()); };
    std::vector<std::string> kept;
    for (const Subject& subject : filter_by_expression_filters(std::move(candidates), load, q.expression_filters, db_.clock())) {
        kept.push_back(subject.fmt());
    }
    return kept;
}

Result<QueryResult> QueryEngine::query_atoms(const Query& q) {
    QueryResult result;
    std::unordered_set<std::string> seen;
    RightsCache rights;
    // Apart from the page's: a walk that only reads stored records may
    // refuse where the page's full read would grant.
    RightsCache off_page_rights;
    auto stream = all_index_atoms(db_, q);
    while (auto candidate = stream->next()) {
        if (!*candidate) return std::unexpected(candidate->error());
        const Subject& subject = (*candidate)->subject;
        if (subject.kind() == Subject::Kind::External && !q.include_external) continue;
        std::string canonical = subject.to_canonical_string();
        if (!seen.insert(canonical).second) continue;
        Subject member = db_.parse_subject(canonical);
        ++result.count;
        const bool outside = result.count - 1 < q.offset || (q.limit && result.subjects.size() >= *q.limit);
        if (outside) {
            if (!counts_off_page(member, q.for_agent, off_page_rights)) --result.count;
            continue;
        }
        if (q.for_agent.is_sudo() && !q.include_nested) {
            result.subjects.push_back(member.fmt());
            continue;
        }
        QueryMember checked = load_query_member(member, q, rights);
        switch (checked.outcome) {
            case QueryMember::Outcome::Skip: --result.count; break;
            case QueryMember::Outcome::SubjectOnly: result.subjects.push_back(member.fmt()); break;
            case QueryMember::Outcome::WithResource:
                result.subjects.push_back(member.fmt());
                result.resources.push_back(std::move(*checked.resource));
                break;
        }
    }
    return result;
}

// A member off the page is counted only when the reader could see it (a
// total that counts what the reader may not see tells them it exists), and
// that is judged from the stored records alone: a member, parent or drive
// that is not stored here is not fetched to count a member nobody is shown,
// and a member that cannot be judged so is left out of the count.
bool QueryEngine::counts_off_page(const Subject& member, const ForAgent& for_agent, RightsCache& rights) {
    if (for_agent.is_sudo()) return true;
    auto loaded = db_.load_resource(member.fmt());
    if (!loaded) return false;
    StoredRecordsOnly stored(db_);
    return check_rights_cached(stored, *loaded, for_agent, Right::Read, &rights).has_value();
}

QueryMember QueryEngine::load_query_member(const Subject& member, const Query& q, RightsCache& rights) {
    return check_member(member, q.for_agent, q.include_nested, rights);
}

QueryMember QueryEngine::check_member(const Subject& member, const ForAgent& for_agent, bool nested,
                                      RightsCache& rights) {
    using Outcome = QueryMember::Outcome;
    auto loaded = db_.load_resource(member.fmt());
    if (!loaded) {
        auto extended = db_.get_resource_extended(member, true, for_agent);
        if (!extended) return {};
        if (!nested) return {Outcome::SubjectOnly, std::nullopt};
        // A redirect has no resource of its own: the member stays listed without one.
        if (!extended->resource) return {Outcome::SubjectOnly, std::nullopt};
        return {Outcome::WithResource, std::move(*extended->resource)};
    }
    Resource resource = std::move(*loaded);
    if (!for_agent.is_sudo()) {
        if (!check_rights_cached(db_, resource, for_agent, Right::Read, &rights)) return {};
    }
    if (!nested) return {Outcome::SubjectOnly, std::nullopt};

    if (did_subject_kind(member.fmt()) != DidSubjectKind::commit) {
        if (auto snapshot = db_.get_crdt_snapshot(resource.subject().to_canonical_string())) {
            PropVals values = resource.propvals();
            values.insert_or_assign(property_url("loroUpdate"), Value::loro_doc(std::move(*snapshot)));
            resource.replace_propvals(std::move(values));
        }
    }
    for (const ClassExtender& extender : db_.class_extenders()) {
        if (!extender.applies_to(resource)) continue;
        if (!extender.matches_classes(resource)) continue;
        auto scope = extender.check_drive_scope(std::nullopt, resource, db_);
        if (!scope) {
            log_event(spdlog::level::warn, log_target,
                      "query member listed without its extender scope check: " + scope.error().message,
                      {{"subject", resource.subject().fmt()}, {"extender", extender.name.value_or("<unnamed>")}});
            continue;
        }
        if (!scope->in_scope) continue;
        PropVals values = resource.propvals();
        values.insert_or_assign(property_url("incomplete"), Value::boolean(true));
        resource.replace_propvals(std::move(values));
        break;
    }
    return {Outcome::WithResource, std::move(resource)};
}

}  // namespace velvary::zorbin::db
