#pragma once
// Reading JSON-QV documents into resources and, as the options ask, storing
// them: not at all, directly, by filling in what a stored resource lacks, or
// through signed commits.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin {

enum class SaveMode { DontSave, Save, AddMissing, SignedCommit };

struct ParseOpts {
    // The importer: default parent, base of localId subjects, scope of localId lookups.
    std::optional<Subject> parent;
    std::optional<Agent> signer;
    ForAgent for_agent = ForAgent::sudo();
    std::unordered_map<std::string, std::string> local_ids;
    bool overwrite_outside = true;
    bool skip_invalid_values = false;
    SaveMode save = SaveMode::Save;
};

// One object or an array of objects; the resources in processing order.
Result<std::vector<Resource>> parse_json_qv_string(std::string_view text, Storelike& store, const ParseOpts& options);
Result<Resource> parse_json_qv_map_to_resource(const json::Value& object, Storelike& store, const ParseOpts& options,
                                               std::optional<std::string> reserved_subject = std::nullopt);

// One member: the property URL its key names and its value read by that property's datatype.
Result<std::pair<std::string, Value>> parse_json_qv_value(std::string_view key, const json::Value& value,
                                                          std::optional<std::string_view> subject, Storelike& store,
                                                          const ParseOpts& options);
// A string that stands for a subject: a known localId, a subject, or a localId under the parent.
Result<std::string> resolve_json_qv_subject(std::string_view text, std::string_view property, Storelike& store,
                                            const ParseOpts& options);
Result<PropVals> parse_anonymous_resource(const json::Value& object, std::optional<std::string_view> subject,
                                          Storelike& store, const ParseOpts& options);

}  // namespace velvary::zorbin
