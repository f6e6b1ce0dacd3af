/*
 * Holds a resource in memory: its subject, its property values, an optional CRDT document and a
 * commit builder collecting the changes not yet saved. Changing a value updates the values and the
 * builder together, and the document where there is one, so that a later save signs exactly what
 * was changed. Work on the document is passed to free functions, which get at the members through
 * a view. The readers derive classes, drive, atoms and JSON from the same state.
 */
#include "velvary/zorbin/resource.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view log_target = "zorbin_lib::resources";

// Compares full class URLs. A value that cannot be read as subjects lists no class and is not an
// error.
bool lists_class(const Value& is_a, std::string_view class_name) {
    auto subjects = is_a.to_subjects();
    if (!subjects) return false;
    const std::string wanted = class_url(class_name);
    for (const auto& s : *subjects)
        if (s == wanted) return true;
    return false;
}

// A document of its own under a fresh peer; a copy, not an export and
// import, so it costs the state held in memory and keeps the history source.
CrdtDoc copy_doc(const CrdtDoc& doc) { return copy_crdt_doc(doc); }

}  // namespace

// For example, "parent" becomes the ontology's base URL followed by /properties/parent.
std::string property_url(std::string_view name) { return fmt::format("{}/properties/{}", ontology_base_url, name); }
std::string class_url(std::string_view name) { return fmt::format("{}/classes/{}", ontology_base_url, name); }

Resource::Resource(std::string_view subject) : subject_(Subject::parse(subject)), builder_(subject_) {}

// The builder is made again because the constructor tied it to another subject. The values are not
// entered in it, so a resource loaded this way does not start with its whole content as pending
// changes.
Resource Resource::from_propvals(Subject subject, PropVals propvals) {
    Resource r("");
    r.subject_ = std::move(subject);
    r.builder_ = CommitBuilder(r.subject_);
    r.propvals_ = std::move(propvals);
    return r;
}

Resource Resource::from_document(Subject subject, PropVals propvals, CrdtDoc doc) {
    Resource r = from_propvals(std::move(subject), std::move(propvals));
    r.crdt_doc_ = std::move(doc);
    return r;
}

// Pending changes are copied along with the values. The document cannot simply be shared, as edits
// to one resource would then reach the other, so it goes through copy_doc.
Resource::Resource(const Resource& other)
    : subject_(other.subject_), propvals_(other.propvals_), builder_(other.builder_) {
    if (other.crdt_doc_) crdt_doc_ = copy_doc(*other.crdt_doc_);
}

Resource& Resource::operator=(const Resource& other) {
    if (this != &other) {
        // The copy is complete before anything here is replaced, so an exception while copying
        // leaves this resource as it was.
        Resource copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The builder's pending sets are not part of the view, so functions working through it cannot
// touch them; remove_propval has to clear them itself.
ResourceCrdtView Resource::crdt_view() {
    return ResourceCrdtView{subject_, propvals_, crdt_doc_, builder_.remove, builder_.crdt_update};
}

Result<Value> Resource::get(std::string_view property) const {
    if (const Value* v = find(property)) return *v;
    return fail(fmt::format("Property {} for resource {} not found", property, subject_.fmt()));
}

// The pointer leads into propvals_ and is good only until that property is removed or the values
// are replaced. get() returns a copy instead.
const Value* Resource::find(std::string_view property) const {
    auto it = propvals_.find(std::string(property));
    return it == propvals_.end() ? nullptr : &it->second;
}

bool Resource::is_commit() const { return resource_is_commit(subject_, propvals_); }

Result<void> Resource::set(std::string property, Value value) {
    // For isA the new classes decide whether the resource stays versioned.
    const bool plain = property == property_url("isA")
                           ? resource_is_commit(subject_, PropVals{{property_url("isA"), value}})
                           : is_commit();
    // Commits carry no document, so for them only the values and the builder are written.
    if (!plain) {
        // The document is made on the first versioned write, before the new value is in propvals_,
        // so it starts from the previous state.
        if (!crdt_doc_) {
            auto doc = materialize_crdt_doc(crdt_view());
            if (!doc) return std::unexpected(doc.error());
            crdt_doc_ = std::move(*doc);
        }
        // Written first because it can fail: an error returns with propvals_ and the builder
        // unchanged.
        if (auto written = value_to_crdt(*crdt_doc_, property, value); !written) return written;
    }
    propvals_.insert_or_assign(property, value);
    // A removal pending from before would be applied after this value at signing.
    builder_.remove.erase(property);
    // Property and value are moved from here, so this has to stay the last step that uses them.
    builder_.set_value(std::move(property), std::move(value));
    return {};
}

// The builder has its own copy of the subject; changing just one would make the next commit name
// the old resource.
void Resource::set_subject(std::string_view subject) {
    subject_ = Subject::parse(subject);
    builder_.subject = subject_;
}

// Replaces the whole isA list with this one class. Going through set() also lets the new class
// decide whether a document is kept.
Result<void> Resource::set_class(std::string_view class_subject) {
    ResourceArray items;
    items.push_back(SubResource::subject(Subject::parse(class_subject)));
    return set(property_url("isA"), Value::resource_array(std::move(items)));
}

// Appends to a list property, starting a new list if there is none. A value of another kind is an
// error and changes nothing. With skip_existing, an item whose text is already listed makes the
// call succeed without a pending change.
Result<void> Resource::push(std::string property, SubResource item, bool skip_existing) {
    ResourceArray items;
    if (const Value* existing = find(property)) {
        const auto* listed = existing->get_if<Value::Kind::ResourceArray>();
        if (!listed) return fail("Wrong datatype, expected ResourceArray");
        if (skip_existing) {
            const std::string text = item.fmt();
            for (const auto& present : *listed)
                if (present.fmt() == text) return {};
        }
        // The builder gets the full list, not just the addition: pushing b onto [a] records a set
        // of [a, b].
        items = *listed;
    }
    items.push_back(std::move(item));
    Value array = Value::resource_array(std::move(items));
    propvals_.insert_or_assign(property, array);
    // The document is kept in step only when it is already loaded; a failure
    // there leaves the values and the commit to carry the change.
    if (crdt_doc_) (void)value_to_crdt(*crdt_doc_, property, array);
    builder_.remove.erase(property);
    builder_.set_value(std::move(property), std::move(array));
    return {};
}

Result<void> Resource::remove_propval(std::string_view property) {
    if (auto removed = remove_crdt_propval(crdt_view(), property); !removed) return removed;
    // A set pending from before would otherwise go into the same commit as the removal. It is
    // erased only once the removal has succeeded.
    builder_.set.erase(std::string(property));
    return {};
}

void Resource::replace_propvals(PropVals propvals) { replace_resource_propvals(crdt_view(), std::move(propvals)); }

// Drops all pending changes but keeps the subject, values and document.
void Resource::reset_commit_builder() { builder_ = CommitBuilder(subject_); }

// A missing or unreadable isA gives an empty list, so callers cannot tell the two apart.
std::vector<std::string> Resource::get_classes() const {
    const Value* is_a = find(property_url("isA"));
    if (!is_a) return {};
    auto subjects = is_a->to_string_list();
    return subjects ? std::move(*subjects) : std::vector<std::string>{};
}

std::optional<Subject> Resource::get_drive() const {
    // An explicit drive property comes first; failing that, a resource of class Drive is its own
    // drive.
    if (const Value* drive = find(property_url("drive"))) return Subject::parse(drive->fmt());
    if (const Value* is_a = find(property_url("isA")); is_a && lists_class(*is_a, "Drive")) return subject_;
    // Nothing else: a drive hint in the subject only says where to look for
    // the resource, and anyone can write one; callers go up the parent chain.
    return std::nullopt;
}

std::vector<Atom> Resource::to_atoms() const {
    log_event(spdlog::level::trace, log_target, "to_atoms");
    std::vector<Atom> atoms;
    atoms.reserve(propvals_.size());
    for (const auto& [property, value] : propvals_) atoms.push_back(Atom{subject_, property, value});
    return atoms;
}

Result<json::Value> Resource::to_json_qv(std::optional<std::string_view> server_url) const {
    log_event(spdlog::level::trace, log_target, "to_json_qv");
    std::string_view server = server_url.value_or("http://localhost");
    // The id and the values are written against the same server, with a local default when the
    // caller names none.
    std::string id = subject_.with_server_url(server);
    return propvals_to_json_qv_map(propvals_with_crdt_snapshot(), id, server, true);
}

Result<std::string> Resource::to_json_qv_text(std::optional<std::string_view> server_url) const {
    auto object = to_json_qv(server_url);
    if (!object) return std::unexpected(object.error());
    std::string out;
    // Sorted keys keep the text independent of the order in which properties were added.
    json::write_sorted_keys(out, *object);
    return out;
}

// Only the values are handed to the lenses, so a translation does not enter the builder as a
// pending change.
std::vector<std::string> Resource::apply_lenses(const LensRegistry& lenses) {
    return lenses.translate_propvals(propvals_);
}

// Gives a pair only when both properties are present and localId is a plain string; a commit never
// has one.
std::optional<std::pair<Subject, std::string>> Resource::local_id_and_parent() const {
    if (did_subject_kind(subject_.fmt()) == DidSubjectKind::commit) return std::nullopt;
    const Value* local_id = find(property_url("localId"));
    if (!local_id || local_id->kind() != Value::Kind::String) return std::nullopt;
    const Value* parent = find(property_url("parent"));
    if (!parent) return std::nullopt;
    return std::pair{Subject::parse(parent->fmt()), local_id->get<Value::Kind::String>()};
}

Result<void> Resource::ensure_materialized() { return zorbin::ensure_materialized(crdt_view()); }

PropVals Resource::propvals_with_crdt_snapshot() const {
    return zorbin::propvals_with_crdt_snapshot({subject_, propvals_, crdt_doc_});
}

std::optional<Bytes> Resource::snapshot_bytes() const {
    return zorbin::resource_snapshot_bytes({subject_, propvals_, crdt_doc_});
}

Result<void> Resource::prepare_crdt_update(std::string_view message) {
    return zorbin::prepare_crdt_update(crdt_view(), message);
}

void Resource::from_crdt_doc(CrdtDoc doc) { zorbin::from_crdt_doc(crdt_view(), std::move(doc)); }

void Resource::from_crdt_parts(CrdtDoc doc, Bytes snapshot, const LensRegistry* lenses) {
    zorbin::from_crdt_parts(crdt_view(), std::move(doc), std::move(snapshot), lenses);
}

Result<void> Resource::clone_crdt_doc(const Resource& source) {
    // The view needs a resource it may modify, and source is const, so a copy is handed over.
    Resource copy = source;
    return zorbin::clone_crdt_doc(crdt_view(), copy.crdt_view());
}

std::optional<Bytes> Resource::export_crdt_updates(const crdt::VersionVector& since) {
    return export_resource_updates(crdt_view(), since);
}

}  // namespace velvary::zorbin
