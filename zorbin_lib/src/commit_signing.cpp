#include "velvary/zorbin/commit_signing.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/storelike.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin {

namespace {

// The resource's document before any of the pending changes, as a copy of
// its own: exporting and importing a snapshot would fold the history away and
// cost the whole state. The copy writes under a peer of its own.
Result<std::optional<CrdtDoc>> base_document(const Resource& resource) {
    if (resource.crdt_doc()) {
        crdt::Document copy = resource.crdt_doc()->with([](crdt::Document& d) {
            d.commit();
            return crdt::Document(d);
        });
        if (auto peer = copy.set_peer(crdt::random_peer_id()); !peer) {
            return std::unexpected(ZorbinError::other_error(peer.error()));
        }
        return std::optional<CrdtDoc>(CrdtDoc(std::move(copy)));
    }
    if (const Value* stored = resource.find(property_url("loroUpdate"));
        stored && stored->kind() == Value::Kind::LoroDoc) {
        auto opened = import_crdt_snapshot(stored->get<Value::Kind::LoroDoc>());
        if (!opened) return std::unexpected(opened.error());
        return std::optional<CrdtDoc>(std::move(*opened));
    }
    Resource copy = resource.clone();
    if (!copy.ensure_materialized() || !copy.crdt_doc()) return std::optional<CrdtDoc>();
    return std::optional<CrdtDoc>(*copy.crdt_doc());
}

// The version of the snapshot the store holds for the resource, read from the
// blob's header; none when the resource carries no stored snapshot.
std::optional<crdt::VersionVector> stored_version(const Resource& resource) {
    const Value* stored = resource.find(property_url("loroUpdate"));
    if (!stored || stored->kind() != Value::Kind::LoroDoc) return std::nullopt;
    auto meta = decode_crdt_blob_meta(stored->get<Value::Kind::LoroDoc>());
    if (!meta) return std::nullopt;
    return from_version_map(meta->end_version);
}

// Whether the document already holds the value as the property's entry.
bool holds_value(const std::map<std::string, crdt::CrdtValue>& properties,
                 const std::map<std::string, std::string>& datatypes, const std::string& property, const Value& value) {
    auto entry = properties.find(property);
    if (entry == properties.end()) return false;
    auto name = datatypes.find(property);
    auto read = crdt_to_value(entry->second, name == datatypes.end() ? std::nullopt
                                                                     : std::optional<std::string_view>(name->second));
    return read && *read == value;
}

}  // namespace

Result<Commit> sign_at(CommitBuilder builder, const Agent& agent, Storelike& store, const Resource& resource,
                       const MillisClock& now) {
    const bool property_changes = !builder.set.empty() || !builder.remove.empty();
    if (!builder.crdt_update && !property_changes && resource.crdt_doc()) {
        builder.crdt_update = export_crdt_snapshot(*resource.crdt_doc());
    }
    const std::int64_t created_at = now();

    log_event(spdlog::level::trace, "zorbin_lib::commit", "sign_at");
    std::optional<Bytes> update;
    if (property_changes) {
        auto base = base_document(resource);
        if (!base) return std::unexpected(base.error());
        std::optional<CrdtDoc> doc = std::move(*base);
        if (!doc && builder.crdt_update) {
            auto opened = import_crdt_snapshot(*builder.crdt_update);
            if (!opened) return std::unexpected(opened.error());
            doc = std::move(*opened);
        } else if (!doc) {
            doc = new_crdt_doc();
        }
        // Bytes that do not fit the base document are dropped; the property
        // changes still apply.
        if (builder.crdt_update) (void)apply_crdt_update(*doc, *builder.crdt_update);
        // A value the document already holds (the resource's own setters wrote
        // it) is not written again: the change would carry it twice.
        const auto properties = read_crdt_properties(*doc);
        const auto datatypes = read_crdt_datatypes(*doc);
        for (const auto& [property, value] : builder.set) {
            if (holds_value(properties, datatypes, property, value)) continue;
            if (auto w = value_to_crdt(*doc, property, value); !w) return std::unexpected(w.error());
        }
        for (const auto& property : builder.remove) {
            if (!properties.contains(property)) continue;
            if (auto r = remove_crdt_property(*doc, property); !r) return std::unexpected(r.error());
        }
        commit_crdt_doc(*doc, fmt::format("c-{}-{}", now(), random_string(6)));
        // What the store lacks, not the whole history: the changes since the
        // snapshot it holds, or everything for a resource it has not stored.
        if (auto version = stored_version(resource)) update = export_crdt_updates_since(*doc, *version);
        else update = export_crdt_snapshot(*doc);
    } else {
        update = std::move(builder.crdt_update);
    }

    Commit commit;
    commit.subject = builder.subject;
    commit.signer = agent.subject;
    commit.created_at = created_at;
    if (builder.destroy) commit.destroy = true;
    commit.previous_commit = std::move(builder.previous_commit);
    if (builder.is_genesis) commit.is_genesis = true;
    commit.loro_update = std::move(update);

    auto text = serialize_deterministically_json_qv(commit, store);
    if (!text) return fail("Failed serializing commit: " + text.error().message);
    if (!agent.private_key) return fail("No private key in agent");
    auto signature = sign_message(*text, *agent.private_key, agent.public_key);
    if (!signature) {
        return fail(fmt::format("Failed to sign message for resource {} with agent {}: {}", commit.subject.fmt(),
                                agent.subject.fmt(), signature.error().message));
    }
    commit.signature = std::move(*signature);
    keep_signed_text(commit, std::move(*text), store);
    return commit;
}

}  // namespace velvary::zorbin
