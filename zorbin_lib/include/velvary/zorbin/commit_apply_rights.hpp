#pragma once
// Who may create a resource (the append right on where it goes, or the
// creation rules for agents, did subjects and top-level drives), what an
// agent without write rights may change in a chat log page, and which
// rights-related properties a change touches.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/chat_log_checks.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/hierarchy.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

// The agent's text in did agent form, parsed against the store's base URL.
std::string agent_canonical_text(Storelike& store, const ForAgent& for_agent);
// The agent is the node's own (false when the store has none).
bool is_server_agent(Storelike& store, const ForAgent& for_agent);

Result<std::string> check_agent_creation(Storelike& store, std::string_view subject, const ForAgent& for_agent);
Result<std::string> check_top_level_drive_creation(Storelike& store, std::string_view subject,
                                                   const ForAgent& for_agent);
// Append on the parent; when the parent cannot be read, the creation rules.
Result<std::string> check_append(Storelike& store, const Resource& resource, const ForAgent& for_agent);

// For an agent without write rights on a chat log page: only createdAt and
// lastCommit besides the entries, no datatypes, and only entries it authors.
Result<void> check_chat_log_page_change(Storelike& store, const ForAgent& for_agent,
                                        const std::vector<std::string>& changed_properties, bool datatypes_changed,
                                        const std::vector<ChatEntryChange>& entries);

struct RightsTouch {
    bool first = false;
    bool read = false;
    bool write = false;
    bool append = false;
    bool parent = false;
    bool second = false;
    friend bool operator==(const RightsTouch&, const RightsTouch&) = default;
};

RightsTouch rights_props_touched(const std::set<std::string>& changed, bool first, bool second);

}  // namespace velvary::zorbin
