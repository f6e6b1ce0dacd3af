#pragma once
// Class extenders: hooks the store runs on resources of given classes. This
// holds the class list and the decisions the store asks of an extender before
// it runs it.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

// The resource served, with the resources it references when there are any.
struct ExtendedResource {
    Resource resource;
    std::optional<std::vector<Resource>> referenced;
};

// What the store hands a get hook: the request URL (its query may steer the
// hook), the resource read, the store and the agent the read is made for.
struct GetHookContext {
    std::string request_url;
    Resource resource;
    Storelike* store = nullptr;
    ForAgent for_agent;
};

// One read's own piece of work, made by the hook and run by the store.
class GetHookTask {
public:
    virtual ~GetHookTask() = default;
    virtual Result<ExtendedResource> run() = 0;
};

using GetHook = std::function<std::unique_ptr<GetHookTask>(GetHookContext)>;

// What a commit hook is called with: the store, what the commit made of the
// resource, the resource (as the commit leaves it, else as it was), the
// properties the commit set or removed, and whether it made the resource.
struct CommitHookContext {
    Storelike& store;
    const AppliedCommit& response;
    const Resource& resource;
    const std::set<std::string>& changed_properties;
    bool is_new = false;
};

using CommitHook = std::function<Result<void>(const CommitHookContext&)>;

struct ClassExtender {
    // Canonical subject texts, in the order given, duplicates kept.
    std::vector<std::string> classes;
    std::optional<std::string> name;
    // The drive the extender is limited to; every drive when absent.
    std::optional<std::string> scoped_to;
    // Set when a plugin declared the extender.
    std::optional<std::string> plugin;
    // What the store runs when such a resource is read.
    std::function<Result<Resource>(Resource)> on_get;
    // The hook that serves a read with its request context; shared, no state of its own.
    std::shared_ptr<const GetHook> get_hook;
    // Before a commit on such a resource is written: an error refuses the
    // commit and nothing of it is stored.
    CommitHook before_commit;
    // After it was written: an error is logged and the commit stands.
    CommitHook after_commit;

    ClassExtender& set_classes(const std::vector<std::string>& texts);
    // A plugin's extender never runs on plugin or installation resources.
    bool applies_to(const Resource& resource) const;
    bool matches_classes(const Resource& resource) const;
    // Warns about classes declared as http(s) URLs around a bare identifier.
    void warn_on_url_classes() const;

    struct DriveScope {
        bool in_scope = false;
        // The subject at the top of the resource's parent chain, once found.
        std::optional<std::string> root;
    };
    // Whether the resource lies in the extender's drive. The root found is
    // handed back so that the next extender of one operation reuses it.
    Result<DriveScope> check_drive_scope(const std::optional<std::string>& known_root, const Resource& resource,
                                         Storelike& store) const;
};

}  // namespace velvary::zorbin
