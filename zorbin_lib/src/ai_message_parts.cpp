/*
 * Converts one stored part of an AI chat message into the JSON object a chat client reads.
 * ai_message_parts_to_json picks the shape from the part's class, reads the matching properties
 * and sorts the keys at the end; tool calls are assembled separately because their state depends
 * on which properties exist. A part of an unknown class, or a tool call without a name, gives
 * nullopt.
 */
#include "velvary/zorbin/ai_message_parts.hpp"

#include <cmath>
#include <utility>

#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {

namespace {

// For members that must be present in the output: a missing property becomes an empty text.
std::string text_or_empty(const Resource& r, std::string_view property) {
    return resource_property_text(r, property).value_or("");
}

// An empty object signals a missing tool name, which the caller turns into nullopt. The name
// becomes part of the type, so search gives tool-search.
json::Object tool_call(const Resource& part) {
    auto name = resource_property_text(part, ai_property_url("tool-name"));
    if (!name) return {};
    std::optional<json::Value> input;
    if (const Value* v = part.find(ai_property_url("tool-arguments"))) input = value_as_tool_json(*v);
    std::optional<json::Value> result;
    if (const Value* v = part.find(ai_property_url("tool-result"))) result = value_as_tool_json(*v);
    bool is_error = false;
    if (const Value* v = part.find(ai_property_url("tool-result-is-error"))) {
        auto flag = v->to_bool();
        is_error = flag && *flag;
    }
    json::Object out;
    out.emplace_back("type", "tool-" + *name);
    out.emplace_back("toolCallId", text_or_empty(part, ai_property_url("tool-id")));
    if (input) out.emplace_back("input", *input);
    // The error flag is tested before the result, because a failed call may carry its error text
    // as the result. Without the flag, a result means output-available, arguments alone
    // input-available, and neither input-streaming.
    if (is_error) {
        out.emplace_back("state", "output-error");
        // errorText must be a text, so a missing or structured result is replaced by a fixed
        // sentence.
        if (result && result->is_string()) {
            out.emplace_back("errorText", *result);
        } else {
            out.emplace_back("errorText", "Tool failed; no error details were recorded.");
        }
    } else if (result) {
        out.emplace_back("state", "output-available");
        out.emplace_back("output", *result);
    } else {
        out.emplace_back("state", input ? "input-available" : "input-streaming");
    }
    return out;
}

}  // namespace

std::string ai_class_url(std::string_view name) {
    return ontology_url("/" + std::string(ai_ontology_segment) + "/class/" + std::string(name));
}

std::string ai_property_url(std::string_view name) {
    return ontology_url("/" + std::string(ai_ontology_segment) + "/property/" + std::string(name));
}

// nullopt stands for a missing property only; a value of another kind is still returned in its
// text form.
std::optional<std::string> resource_property_text(const Resource& resource, std::string_view property) {
    const Value* value = resource.find(property);
    if (!value) return std::nullopt;
    return value->fmt();
}

// A missing isA, or one that cannot be read as a list of subjects, counts as not having the class.
bool has_class(const Resource& resource, std::string_view class_subject) {
    const Value* is_a = resource.find(property_url("isA"));
    if (!is_a) return false;
    auto classes = is_a->to_subjects();
    if (!classes) return false;
    for (const auto& c : *classes) {
        if (c == class_subject) return true;
    }
    return false;
}

// Text without a slash comes back whole, and text ending in a slash gives an empty string: a/b
// yields b, a/ yields nothing.
std::string last_path_segment(std::string_view text) {
    auto slash = text.rfind('/');
    if (slash == std::string_view::npos) return std::string(text);
    return std::string(text.substr(slash + 1));
}

// Numbers, booleans and JSON keep their type so that tool arguments are not turned into strings. A
// float that is not finite becomes null; the remaining kinds are passed on as text.
json::Value value_as_tool_json(const Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::Integer: return json::Value(value.get<K::Integer>());
        case K::Timestamp: return json::Value(value.get<K::Timestamp>());
        case K::Float: {
            double d = value.get<K::Float>();
            return std::isfinite(d) ? json::Value(d) : json::Value();
        }
        case K::Boolean: return json::Value(value.get<K::Boolean>());
        case K::Json: return value.get<K::Json>();
        default: return json::Value(value.fmt());
    }
}

std::optional<json::Value> ai_message_parts_to_json(const Resource& part) {
    const std::string description = property_url("description");
    json::Object out;
    // The first part class in this order that isA lists decides.
    if (has_class(part, ai_class_url("text-part"))) {
        out.emplace_back("type", "text");
        out.emplace_back("text", text_or_empty(part, description));
    } else if (has_class(part, ai_class_url("reasoning-part"))) {
        out.emplace_back("type", "reasoning");
        out.emplace_back("text", text_or_empty(part, description));
    } else if (has_class(part, ai_class_url("file-part"))) {
        out.emplace_back("type", "file");
        out.emplace_back("url", text_or_empty(part, ai_property_url("data")));
        out.emplace_back("mediaType", text_or_empty(part, property_url("mimetype")));
        if (auto name = resource_property_text(part, property_url("filename"))) out.emplace_back("filename", *name);
    } else if (has_class(part, ai_class_url("source-url-part"))) {
        out.emplace_back("type", "source-url");
        out.emplace_back("url", text_or_empty(part, ontology_url("/property/url")));
        if (auto title = resource_property_text(part, property_url("name"))) out.emplace_back("title", *title);
    } else if (has_class(part, ai_class_url("tool-call-part"))) {
        out = tool_call(part);
        // Separates a tool call without a name from a usable one, whose object has at least type,
        // toolCallId and state.
        if (out.empty()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return json::sort_keys(json::Value(std::move(out)));
}

}  // namespace velvary::zorbin
