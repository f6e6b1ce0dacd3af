/*
 * Guards the identity and content of imported records. find_by_local_id looks up which existing
 * resource a local ID belongs to, and import_resolution_of settles the answer from the copies
 * found. check_import_review and check_link_review compare a resource before and after an edit
 * with the review data stored in the new version, and reject the edit if the reviewed state is no
 * longer current. Content is compared in its JSON-QV form.
 */
#include "velvary/zorbin/import_identity.hpp"

#include <array>
#include <set>

#include "velvary/zorbin/json_model.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/zorbin/parent_chain.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

namespace {

// Dropped by import_comparable_json, so that copies differing only in these fields count as equal.
constexpr std::array<std::string_view, 10> kBookkeeping = {
    "subject", "loroUpdate", "lastCommit", "createdAt", "updatedAt",
    "createdBy", "modifiedAt", "modifiedBy", "genesis", "importResolution"};

// Names that a source may not supply as values; check_import_review refuses a baseline whose
// values hold one of them.
constexpr std::array<std::string_view, 6> kReservedSourceKeys = {
    "importBaseline", "importResolution", "importReferenceReview", "localId", "parent", "isA"};

// The JSON-QV object of a resource, read back as JSON.
Result<json::Value> document_of(const Resource& resource) {
    auto written = resource.to_json_qv();
    if (!written) return std::unexpected(written.error());
    auto read = json::parse(json_qv_text(*written));
    if (!read) return std::unexpected(ZorbinError::from_json_error(read.error()));
    return std::move(*read);
}

// Null stands for both a missing property and one that is not JSON. The pointer leads into
// resource, so it must not outlive it.
const json::Value* json_prop(const Resource& resource, std::string_view name) {
    const Value* v = resource.find(property_url(name));
    if (!v || v->kind() != Value::Kind::Json) return nullptr;
    return &v->get<Value::Kind::Json>();
}

// The kind is tested before the number is read, so a 1 stored as text does not pass.
bool is_version_one(const json::Value* v) { return v && v->kind() == json::Kind::unsigned_int && v->as_u64() == 1; }

// Both absent, or both present and equal.
bool same_presence(const json::Value* a, const json::Value* b) {
    if (!a || !b) return !a && !b;
    return json_equal(*a, *b);
}

// Unlike same_presence, two absent values do not count as equal.
bool present_equal(const json::Value* a, const json::Value* b) { return a && b && json_equal(*a, *b); }

}  // namespace

Result<std::optional<std::string>> find_by_local_id(Storelike& store, std::string_view local_id,
                                                    const Subject& parent, bool search_descendants) {
    Query q = Query::new_prop_val(property_url("localId"), local_id);
    // Runs as sudo so that the identity found does not depend on who is importing; a copy hidden
    // from the user still counts.
    q.for_agent = ForAgent::sudo();
    auto found = store.query(q);
    if (!found) return std::unexpected(found.error());
    std::vector<Resource> kept;
    for (auto& resource : found->resources) {
        // With search_descendants any resource that has parent as an ancestor counts; otherwise
        // only a direct child does, and a copy without a parent is dropped.
        if (search_descendants) {
            if (has_ancestor(resource, store, parent.fmt())) kept.push_back(std::move(resource));
            continue;
        }
        const Value* own_parent = resource.find(property_url("parent"));
        if (!own_parent) continue;
        if (Subject::parse(own_parent->fmt()).to_canonical_string() == parent.to_canonical_string()) {
            kept.push_back(std::move(resource));
        }
    }
    return import_resolution_of(kept);
}

Result<std::optional<std::string>> import_resolution_of(const std::vector<Resource>& copies) {
    // Finding no copy is not an error: the empty optional says that nothing matches yet.
    if (copies.empty()) return std::optional<std::string>{};
    // A single copy that carries a resolution record still goes through the full test below,
    // because its record may name members that are no longer among the copies.
    if (copies.size() == 1 && !json_prop(copies[0], "importResolution")) {
        return std::optional(copies[0].subject().fmt());
    }
    std::vector<std::string> candidates;
    // A copy becomes a candidate if its record names itself as canonical and describes the present
    // set of copies. Say A and B share an ID and A's record lists both: A is chosen while B's
    // content equals the entry stored for it, and an edit to B makes the call fail.
    for (const auto& c : copies) {
        const json::Value* record = json_prop(c, "importResolution");
        if (!record) continue;
        const json::Value* members = member(*record, "members");
        const json::Value* supersedes = member(*record, "supersedes");
        const json::Value* canonical = member(*record, "canonical");
        if (!members || !members->is_object() || !supersedes || !supersedes->is_array() ||
            !is_version_one(member(*record, "version")) || !canonical || !canonical->is_string() ||
            canonical->as_string() != c.subject().to_canonical_string()) {
            continue;
        }
        // Equal counts here, plus an entry for each copy below, mean that the record has no
        // members beyond the copies found.
        if (sorted_members(members->as_object()).size() != copies.size()) continue;
        bool ok = true;
        for (const auto& d : copies) {
            const json::Value* entry = member(*members, d.subject().to_canonical_string());
            if (!entry) {
                ok = false;
                break;
            }
            // The canonical copy needs an entry, but its content is not compared, so it can be
            // edited after the decision.
            if (&d == &c) continue;
            auto comparable = import_comparable_json(d);
            if (!comparable) return std::unexpected(comparable.error());
            if (!json_equal(*comparable, *entry)) {
                ok = false;
                break;
            }
            // Another copy's record is tolerated only if its id is listed in supersedes. A record
            // without an id cannot be listed and rules c out.
            if (const json::Value* other = json_prop(d, "importResolution")) {
                const json::Value* id = member(*other, "id");
                bool superseded = false;
                if (id) {
                    for (const auto& s : supersedes->as_array()) superseded = superseded || json_equal(s, *id);
                }
                if (!superseded) {
                    ok = false;
                    break;
                }
            }
        }
        if (ok) candidates.push_back(c.subject().fmt());
    }
    // No candidate and several candidates both fail; the function does not pick among equals.
    if (candidates.size() == 1) return std::optional(std::move(candidates[0]));
    return fail("Ambiguous import identity: review all copies again before importing");
}

Result<json::Value> import_comparable_json(const Resource& resource) {
    auto doc = document_of(resource);
    // An error or a document that is not an object goes back unchanged, so the code below can rely
    // on an object.
    if (!doc || !doc->is_object()) return doc;
    std::set<std::string> drop{"@id"};
    for (auto name : kBookkeeping) drop.insert(property_url(name));
    json::Object kept;
    for (auto& m : doc->as_object()) {
        if (!drop.contains(m.first)) kept.push_back(std::move(m));
    }
    return json::Value(std::move(kept));
}

Result<void> check_import_review(const Resource* before, const Resource& after) {
    const Value* baseline_value = after.find(property_url("importBaseline"));
    if (!baseline_value || baseline_value->kind() != Value::Kind::Json) return {};
    const json::Value& baseline = baseline_value->get<Value::Kind::Json>();

    const json::Value* old_baseline = nullptr;
    if (before) {
        if (const Value* old = before->find(property_url("importBaseline"))) {
            if (old->kind() == Value::Kind::Json) {
                // An unchanged baseline means that this edit is not a new import, so ordinary
                // local edits pass without a review. An old baseline that is not JSON is treated
                // as absent.
                if (json_equal(old->get<Value::Kind::Json>(), baseline)) return {};
                old_baseline = &old->get<Value::Kind::Json>();
            }
        }
    }

    const json::Value* values = member(baseline, "values");
    if (!values || !values->is_object()) return fail("Import baseline needs source values");
    for (auto name : kReservedSourceKeys) {
        if (member(*values, property_url(name))) {
            return fail("Import source values cannot contain identity or baseline fields");
        }
    }
    const json::Value* previous_source = old_baseline ? member(*old_baseline, "values") : nullptr;
    const json::Value* previous = member(baseline, "previous");
    static const json::Value empty_object{json::Object{}};
    // previous must repeat the source values of the stored baseline, or be an empty object if
    // there are none. If another import with different values was applied after the preview, the
    // stored values have moved on and the comparison fails.
    if (!previous || !json_equal(*previous, previous_source ? *previous_source : empty_object)) {
        return fail("Import preview is stale; preview this source again before applying");
    }

    json::Value before_doc{json::Object{}};
    if (before) {
        auto doc = document_of(*before);
        if (!doc) return std::unexpected(doc.error());
        before_doc = std::move(*doc);
    }
    auto after_doc = document_of(after);
    if (!after_doc) return std::unexpected(after_doc.error());
    const json::Value* resolution = member(baseline, "resolution");
    if (resolution && !resolution->is_object()) resolution = nullptr;

    // Three-way comparison for each source field: u is the value before the edit, v the value
    // after it, and source the incoming one. Without a before resource u is absent throughout.
    for (const auto* m : sorted_members(values->as_object())) {
        const std::string& k = m->first;
        const json::Value& source = m->second;
        const json::Value* u = member(before_doc, k);
        const json::Value* v = member(*after_doc, k);
        // A decision replaces the general rules below for its field, which is how a conflict with
        // a local edit can be resolved.
        if (const json::Value* decision = resolution ? member(*resolution, k) : nullptr) {
            const json::Value* present = member(*decision, "present");
            const json::Value* seen = member(*decision, "value");
            // The decision records what was seen at review time. With present true and a value, u
            // must still equal that value; in the other cases the field must still be absent.
            bool fresh = (present && present->is_bool() && present->as_bool() && seen) ? present_equal(u, seen) : !u;
            if (!fresh) return fail("Import resolution is stale; review the current value again");
            const json::Value* choice = member(*decision, "choice");
            bool matches = false;
            // The choice "source" demands the incoming value in the result, and "local" demands
            // that the edit left the field alone. Any other or missing choice leaves matches false
            // and fails.
            if (choice && choice->is_string() && choice->as_string() == "source") matches = v && json_equal(*v, source);
            if (choice && choice->is_string() && choice->as_string() == "local") matches = same_presence(u, v);
            if (!matches) return fail("Import resolution does not match the reviewed choice");
            continue;
        }
        if (!before) {
            if (!(v && json_equal(*v, source))) return fail("Imported value did not preserve its source datatype");
            continue;
        }
        // Without earlier source values a local edit cannot be told from an old import, so the
        // field must already equal the source and stay as it is.
        if (!previous_source) {
            if (!(u && json_equal(*u, source) && present_equal(v, u))) {
                return fail("Existing import has no baseline; local values must be reviewed before adoption");
            }
            continue;
        }
        // Leaving a field as it was is accepted, even if the source has a different value.
        if (same_presence(u, v)) continue;
        // Overwriting is allowed only where the local value still equals the last imported one.
        // With last import 1, local 1 and source 2, writing 2 passes. With local 5 instead,
        // writing 2 is a conflict, while keeping 5 has already passed above.
        bool untouched = same_presence(u, member(*previous_source, k));
        if (!(untouched && v && json_equal(*v, source))) {
            return fail("Import conflicts with a local edit; preview again and resolve the conflict");
        }
    }
    return {};
}

Result<void> check_link_review(const Resource* before, const Resource& after) {
    const Value* review_value = after.find(property_url("importReferenceReview"));
    if (!review_value) return {};
    if (review_value->kind() != Value::Kind::Json) return fail("Link review must be JSON");
    const json::Value& review = review_value->get<Value::Kind::Json>();
    if (before) {
        const Value* old = before->find(property_url("importReferenceReview"));
        // A review carried over unchanged from the previous version was checked when it was added,
        // so later edits are not held to it.
        if (old && old->kind() == Value::Kind::Json && json_equal(old->get<Value::Kind::Json>(), review)) return {};
    }
    const json::Value* id = member(review, "id");
    if (!id || !id->is_string() || id->as_string().empty()) return fail("Link review needs an ID");
    const json::Value* changes = member(review, "changes");
    if (!changes || !changes->is_array()) return fail("Link review needs changes");
    if (changes->as_array().empty() || changes->as_array().size() > 100) {
        return fail("Review between one and 100 link fields");
    }
    if (!before) return fail("Link review requires an existing record");

    std::optional<json::Value> before_doc;
    std::optional<json::Value> after_doc;
    std::set<std::string> seen;
    const std::string protected_prefix = property_url("");
    for (const auto& change : changes->as_array()) {
        const json::Value* property = member(change, "property");
        if (!property || !property->is_string()) return fail("Link review needs a property");
        const std::string& prop = property->as_string();
        // insert records the property and reports a repeat in one step, so a second change for the
        // same property fails.
        if (prop.starts_with(protected_prefix) || !seen.insert(prop).second) {
            return fail("Protected or duplicate link field");
        }
        // Both versions must have the property: a review can rewrite a link but not add or remove
        // one.
        auto old_value = before->get(prop);
        if (!old_value) return std::unexpected(old_value.error());
        auto new_value = after.get(prop);
        if (!new_value) return std::unexpected(new_value.error());
        // By datatype: a nested resource counts as a link value.
        auto old_kind = old_value->datatype().kind();
        bool typed = old_kind == DataType::Kind::ZorbinUrl || old_kind == DataType::Kind::ResourceArray;
        // The kind must also stay the same, so a single link cannot turn into a list or the
        // reverse.
        if (!typed || new_value->datatype().kind() != old_kind) return fail("Only typed links can be rewritten");
        // Both documents are built once, on the first change that passes the checks above, and
        // then serve the rest of the loop.
        if (!before_doc) {
            auto b = document_of(*before);
            if (!b) return std::unexpected(b.error());
            auto a = document_of(after);
            if (!a) return std::unexpected(a.error());
            before_doc = std::move(*b);
            after_doc = std::move(*a);
        }
        // If the review saw one link and the record has since gained a second, before no longer
        // matches and the edit is refused.
        if (!same_presence(member(change, "before"), member(*before_doc, prop))) {
            return fail("Link review is stale; review the current links again");
        }
        if (!same_presence(member(change, "after"), member(*after_doc, prop))) {
            return fail("Link update does not match the reviewed value");
        }
    }
    return {};
}

}  // namespace velvary::zorbin
