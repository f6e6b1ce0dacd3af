#include "velvary/zorbin/commit_signing.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/storelike.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin {

namespace {

// The resource's document before any of the pending changes.
std::optional<Bytes> base_snapshot(const Resource& resource) {
    if (resource.crdt_doc()) return export_crdt_snapshot(*resource.crdt_doc());
    if (const Value* stored = resource.find(property_url("loroUpdate"));
        stored && stored->kind() == Value::Kind::LoroDoc) {
        return stored->get<Value::Kind::LoroDoc>();
    }
    Resource copy = resource.clone();
    if (!copy.ensure_materialized() || !copy.crdt_doc()) return std::nullopt;
    return export_crdt_snapshot(*copy.crdt_doc());
}

}  // namespace

Result<Commit> sign_at(CommitBuilder builder, const Agent& agent, Storelike& store, const Resource& resource,
                       const MillisClock& now) {
    const bool property_changes = !builder.set.empty() || !builder.remove.empty();
    if (!builder.crdt_update && !property_changes && resource.crdt_doc()) {
        builder.crdt_update = export_crdt_snapshot(*resource.crdt_doc());
    }
    const std::optional<Bytes> base = base_snapshot(resource);
    const std::int64_t created_at = now();

    log_event(spdlog::level::trace, "zorbin_lib::commit", "sign_at");
    std::optional<Bytes> update;
    if (property_changes) {
        std::optional<CrdtDoc> doc;
        if (base) {
            auto opened = import_crdt_snapshot(*base);
            if (!opened) return std::unexpected(opened.error());
            doc = std::move(*opened);
        } else if (builder.crdt_update) {
            auto opened = import_crdt_snapshot(*builder.crdt_update);
            if (!opened) return std::unexpected(opened.error());
            doc = std::move(*opened);
        } else {
            doc = new_crdt_doc();
        }
        // Bytes that do not fit the base document are dropped; the property
        // changes still apply.
        if (builder.crdt_update) (void)apply_crdt_update(*doc, *builder.crdt_update);
        for (const auto& [property, value] : builder.set) {
            if (auto w = value_to_crdt(*doc, property, value); !w) return std::unexpected(w.error());
        }
        for (const auto& property : builder.remove) {
            if (auto r = remove_crdt_property(*doc, property); !r) return std::unexpected(r.error());
        }
        commit_crdt_doc(*doc, fmt::format("c-{}-{}", now(), random_string(6)));
        update = export_crdt_snapshot(*doc);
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
    return commit;
}

}  // namespace velvary::zorbin
