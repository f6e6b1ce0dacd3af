#pragma once
// The player-game record: one linked-data resource per (owner, game) with
// that player's settings and saved data for the game, and the small texts
// the store keeps beside it (settings as JSON text, the linked drives).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/saved.hpp"
#include "velvary/protocol/records/settings.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::store {

// The product's own identifiers, "<product>/ns/<name>".
inline constexpr std::string_view product_base_url = "https://velvary.example";
std::string ns_url(std::string_view name);

// Identifiers of the record, ready to use.
const std::string& player_game_class();
const std::string& owner_property();
const std::string& game_property();
const std::string& settings_property();
const std::string& data_property();
const std::string& data_revision_property();

// The meta key of the linked-drives record.
inline constexpr std::string_view linked_drives_key = "velvary:linked-drives";

using SettingMap = protocol::SettingValues;
using SettingsByOwner = std::map<std::string, std::map<std::string, SettingMap>>;
using DataByOwner = std::map<std::string, std::map<std::string, protocol::SavedPlayerData>>;

// What the store holds for the party: settings and saved data per owner and game.
struct StoredPlayerState {
    SettingsByOwner settings;
    DataByOwner data;
    friend bool operator==(const StoredPlayerState&, const StoredPlayerState&) = default;
};

// The error values of the store: one text.
using StoreError = std::string;
template <typename T>
using StoreResult = std::expected<T, StoreError>;
inline std::unexpected<StoreError> store_error(const zorbin::ZorbinError& error) {
    return std::unexpected(error.message);
}

// A compact JSON object, keys ascending; true/false, decimal integers, JSON strings.
std::string settings_json(const SettingMap& settings);
// The whole text as one JSON object of setting values.
json::Result<SettingMap> read_settings_json(std::string_view text);

// Saved data as compact JSON text with object keys ascending at every depth.
std::string data_json(const json::Value& data);
// The whole text as one JSON value.
json::Result<json::Value> read_data_json(std::string_view text);

// The record's data revision: its Integer value, 0 when missing or of another
// datatype; negative values as they are.
std::int64_t data_revision_of(const zorbin::Resource& resource);
// The revision a load hands to the party: 0 for anything not above 0.
std::uint64_t loaded_revision_of(const zorbin::Resource& resource);
// Whether the resource's parent, as text, is exactly this subject.
bool has_parent(const zorbin::Resource& resource, std::string_view subject);

// The linked drives as compact JSON text, owners ascending.
std::string linked_drives_json(const std::map<std::string, std::string>& drives);
// An object of strings, white space after it allowed; nothing otherwise.
std::optional<std::map<std::string, std::string>> read_linked_drives_json(std::string_view text);

}  // namespace velvary::store
