// What a commit runs around its write besides storing it: the class
// extenders' hooks before and after.
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

// Prefers the resource as the commit leaves it, so extenders are matched on its new classes; the
// old one serves when there is no new one. The pointer leads into applied, which must outlive it.
const Resource* commit_target(const AppliedCommit& applied) {
    if (applied.new_resource) return &*applied.new_resource;
    if (applied.old_resource) return &*applied.old_resource;
    return nullptr;
}

}  // namespace

// Stops at the first scope check or hook that fails and hands its error to the caller, so
// extenders later in the list do not run.
Result<void> Db::run_before_commit(const AppliedCommit& applied, std::optional<std::string>& root) {
    const Resource* target = commit_target(applied);
    if (!target) return {};
    // The last value is true when there was no old resource, that is, when the commit creates it.
    const CommitHookContext context{*this, applied, *target, applied.changed_properties, !applied.old_resource};
    for (const ClassExtender& extender : class_extenders()) {
        if (!extender.matches_classes(*target)) continue;
        if (!extender.applies_to(*target)) {
            log_event(spdlog::level::debug, log_target, "class extender skipped: a plugin cannot extend another plugin",
                      {{"resource", target->subject().fmt()}});
            continue;
        }
        auto scope = extender.check_drive_scope(root, *target, *this);
        if (!scope) return std::unexpected(scope.error());
        // Kept even when this extender proves out of scope, so the next check starts from the root
        // found here.
        root = scope->root;
        if (!scope->in_scope) continue;
        if (!extender.before_commit) continue;
        if (auto done = extender.before_commit(context); !done) return done;
    }
    return {};
}

// Has no way to return an error: a failure is logged and the loop moves on to the next extender.
// root is read here but not updated, unlike before the commit.
void Db::run_after_commit(const AppliedCommit& applied, const std::optional<std::string>& root) {
    const Resource* target = commit_target(applied);
    if (!target) return;
    const CommitHookContext context{*this, applied, *target, applied.changed_properties, !applied.old_resource};
    for (const ClassExtender& extender : class_extenders()) {
        if (!extender.after_commit) continue;
        if (!extender.matches_classes(*target) || !extender.applies_to(*target)) continue;
        auto scope = extender.check_drive_scope(root, *target, *this);
        // A failed scope check becomes the error in done, so the hook is skipped and the failure
        // reaches the same log call as a failing hook.
        Result<void> done = scope ? Result<void>{} : Result<void>(std::unexpected(scope.error()));
        if (scope && !scope->in_scope) continue;
        if (done) done = extender.after_commit(context);
        if (done) continue;
        constexpr std::string_view message = "after_commit extender failed; the commit is saved and still succeeds";
        const std::string name = extender.name.value_or("<anonymous>");
        if (extender.plugin) {
            log_event(spdlog::level::err, log_target, message,
                      {{"extender", name}, {"plugin", *extender.plugin}, {"subject", applied.commit.subject.fmt()},
                       {"commit", applied.commit_resource.subject().fmt()}, {"error", done.error().message}});
        } else {
            log_event(spdlog::level::err, log_target, message,
                      {{"extender", name}, {"subject", applied.commit.subject.fmt()},
                       {"commit", applied.commit_resource.subject().fmt()}, {"error", done.error().message}});
        }
    }
}

}  // namespace velvary::zorbin::db
