// Removing a resource with its descendants, and bringing lenses into force:
// checking a lens resource and rewriting the resources it touches.
#include <unordered_set>

#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/lens_activation.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

Result<Lens> validate_lens(Db& db, const Resource& resource, const std::string& subject) {
    if (auto identity = verify_lens_subject(subject, resource.propvals()); !identity) {
        return std::unexpected(identity.error());
    }
    Lens lens;
    lens.subject = subject;
    auto from = get_normalized_subject(resource, property_url("lensFrom"));
    if (!from) return std::unexpected(from.error());
    auto to = get_normalized_subject(resource, property_url("lensTo"));
    if (!to) return std::unexpected(to.error());
    auto parent = get_normalized_subject(resource, property_url("parent"));
    if (!parent) return std::unexpected(parent.error());
    lens.from = std::move(*from);
    lens.to = std::move(*to);

    auto transform_value = resource.get(property_url("lensTransform"));
    if (!transform_value) return std::unexpected(transform_value.error());
    auto transform_json = value_as_json(*transform_value);
    if (!transform_json) return std::unexpected(transform_json.error());
    auto transform = LensTransform::parse(*transform_json);
    if (!transform) return std::unexpected(transform.error());
    lens.transform = std::move(*transform);

    auto target = lens_property(db, lens.to);
    if (!target) return std::unexpected(target.error());
    auto target_parent = get_normalized_subject(*target, property_url("parent"));
    if (!target_parent) return std::unexpected(target_parent.error());
    if (*target_parent != *parent) {
        return fail(fmt::format("Lens {} belongs to {}, but {} belongs to {}: a lens only applies within the "
                                "ontology that owns its target",
                                subject, *parent, lens.to, *target_parent));
    }
    auto source = lens_property(db, lens.from);
    if (!source) return std::unexpected(source.error());
    lens.from_datatype = datatype_of(*source);
    lens.to_datatype = datatype_of(*target);
    return lens;
}

}  // namespace

Result<void> Db::collect_resource_removal(const Subject& subject, std::vector<StorageOp>& ops,
                                          std::vector<RemovedResource>& removed,
                                          const std::optional<Subject>& drive) {
    return remove_resource_tree(drive, *this, subject, ops, removed);
}

std::optional<Lens> Db::try_activate_lens(const Resource& resource) {
    const std::string subject = normalize_did_subject(resource.subject().to_canonical_string());
    auto lens = validate_lens(*this, resource, subject);
    if (!lens) {
        log_event(spdlog::level::debug, log_target, "Lens is not active",
                  {{"lens", subject}, {"error", lens.error().message}});
        mark_lens_inactive(subject);
        return std::nullopt;
    }
    mark_lens_active(subject);
    activate_lens(*this, *lens);
    return std::move(*lens);
}

void Db::backfill_lens(const Lens& lens) {
    std::vector<std::string> subjects;
    std::unordered_set<std::string> kept;
    for (const std::string& property : {lens.from, lens.to}) {
        for (auto& entry : scan_prop_val_sub_index(*this, property, std::nullopt)) {
            if (!entry) continue;
            std::string text = entry->subject.fmt();
            if (kept.insert(text).second) subjects.push_back(std::move(text));
        }
    }
    for (const std::string& text : subjects) {
        Subject subject = parse_subject(text);
        const std::string key = subject.to_canonical_string();
        // The read and the rewrite are one write, so no other write of the record falls between them.
        auto turn = write_turn();
        auto resource = get_resource(subject);
        if (!resource) continue;
        // The write runs the registered lenses over the values; the document
        // stays the one stored, so its history is not rebuilt.
        std::vector<StorageOp> batch;
        auto written = collect_resource_write(get_crdt_snapshot(key), *resource, batch, false, true, true);
        if (written) written = apply_transaction(batch);
        if (!written) {
            log_event(spdlog::level::warn, log_target, "Could not backfill lens",
                      {{"subject", text}, {"error", written.error().message}});
        }
    }
}

}  // namespace velvary::zorbin::db
