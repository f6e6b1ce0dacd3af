#include "velvary/zorbin/json_qv.hpp"

#include <algorithm>
#include <cmath>

namespace velvary::zorbin {

namespace {

json::Value subject_json(const Subject& subject, std::string_view server_url, bool use_server_url) {
    return json::Value(use_server_url ? subject.with_server_url(server_url) : subject.fmt());
}

Result<json::Value> sub_resource_json(const SubResource& item, std::string_view server_url, bool use_server_url) {
    if (item.kind() == SubResource::Kind::Subject) return subject_json(item.subject(), server_url, use_server_url);
    return propvals_to_json_qv_map(item.propvals(), std::nullopt, server_url, use_server_url);
}

}  // namespace

Result<json::Value> propvals_to_json_qv_map(const PropVals& propvals, std::optional<std::string_view> subject,
                                            std::string_view server_url, bool use_server_url) {
    json::Object object;
    for (const auto& [property, value] : propvals) {
        // The subject is the object's one "@id"; a property of that name
        // cannot stand beside it.
        if (subject && property == "@id") continue;
        auto written = value_to_json_qv(value, server_url, use_server_url);
        if (!written) return written;
        object.emplace_back(property, std::move(*written));
    }
    if (subject) object.emplace_back("@id", json::Value(*subject));
    // Property keys are unique already; nested maps sort themselves, and Json
    // values are written as they are.
    std::sort(object.begin(), object.end(), [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
    return json::Value(std::move(object));
}

Result<json::Value> value_to_json_qv(const Value& value, std::string_view server_url, bool use_server_url) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::ZorbinUrl: return subject_json(value.get<K::ZorbinUrl>(), server_url, use_server_url);
        case K::Date: return json::Value(value.get<K::Date>());
        case K::Markdown: return json::Value(value.get<K::Markdown>());
        case K::Slug: return json::Value(value.get<K::Slug>());
        case K::String: return json::Value(value.get<K::String>());
        case K::Uri: return json::Value(value.get<K::Uri>());
        case K::Integer: return json::Value(value.get<K::Integer>());
        case K::Timestamp: return json::Value(value.get<K::Timestamp>());
        case K::Float: {
            // The plain decimal read back as JSON: whole numbers become integers.
            auto parsed = json::parse(format_float_plain(value.get<K::Float>()));
            if (!parsed) return json::Value();
            return std::move(*parsed);
        }
        case K::ResourceArray: {
            json::Array items;
            for (const auto& item : value.get<K::ResourceArray>()) {
                auto written = sub_resource_json(item, server_url, use_server_url);
                if (!written) return written;
                items.push_back(std::move(*written));
            }
            return json::Value(std::move(items));
        }
        case K::NestedResource: return sub_resource_json(*value.get<K::NestedResource>(), server_url, use_server_url);
        case K::Boolean: return json::Value(value.get<K::Boolean>());
        case K::Json: return value.get<K::Json>();
        case K::LoroDoc: return json::Value(encode_base64(value.get<K::LoroDoc>()));
        case K::LocalizedText: {
            json::Object object;
            for (const auto& [tag, text] : value.get<K::LocalizedText>()) object.emplace_back(tag, json::Value(text));
            return json::Value(std::move(object));
        }
        case K::Unsupported: return json::Value(value.get<K::Unsupported>().value);
    }
    return json::Value();
}

void write_json_qv_text(std::string& out, const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::floating: {
            double d = v.as_f64();
            if (!std::isfinite(d)) {
                out += "null";
                return;
            }
            std::string digits = format_float_plain(d);
            if (digits.find('.') == std::string::npos && std::fabs(d) < 18446744073709551616.0) digits += ".0";
            out += digits;
            return;
        }
        case json::Kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_json_qv_text(out, item);
            }
            out.push_back(']');
            return;
        }
        case json::Kind::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                json::write_escaped_json_string(out, key);
                out.push_back(':');
                write_json_qv_text(out, item);
            }
            out.push_back('}');
            return;
        }
        default: json::write_value(out, v);
    }
}

std::string json_qv_text(const json::Value& document) {
    std::string out;
    write_json_qv_text(out, document);
    return out;
}

Result<std::string> require_id_or_local_id(std::optional<std::string> subject) {
    if (subject) return std::move(*subject);
    return std::unexpected(json_qv_parse_error("No @id or localId found in resource", std::nullopt, std::nullopt));
}

Result<Value> with_json_qv_context(Result<Value> outcome, std::optional<std::string_view> subject,
                                   std::optional<std::string_view> property) {
    if (outcome) return outcome;
    std::string message = std::move(outcome.error().message);
    return std::unexpected(json_qv_parse_error(message, subject, property));
}

}  // namespace velvary::zorbin
