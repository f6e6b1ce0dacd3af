#pragma once
// The web server's state carried across a daemon restart, read back from
// the restart file's `web` value, and the selectable-game check of the
// playlist step.

#include "velvary/local_web/profile.hpp"
#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velvary::local_web {

struct WebCarry {
    std::map<std::string, Profile> profiles;
    // Phone binding key to the player it stands for.
    std::map<std::string, json::Uuid> bindings;
    std::map<json::Uuid, std::uint64_t> link_revisions;
    std::optional<std::string> room_code;
    std::optional<std::string> cloud_session;

    friend bool operator==(const WebCarry&, const WebCarry&) = default;
};

// True when one element is an object whose `id` is the string `game`, byte
// for byte, and whose `selectable` is the boolean true.
bool is_selectable_entry(std::span<const json::Value> games, std::string_view game);

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::WebCarry> {
    using R = local_web::WebCarry;
    static constexpr std::string_view expecting = "struct WebCarry";
    static constexpr auto fields = std::tuple{
        field("profiles", &R::profiles, Read::required),
        field("bindings", &R::bindings, Read::required),
        field("link_revisions", &R::link_revisions, Read::defaulted),
        field("room_code", &R::room_code, Read::optional, Write::omit_absent),
        field("cloud_session", &R::cloud_session, Read::optional, Write::omit_absent),
    };
};

}  // namespace velvary::protocol
