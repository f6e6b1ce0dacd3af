// Removing a resource with its descendants, and bringing lenses into force:
// checking a lens resource and rewriting the resources it touches.
#include <unordered_set>

#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/init.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/lens_activation.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

}  // namespace

Result<void> Db::collect_resource_removal(const Subject& subject, std::vector<StorageOp>& ops,
                                          std::vector<RemovedResource>& removed,
                                          const std::optional<Subject>& drive) {
    return remove_resource_tree(drive, *this, subject, ops, removed);
}

std::optional<Lens> Db::try_activate_lens(const Resource& resource) {
    const std::string subject = normalize_did_subject(resource.subject().to_canonical_string());
    // The same checks as at start-up, so a lens is active or not whichever road brought it in.
    auto lens = prepare_lens(*this, subject, resource);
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
        // stays the one stored, and its history with it. Where none was
        // stored, the one made from the values starts the history afresh.
        std::vector<StorageOp> batch;
        auto written = collect_resource_write(get_crdt_snapshot(key), *resource, batch, false, true, true,
                                              HistoryUpkeep::follow_document);
        if (written) written = apply_transaction(batch);
        if (!written) {
            log_event(spdlog::level::warn, log_target, "Could not backfill lens",
                      {{"subject", text}, {"error", written.error().message}});
        }
    }
}

}  // namespace velvary::zorbin::db
