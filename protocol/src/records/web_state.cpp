#include "velvary/protocol/records/web_state.hpp"

namespace velvary::protocol {

namespace detail {

Error plain_float_description(Error e) {
    for (std::string_view lead : {std::string_view("invalid type: floating point `"),
                                  std::string_view("invalid value: floating point `")}) {
        if (!e.message.starts_with(lead)) continue;
        const std::size_t end = e.message.find('`', lead.size());
        if (end == std::string::npos) return e;
        const std::string_view digits = std::string_view(e.message).substr(lead.size(), end - lead.size());
        if (digits.ends_with(".0")) e.message.erase(lead.size() + digits.size() - 2, 2);
        return e;
    }
    return e;
}

}  // namespace detail

Result<WebCarry> read_web_carry(Value value) { return read_parsed<WebCarry>(std::move(value)); }
Result<Profile> read_profile(Value value) { return read_parsed<Profile>(std::move(value)); }
Result<MoveRequest> read_move_request(Value value) { return read_parsed<MoveRequest>(std::move(value)); }
Result<PlaylistSnapshot> read_parsed_playlist_snapshot(Value value) {
    return read_parsed<PlaylistSnapshot>(std::move(value));
}
Result<PlaylistEntry> read_parsed_playlist_entry(Value value) { return read_parsed<PlaylistEntry>(std::move(value)); }

Value to_value(const Profile& profile) {
    json::Object o;
    o.emplace_back("id", Value(profile.id));
    o.emplace_back("username", Value(profile.username));
    o.emplace_back("skin_color", Value(profile.skin_color));
    if (profile.preferred_color) o.emplace_back("preferred_color", Value(*profile.preferred_color));
    o.emplace_back("avatar", Value(profile.avatar));
    return json::canonical(Value(std::move(o)));
}

Value to_value(const WebCarry& carry) {
    auto text_or_null = [](const std::optional<std::string>& text) { return text ? Value(*text) : Value(); };
    json::Object profiles;
    for (const auto& [key, profile] : carry.profiles) profiles.emplace_back(key, to_value(profile));
    json::Object bindings;
    for (const auto& [key, player] : carry.bindings) bindings.emplace_back(key, Value(player.to_string()));
    json::Object revisions;
    for (const auto& [player, revision] : carry.link_revisions) revisions.emplace_back(player.to_string(), Value(revision));
    json::Object o;
    o.emplace_back("profiles", Value(std::move(profiles)));
    o.emplace_back("bindings", Value(std::move(bindings)));
    o.emplace_back("link_revisions", Value(std::move(revisions)));
    o.emplace_back("room_code", text_or_null(carry.room_code));
    o.emplace_back("cloud_session", text_or_null(carry.cloud_session));
    return json::canonical(Value(std::move(o)));
}

Result<CarriedPlayerSettings> read_old_player_settings(Value value) {
    return read_parsed<CarriedPlayerSettings>(std::move(value));
}

Result<std::size_t> match_command_field(std::string_view key) {
    for (std::size_t i = 0; i < command_fields.size(); ++i) {
        if (command_fields[i] == key) return i;
    }
    return std::unexpected(json::unknown_field(key, command_fields));
}

const CompanionScreen* find_companion_screen(const std::vector<CompanionScreen>& screens, std::string_view game) {
    for (const auto& screen : screens) {
        if (screen.game == game) return &screen;
    }
    return nullptr;
}

bool has_failed_install(const std::vector<InstallStatus>& installs, std::string_view game) {
    for (const auto& install : installs) {
        if (install.game == game && install.state == InstallState::failed) return true;
    }
    return false;
}

}  // namespace velvary::protocol
