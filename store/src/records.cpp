/*
 * Names the class and properties of a player-game record and turns its values into text and back.
 * Settings, saved data and linked drives are each kept as one JSON string, written by one function
 * and read by its partner. The readers refuse a text with a wrong part as a whole and do not
 * return what they had read up to there. Revisions are read leniently instead: a missing or odd
 * one counts as zero.
 */
#include "velvary/store/records.hpp"

#include <fmt/format.h>

#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/sha256.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::store {

std::string ns_url(std::string_view name) {
    std::string out(product_base_url);
    out.append("/ns/");
    out.append(name);
    return out;
}

// The text is built on the first call and kept, so the reference stays good for the rest of the
// program; the property functions below work the same way.
const std::string& player_game_class() {
    static const std::string id = ns_url("PlayerGame");
    return id;
}
const std::string& owner_property() {
    static const std::string id = ns_url("owner");
    return id;
}
const std::string& game_property() {
    static const std::string id = ns_url("game");
    return id;
}
const std::string& settings_property() {
    static const std::string id = ns_url("settings");
    return id;
}
const std::string& data_property() {
    static const std::string id = ns_url("data");
    return id;
}
const std::string& data_revision_property() {
    static const std::string id = ns_url("dataRevision");
    return id;
}

// Six bytes of the owner's SHA-256 as hex: the same owner gives the same mark on every log line,
// without its text being shown.
std::string owner_for_log(std::string_view owner) {
    const auto digest = protocol::sha256(owner);
    return protocol::hex_text(std::span(digest).first(6));
}

std::string settings_json(const SettingMap& settings) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : settings) {
        if (!first) out.push_back(',');
        first = false;
        json::write_value(out, json::Value(key));
        out.push_back(':');
        protocol::kind::SettingValueKind::write(out, value);
    }
    out.push_back('}');
    return out;
}

json::Result<SettingMap> read_settings_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) return std::unexpected(json::invalid_type(*parsed, "a map"));
    SettingMap out;
    for (const auto& [key, node] : parsed->as_object()) {
        auto value = protocol::read_setting_value(node);
        if (!value) return std::unexpected(value.error());
        out.insert_or_assign(key, std::move(*value));
    }
    return out;
}

// With the keys sorted, equal data gives equal text in whatever order its members were added.
std::string data_json(const json::Value& data) {
    std::string out;
    json::write_sorted_keys(out, data);
    return out;
}

json::Result<json::Value> read_data_json(std::string_view text) { return json::parse(text); }

// A record without a revision, or with one that is not an integer, gives 0, so callers cannot tell
// these from a stored 0.
std::int64_t data_revision_of(const zorbin::Resource& resource) {
    const zorbin::Value* value = resource.find(data_revision_property());
    if (!value) return 0;
    if (const auto* n = value->get_if<zorbin::Value::Kind::Integer>()) return *n;
    return 0;
}

// The party's side counts revisions unsigned: a stored 7 stays 7, while -3 becomes 0 and not a
// huge number.
std::uint64_t loaded_revision_of(const zorbin::Resource& resource) {
    const std::int64_t revision = data_revision_of(resource);
    return revision > 0 ? static_cast<std::uint64_t>(revision) : 0;
}

// Compares the parent's text exactly, without the normalizing that is_player_game does.
bool has_parent(const zorbin::Resource& resource, std::string_view subject) {
    const zorbin::Value* parent = resource.find(zorbin::property_url("parent"));
    return parent && parent->fmt() == subject;
}

std::string linked_drives_json(const std::map<std::string, std::string>& drives) {
    std::string out = "{";
    bool first = true;
    for (const auto& [owner, drive] : drives) {
        if (!first) out.push_back(',');
        first = false;
        json::write_value(out, json::Value(owner));
        out.push_back(':');
        json::write_value(out, json::Value(drive));
    }
    out.push_back('}');
    return out;
}

// One drive that is not a string drops the whole map, not just its own entry.
std::optional<std::map<std::string, std::string>> read_linked_drives_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;
    if (!parsed->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [owner, node] : parsed->as_object()) {
        if (node.kind() != json::Kind::string) return std::nullopt;
        out.insert_or_assign(owner, node.as_string());
    }
    return out;
}

}  // namespace velvary::store
