// Keeping the lenses in force while the store runs: a lens written (by a
// commit or as a whole resource) is checked and, when valid, activated and
// applied to the resources it touches; a property written may complete a
// lens that could not be activated before; a destroyed lens leaves the
// registry.
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

void Db::lens_upkeep(const Resource& resource) {
    const std::string canonical = resource.subject().to_canonical_string();
    const auto kind = did_subject_kind(canonical);
    if (kind == DidSubjectKind::lens) {
        if (auto lens = try_activate_lens(resource)) backfill_lens(*lens);
    } else if (kind == DidSubjectKind::prop) {
        // A copy: activation changes the list while it is walked.
        for (const std::string& text : inactive_lenses()) {
            auto lens_resource = get_resource(Subject::parse(text));
            if (!lens_resource) continue;
            if (auto lens = try_activate_lens(*lens_resource)) backfill_lens(*lens);
        }
    }
}

void Db::deactivate_lens(std::string_view subject) {
    const std::string text = normalize_did_subject(subject);
    mark_lens_active(text);
    registries_.lenses().deactivate(text);
}

}  // namespace velvary::zorbin::db
