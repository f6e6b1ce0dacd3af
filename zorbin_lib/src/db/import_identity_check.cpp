/*
 * Decides whether a commit fits the import identity of its resource, which is a local id together
 * with a parent. It compares the old and new states carried by the commit, then looks up the
 * stored records that share the new identity. A changed import resolution must match a full review
 * of those copies, and a record may not join an identity that others already hold unless it is the
 * primary one. Any refusal comes back as an error, and an empty result lets the commit pass.
 */
#include "velvary/zorbin/db/import_identity_check.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "velvary/zorbin/import_identity.hpp"
#include "velvary/zorbin/json_model.hpp"

namespace velvary::zorbin::db {

namespace {

using Identity = std::optional<std::pair<Subject, std::string>>;

bool same_identity(const Identity& a, const Identity& b) {
    // Two missing identities are equal; one missing and one present are not.
    if (!a || !b) return !a && !b;
    return a->first.eq(b->first) && a->second == b->second;
}

Identity identity_of(const std::optional<Resource>& r) {
    if (!r) return std::nullopt;
    return r->local_id_and_parent();
}

std::optional<json::Value> resolution_of(const std::optional<Resource>& r) {
    if (!r) return std::nullopt;
    const Value* v = r->find(property_url("importResolution"));
    // A value of another kind counts as no resolution, the same as a missing one.
    if (!v || v->kind() != Value::Kind::Json) return std::nullopt;
    return v->get<Value::Kind::Json>();
}

bool same_resolution(const std::optional<json::Value>& a, const std::optional<json::Value>& b) {
    if (!a || !b) return !a && !b;
    return json_equal(*a, *b);
}

std::optional<std::string> classes_text(const Resource& r) {
    const Value* v = r.find(property_url("isA"));
    if (!v) return std::nullopt;
    return v->fmt();
}

// A field a review may take from a chosen copy: name, description and fields outside the ontology.
bool protected_field(std::string_view field) {
    if (field == "@id") return true;
    const std::string ontology = property_url("");
    if (!field.starts_with(ontology)) return false;
    return field != property_url("name") && field != property_url("description");
}

// Drops each member with this key and then appends the new value. Without a value the call is a
// plain removal.
void set_member(json::Object& object, const std::string& key, std::optional<json::Value> value) {
    std::erase_if(object, [&](const json::Member& m) { return m.first == key; });
    if (value) object.emplace_back(key, std::move(*value));
}

// Checks the reviewed copies against the stored ones, then works out what the primary record must
// look like and compares the commit with it. The resolution holds an "id", "members" (subject to
// reviewed content) and optional "choices" (field to the subject whose value is taken).
Result<void> review_decision(const AppliedCommit& applied, const std::vector<Resource>& copies) {
    // Needs new_resource to be set; check_import_identity calls this only after finding an
    // identity, which only an existing new resource can have.
    const auto& new_resource = *applied.new_resource;
    auto resolution = resolution_of(applied.new_resource);
    if (!resolution) return fail("Removing an import resolution requires a new reviewed decision");
    const json::Value* members = member(*resolution, "members");
    if (!members || !members->is_object()) return fail("Resolution needs reviewed copies");
    const json::Value* decision_id = member(*resolution, "id");
    const std::size_t n = copies.size();
    // The number of members must equal the number of copies, so a third copy that turned up after
    // a review of two is refused here.
    if (n < 2 || n > 100 || members->as_object().size() != n || !decision_id || !decision_id->is_string() ||
        decision_id->as_string().empty()) {
        return fail("Resolution must review every existing copy (two to 100)");
    }
    const auto new_classes = classes_text(new_resource);
    for (const Resource& copy : copies) {
        auto comparable = import_comparable_json(copy);
        if (!comparable) return std::unexpected(comparable.error());
        const json::Value* reviewed = member(*members, copy.subject().to_canonical_string());
        // A copy edited since the review no longer equals the content recorded for it, so the
        // decision does not apply to it.
        if (!reviewed || !json_equal(*reviewed, *comparable)) {
            return fail("Import resolution is stale; review every copy again");
        }
        if (classes_text(copy) != new_classes) return fail("Import resolution requires matching classes");
    }
    if (!applied.old_resource) return fail("A primary record must already exist");

    // Starts from the primary's old values, so fields without a choice must stay as they were.
    auto consolidated = import_comparable_json(*applied.old_resource);
    if (!consolidated) return std::unexpected(consolidated.error());
    if (!consolidated->is_object()) consolidated = json::Value(json::Object{});
    if (const json::Value* choices = member(*resolution, "choices")) {
        if (!choices->is_object()) return fail("Resolution choices must be an object");
        for (const auto& [field, choice] : choices->as_object()) {
            if (protected_field(field)) return fail("This field is protected from consolidation");
            if (!choice.is_string()) return fail("Choose a reviewed copy");
            const json::Value* chosen = member(*members, choice.as_string());
            if (!chosen) return fail("Choose a reviewed copy");
            // If the old name is "Elm" and the choice for it points to a copy reviewed as "Oak",
            // the expected record has "Oak". If the chosen copy lacks the field, it is removed
            // from the expected record as well.
            const json::Value* value = chosen->is_object() ? member(*chosen, field) : nullptr;
            set_member(consolidated->as_object(), field, value ? std::optional<json::Value>(*value) : std::nullopt);
        }
    }
    auto committed = import_comparable_json(new_resource);
    if (!committed) return std::unexpected(committed.error());
    // The commit may carry only the chosen values: another edit that shows in the comparable form
    // makes the two differ and is refused.
    if (!json_equal(*consolidated, *committed)) return fail("Consolidated values must match the reviewed field choices");
    return {};
}

}  // namespace

Result<void> check_import_identity(Db& db, const AppliedCommit& applied) {
    const auto& old_resource = applied.old_resource;
    const auto& new_resource = applied.new_resource;
    const Identity identity = identity_of(new_resource);

    // Once a record has a resolution it can be neither removed nor given another local id or
    // parent.
    if (old_resource && old_resource->find(property_url("importResolution"))) {
        if (!new_resource || !same_identity(identity, identity_of(old_resource))) {
            return fail("A reviewed primary record must retain its identity and history");
        }
    }
    if (new_resource) {
        const Resource* before = old_resource ? &*old_resource : nullptr;
        if (auto r = check_import_review(before, *new_resource); !r) return std::unexpected(r.error());
        if (auto r = check_link_review(before, *new_resource); !r) return std::unexpected(r.error());
    }
    // Ends the check for removals and for resources without an identity; below this line
    // new_resource is known to be set.
    if (!identity) return {};

    Query copies_query = Query::new_prop_val(property_url("localId"), identity->second);
    // Asked as sudo so that copies the committing agent may not read still count.
    copies_query.for_agent = ForAgent::sudo();
    auto found = db.query(copies_query);
    if (!found) return std::unexpected(found.error());
    std::vector<Resource> copies;
    for (auto& r : found->resources) {
        // The query matched the local id alone, so records with the same id under another parent
        // are left out here.
        if (same_identity(r.local_id_and_parent(), identity)) copies.push_back(std::move(r));
    }

    // Runs only when the resolution was added, changed or removed. It must come before the
    // record's own entry in copies is replaced below, as the review covers the stored states.
    if (!same_resolution(resolution_of(new_resource), resolution_of(old_resource))) {
        if (auto reviewed = review_decision(applied, copies); !reviewed) return std::unexpected(reviewed.error());
    }

    const std::string own = new_resource->subject().to_canonical_string();
    auto same_subject = std::find_if(copies.begin(), copies.end(),
                                     [&](const Resource& c) { return c.subject().to_canonical_string() == own; });
    // A record already among the copies is replaced by its new state, and the primary worked out
    // from the set must then be this record. If X is stored with parent P and local id "7", a new
    // record Y with the same pair is not among the copies and is refused; with no X stored, Y
    // passes.
    if (same_subject != copies.end()) {
        *same_subject = new_resource->clone();
        auto primary = import_resolution_of(copies);
        if (!primary) return std::unexpected(primary.error());
        if (!*primary || Subject::parse(**primary).to_canonical_string() != own) {
            return fail("Import identity already exists; preview again instead of creating a duplicate");
        }
    } else if (!copies.empty()) {
        return fail("Import identity already exists; preview again");
    }
    return {};
}

}  // namespace velvary::zorbin::db
