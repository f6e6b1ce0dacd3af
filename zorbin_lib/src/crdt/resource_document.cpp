/*
 * Keeps a resource's property map and its CRDT document in step. The document is optional and
 * loaded on demand: materialize_crdt_doc builds it from the snapshot stored among the properties
 * or from the properties themselves, and propvals_from_crdt_doc reads properties back out. After
 * edits to the loaded document, prepare_crdt_update exports what the stored snapshot lacks; it
 * leaves the snapshot entry itself alone. Commits are not versioned, so ensure_materialized loads
 * no document for them.
 */
#include "velvary/zorbin/crdt/resource_document.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "velvary/zorbin/base64.hpp"
#include "velvary/protocol/random.hpp"
#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/genesis.hpp"
#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {
namespace {

std::string prop(std::string_view name) { return ontology_url(fmt::format("/properties/{}", name)); }

[[noreturn]] void fatal(std::string_view what) {
    // A string_view need not end in a null byte, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// The pointer leads into the map's own value, so it must not be used after that entry is replaced
// or erased.
const Bytes* stored_snapshot(const PropVals& propvals) {
    auto it = propvals.find(loro_update_property());
    if (it == propvals.end()) return nullptr;
    return it->second.get_if<Value::Kind::LoroDoc>();
}

bool is_versioned(const ResourceCrdtState& r) { return !resource_is_commit(r.subject, r.propvals); }

// The reader that propvals_from_crdt_doc uses when its caller supplies none.
std::optional<GenesisFields> read_genesis_certificate(std::span<const std::uint8_t> bytes) {
    auto certificate = GenesisCertificate::from_bytes(bytes);
    if (!certificate) return std::nullopt;
    return GenesisFields{certificate->created_at, certificate->signer_key, std::move(certificate->parent),
                         std::move(certificate->drive)};
}

}  // namespace

std::string loro_update_property() { return prop("loroUpdate"); }

// The one rule of what a commit is, for Resource::is_commit too: a
// zorbin:/did:qv: commit subject, or an isA that names the Commit class,
// whether as a single link or as a list of them.
bool resource_is_commit(const Subject& subject, const PropVals& propvals) {
    if (subject.is_commit()) return true;
    auto it = propvals.find(prop("isA"));
    if (it == propvals.end()) return false;
    auto subjects = it->second.to_subjects();
    // An isA value that cannot be read as subjects means "not a commit"; it is not reported as an
    // error.
    if (!subjects) return false;
    const std::string commit_class = ontology_url("/classes/Commit");
    return std::find(subjects->begin(), subjects->end(), commit_class) != subjects->end();
}

// Sources are tried in order: a copy of the loaded document, then the stored snapshot, then a
// rebuild from the properties. The peer id matters only for the rebuild, since the other two bring
// their own history or state.
Result<CrdtDoc> materialize_crdt_doc(const ResourceCrdtView& r, std::optional<std::uint64_t> rebuild_peer) {
    if (r.crdt_doc) return copy_crdt_doc(*r.crdt_doc);
    if (is_versioned(r))
        if (const Bytes* snapshot = stored_snapshot(r.propvals)) return import_crdt_snapshot(*snapshot);
    CrdtDoc doc = new_crdt_doc();
    // The id is set before the first write, so that the rebuilt operations are recorded under it.
    if (rebuild_peer)
        if (auto set = set_crdt_peer_id(doc, *rebuild_peer); !set) return std::unexpected(set.error());
    const std::string loro = loro_update_property();
    for (const auto& [property, value] : r.propvals) {
        // This entry holds a snapshot of the whole document, so writing it as a property would
        // nest the document inside itself.
        if (property == loro) continue;
        if (auto w = value_to_crdt(doc, property, value); !w) return std::unexpected(w.error());
    }
    return doc;
}

// Does nothing when a document is loaded or the resource is a commit, so it can be called
// repeatedly. On failure the resource is left as it was.
Result<void> ensure_materialized(const ResourceCrdtView& r, std::optional<std::uint64_t> rebuild_peer) {
    if (r.crdt_doc || !is_versioned(r)) return {};
    auto doc = materialize_crdt_doc(r, rebuild_peer);
    if (!doc) return std::unexpected(doc.error());
    r.crdt_doc = std::move(*doc);
    return {};
}

Result<void> remove_crdt_propval(const ResourceCrdtView& r, std::string_view property) {
    if (is_versioned(r)) {
        // The document is changed before the map: if loading or removal fails, propvals and
        // commit_remove are still untouched.
        if (auto m = ensure_materialized(r); !m) return m;
        if (!r.crdt_doc) fatal("versioned state not loaded — call ensure_materialized() first");
        if (auto rm = remove_crdt_property(*r.crdt_doc, property); !rm) return rm;
    }
    r.propvals.erase(std::string(property));
    // Recorded even when the map held no such property.
    r.commit_remove.insert(std::string(property));
    return {};
}

// Answers only for a loaded document; resource_snapshot_bytes is the one that falls back to the
// stored bytes.
std::optional<Bytes> export_resource_snapshot(const ResourceCrdtView& r) {
    if (!r.crdt_doc) return std::nullopt;
    return export_crdt_snapshot(*r.crdt_doc);
}

std::optional<Bytes> resource_snapshot_bytes(const ResourceCrdtState& r) {
    // A document left loaded when isA turned the resource into a commit is not stored.
    if (!is_versioned(r)) return std::nullopt;
    // The loaded document goes first because it may hold edits that the stored snapshot has not
    // taken in.
    if (r.crdt_doc) return export_crdt_state(*r.crdt_doc);
    if (const Bytes* snapshot = stored_snapshot(r.propvals)) return *snapshot;
    return std::nullopt;
}

std::optional<Bytes> export_resource_updates(const ResourceCrdtView& r, const crdt::VersionVector& since) {
    if (!r.crdt_doc) return std::nullopt;
    return export_crdt_updates_since(*r.crdt_doc, since);
}

void replace_resource_propvals(const ResourceCrdtView& r, PropVals propvals) {
    r.propvals = std::move(propvals);
    // A loaded document takes precedence over the properties, so keeping the old one would hide
    // the new values from later reads and exports.
    r.crdt_doc.reset();
}

void replace_crdt_doc_with_snapshot(const ResourceCrdtView& r, Bytes snapshot) {
    r.propvals.insert_or_assign(loro_update_property(), Value::loro_doc(std::move(snapshot)));
    // Dropping the document makes the next ensure_materialized import the new snapshot. The other
    // properties are not re-read from it here.
    r.crdt_doc.reset();
}

// Works on a copy: the resource keeps its old snapshot entry even when the loaded document is
// newer.
PropVals propvals_with_crdt_snapshot(const ResourceCrdtState& r) {
    PropVals out = r.propvals;
    if (is_versioned(r) && r.crdt_doc)
        out.insert_or_assign(loro_update_property(), Value::loro_doc(export_crdt_state(*r.crdt_doc)));
    return out;
}

Result<void> clone_crdt_doc(const ResourceCrdtView& target, const ResourceCrdtView& source) {
    target.subject = source.subject;
    target.propvals = source.propvals;
    if (!source.crdt_doc) return {};
    // The source's state is enough to merge: what it took beyond the target
    // is in it, and the history stays where the target reads its own.
    if (target.crdt_doc) return apply_crdt_update(*target.crdt_doc, export_crdt_state(*source.crdt_doc));
    target.crdt_doc = copy_crdt_doc(*source.crdt_doc);
    return {};
}

void from_crdt_parts(const ResourceCrdtView& r, CrdtDoc doc, Bytes snapshot, const LensRegistry* lenses,
                     const GenesisReader& genesis) {
    // The values are read before the document is moved into the resource below.
    PropVals values = propvals_from_crdt_doc(doc, genesis);
    if (lenses) (void)lenses->translate_propvals(values);
    // Added after translation, so the lenses do not see this entry, and it replaces any value of
    // the same name read from the document.
    values.insert_or_assign(loro_update_property(), Value::loro_doc(std::move(snapshot)));
    r.propvals = std::move(values);
    r.crdt_doc = std::move(doc);
}

void from_crdt_doc(const ResourceCrdtView& r, CrdtDoc doc, const GenesisReader& genesis) {
    // The stored copy is the state; the history is kept beside it.
    Bytes snapshot = export_crdt_state(doc);
    from_crdt_parts(r, std::move(doc), std::move(snapshot), nullptr, genesis);
}

Result<void> prepare_crdt_update(const ResourceCrdtView& r, std::string_view message) {
    if (!r.crdt_doc) return {};
    // Committing first attaches the message to the pending edits before they are exported.
    commit_crdt_doc(*r.crdt_doc, message);
    Bytes update;
    if (const Bytes* snapshot = stored_snapshot(r.propvals)) {
        // The stored snapshot's version is in its header: reading the whole
        // snapshot for it would cost as much as the record's state.
        auto stored = decode_crdt_blob_meta(*snapshot);
        if (!stored) return std::unexpected(stored.error());
        // Only changes after the stored version are exported. The stored snapshot is not advanced
        // here, so a second call before it is replaced exports the same changes again.
        update = export_crdt_updates_since(*r.crdt_doc, from_version_map(stored->end_version));
    } else {
        update = export_crdt_snapshot(*r.crdt_doc);
    }
    // An update that carries no change is left out.
    auto meta = crdt::decode_blob_meta(update);
    // An update whose header cannot be read is still kept; only an empty one or one that counts
    // zero changes is dropped, and commit_loro_update then keeps its earlier value.
    if (!update.empty() && !(meta && meta->change_count == 0)) r.commit_loro_update = std::move(update);
    return {};
}

std::string crdt_commit_message(std::int64_t now_ms, std::mt19937_64& rng) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Both bounds are inclusive, so the upper one is 61 for the 62 characters. A time of
    // 1700000000000 gives "c-1700000000000-" and six picked characters, 22 in all.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out = fmt::format("c-{}-", now_ms);
    for (int i = 0; i < 6; ++i) out.push_back(alphabet[pick(rng)]);
    return out;
}

std::int64_t now_unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string crdt_commit_message_now() {
    // Each thread seeds its own generator once, so calls need no lock.
    thread_local std::mt19937_64 rng{protocol::random_u64()};
    return crdt_commit_message(now_unix_ms(), rng);
}

PropVals propvals_from_crdt_doc(const CrdtDoc& doc, const GenesisReader& genesis) {
    const auto datatypes = read_crdt_datatypes(doc);
    const auto properties = read_crdt_properties(doc);
    const std::string read_prop = prop("read"), write_prop = prop("write");
    PropVals out;
    for (const auto& [property, stored] : properties) {
        auto name = datatypes.find(property);
        auto value = crdt_to_value(stored, name == datatypes.end() ? std::nullopt
                                                                   : std::optional<std::string_view>(name->second));
        // A value that does not convert is left out, and the remaining properties are still read.
        if (!value) continue;
        // The read and write lists keep the first of equal entries, in order: a, b, a becomes a,
        // b. Other arrays keep their duplicates.
        if ((property == read_prop || property == write_prop) && value->kind() == Value::Kind::ResourceArray) {
            ResourceArray unique;
            std::set<std::string> seen;
            for (auto& item : value->get<Value::Kind::ResourceArray>())
                if (seen.insert(item.fmt()).second) unique.push_back(std::move(item));
            value = Value::resource_array(std::move(unique));
        }
        out.insert_or_assign(property, std::move(*value));
    }

    const std::string created_at = prop("createdAt"), created_by = prop("createdBy");
    // Fills gaps only: a property the document already holds wins, and text that does not parse as
    // the given type is skipped.
    const auto add = [&](const std::string& property, std::string_view text, DataType::Kind kind) {
        if (out.contains(property)) return;
        if (auto v = Value::new_value(text, DataType(kind))) out.insert_or_assign(property, std::move(*v));
    };
    if (auto g = out.find(prop("genesis")); g != out.end()) {
        auto bytes = decode_base64_lenient(g->second.fmt());
        std::optional<GenesisFields> cert;
        if (bytes) cert = genesis ? genesis(*bytes) : read_genesis_certificate(*bytes);
        if (cert) {
            if (cert->created_at > 0) add(created_at, std::to_string(cert->created_at), DataType::Kind::Timestamp);
            std::string key = encode_base64_url(std::span<const std::uint8_t>(cert->signer));
            while (!key.empty() && key.back() == '=') key.pop_back();
            add(created_by, "zorbin:agent:" + key, DataType::Kind::ZorbinUrl);
            if (!cert->parent.empty()) add(prop("parent"), cert->parent, DataType::Kind::ZorbinUrl);
            if (!cert->drive.empty()) add(prop("drive"), cert->drive, DataType::Kind::ZorbinUrl);
            // A readable certificate settles the matter: the first change is not consulted, even
            // for a field the certificate left empty.
            return out;
        }
    }
    // Reached when the genesis value is absent or unreadable. The first change then supplies the
    // creation time, and its message stands in for the creator if it parses as a ZorbinUrl.
    if (auto first = crdt_first_change(doc)) {
        if (first->timestamp_ms > 0) add(created_at, std::to_string(first->timestamp_ms), DataType::Kind::Timestamp);
        if (first->message && !first->message->empty()) add(created_by, *first->message, DataType::Kind::ZorbinUrl);
    }
    return out;
}

// Imports into a scratch document, so no resource is touched; bytes that fail to import give
// nullopt.
std::optional<PropVals> propvals_from_crdt_bytes(std::span<const std::uint8_t> bytes, const GenesisReader& genesis) {
    auto doc = new_crdt_doc();
    if (!import_crdt_bytes(doc, bytes)) return std::nullopt;
    return propvals_from_crdt_doc(doc, genesis);
}

// An import failure and a missing genesis property both give nullopt. Otherwise the property's
// text is returned without decoding the certificate.
std::optional<std::string> genesis_of_crdt_bytes(std::span<const std::uint8_t> bytes) {
    auto values = propvals_from_crdt_bytes(bytes);
    if (!values) return std::nullopt;
    auto it = values->find(prop("genesis"));
    if (it == values->end()) return std::nullopt;
    return it->second.fmt();
}

}  // namespace velvary::zorbin
