/*
 * Decides whether a class extender has a say over a resource, judged by the resource's classes, by
 * its drive and by whether the extender comes from a plugin. Declared classes are put in canonical
 * form when they are set, and a resource's classes are brought to the same form when compared. The
 * drive check climbs the parent chain to a root and hands that root back, so a caller can pass it
 * in again and spare the climb.
 */
#include "velvary/zorbin/class_extender.hpp"

#include <fmt/format.h>

#include <set>

#include "velvary/zorbin/crdt/document_text.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/parent_chain.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/url.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::class_extender";

// Unicode's white space, so that a class written with a no-break or an
// ideographic space around it still names the same class.
std::string canonical_class(std::string_view text) {
    return Subject::parse(trim_whitespace(text)).to_canonical_string();
}

std::string list_text(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out + "]";
}

}  // namespace

// Replaces the earlier list rather than adding to it. matches_classes compares these entries as
// they stand, so one stored without canonical_class could miss its match.
ClassExtender& ClassExtender::set_classes(const std::vector<std::string>& texts) {
    classes.clear();
    for (const auto& t : texts) classes.push_back(canonical_class(t));
    return *this;
}

bool ClassExtender::applies_to(const Resource& resource) const {
    // Without a plugin there is no restriction; a plugin's extender stays off the Plugin and
    // Installation resources themselves.
    if (!plugin) return true;
    const std::string plugin_class = class_url("Plugin");
    const std::string installation_class = class_url("Installation");
    for (const auto& c : resource.get_classes()) {
        if (c == plugin_class || c == installation_class) return false;
    }
    return true;
}

bool ClassExtender::matches_classes(const Resource& resource) const {
    auto resource_classes = resource.get_classes();
    if (resource_classes.empty()) return false;
    for (const auto& c : resource_classes) {
        std::string canonical = canonical_class(c);
        for (const auto& declared : classes) {
            if (declared == canonical) return true;
        }
    }
    // An extender that declares nothing also ends in false, but without a log entry.
    if (!classes.empty()) {
        log_event(spdlog::level::debug, kTarget, "class extender skipped: no class in common",
                  {{"extender", name.value_or("<unnamed>")},
                   {"declares", list_text(classes)},
                   {"resource_is_a", list_text(resource_classes)}});
    }
    return false;
}

void ClassExtender::warn_on_url_classes() const {
    for (const auto& declared : classes) {
        auto url = Url::parse(declared);
        if (!url) continue;
        std::string path = url->path();
        if (!path_is_did_subject(path)) continue;
        // The path's leading slash goes, leaving the bare identifier that the message recommends.
        std::string_view rest = std::string_view(path).substr(1);
        log_event(spdlog::level::warn, kTarget,
                  fmt::format("class extender declares a class by URL, not by subject — it will never match. Use the "
                              "bare identifier instead: {}",
                              rest),
                  {{"extender", name.value_or("<unnamed>")}, {"declared", declared}});
    }
}

Result<ClassExtender::DriveScope> ClassExtender::check_drive_scope(const std::optional<std::string>& known_root,
                                                                  const Resource& resource, Storelike& store) const {
    if (!scoped_to) return DriveScope{true, known_root};
    // Read against the store's base, so a URL on this server and its internal form compare equal.
    auto canonical = [&](std::string_view text) { return store.parse_subject(text).to_canonical_string(); };
    const std::string scope = canonical(*scoped_to);
    // The drive itself is in scope and counts as its own root, so no climb is needed.
    if (canonical(resource.subject().fmt()) == scope) {
        return DriveScope{true, resource.subject().fmt()};
    }
    std::optional<std::string> root = known_root;
    if (!root) {
        // get_parent stops at a resource that is its own parent; the seen set stops longer loops.
        std::set<std::string> seen{resource.subject().to_canonical_string()};
        Resource current = resource;
        // Each step overwrites root, so the last parent reached is what remains: page, folder,
        // drive leaves the drive. In a loop a, b, a the second a is already in seen and the climb
        // ends.
        while (auto parent = get_parent(current, store)) {
            root = parent->subject().fmt();
            if (!seen.insert(parent->subject().to_canonical_string()).second) break;
            current = std::move(*parent);
        }
        // No parent, and not the drive itself: out of scope, with no root to report.
        if (!root) return DriveScope{false, std::nullopt};
    }
    if (canonical(*root) == scope) return DriveScope{true, root};
    log_event(spdlog::level::debug, kTarget, "class extender skipped: resource is in a different drive",
              {{"extender", name.value_or("<unnamed>")}, {"scoped_to", *scoped_to}, {"resource_root", *root}});
    return DriveScope{false, root};
}

}  // namespace velvary::zorbin
