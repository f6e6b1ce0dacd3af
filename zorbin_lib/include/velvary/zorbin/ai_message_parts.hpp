#pragma once
// Reading the resources of old AI chats: the AI-chat vocabulary's
// identifiers, and a message's part resources as the JSON part records the
// chat-log form keeps.

#include <optional>
#include <string>
#include <string_view>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

// "<base>/ai/class/<name>" and "<base>/ai/property/<name>".
std::string ai_class_url(std::string_view name);
std::string ai_property_url(std::string_view name);

// The part as its JSON record (keys in name order); nothing for a resource of none of the part classes.
std::optional<json::Value> ai_message_parts_to_json(const Resource& part);
// The text form of the resource's value of the property.
std::optional<std::string> resource_property_text(const Resource& resource, std::string_view property);
// isA lists the class, byte for byte; false when isA is missing or holds no subjects.
bool has_class(const Resource& resource, std::string_view class_subject);
// What follows the last "/", the whole text without one.
std::string last_path_segment(std::string_view text);
// A value as tool arguments and results carry it: numbers and booleans as
// JSON, JSON unchanged, everything else its text form.
json::Value value_as_tool_json(const Value& value);

}  // namespace velvary::zorbin
