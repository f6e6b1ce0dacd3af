#pragma once
// The rights walk: whether an agent may read, write or append to a resource,
// decided by the first rule that applies on the way up its commit target,
// drive and parent chain. Denials are UnauthorizedErrors ("Unauthorized. ...").
// A chain that comes back to a resource already on the way up ends with the
// final denial instead of climbing for ever.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

enum class Right { Read, Write, Append };

// "<base>/properties/read" and so on: the property that lists the agents holding it.
std::string right_property_url(Right right);
// "Read", "Write", "Append", for log fields.
std::string_view right_name(Right right);

// Outcomes of one request, keyed by right and canonical subject text.
class RightsCache {
public:
    // Allowed (true), denied (false), or not cached.
    std::optional<bool> lookup(Right right, const Subject& subject) const;
    void record(Right right, const Subject& subject, bool allowed);
    // A cache whose lock was broken acts as absent.
    void mark_broken();

private:
    mutable std::mutex mutex_;
    bool broken_ = false;
    std::map<std::pair<Right, std::string>, bool> entries_;
};

// The reason for the grant, or the refusal.
Result<std::string> check_rights(Storelike& store, const Resource& resource, const ForAgent& for_agent, Right right);
Result<std::string> check_write(Storelike& store, const Resource& resource, const ForAgent& for_agent);
Result<std::string> check_rights_cached(Storelike& store, const Resource& resource, const ForAgent& for_agent,
                                        Right right, RightsCache* cache);
Result<Resource> get_resource_for_rights(Storelike& store, const Subject& subject);

}  // namespace velvary::zorbin
