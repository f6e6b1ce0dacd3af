#pragma once
// A player profile as the profile routes take and return it and as the
// player-memory file keeps it.

#include "velvary/protocol/record.hpp"

#include <optional>
#include <string>

namespace velvary::local_web {

inline constexpr std::string_view default_skin_color = "#f5e9be";

struct Profile {
    std::string id;
    std::string username;
    // `#rrggbb`.
    std::string skin_color = std::string(default_skin_color);
    std::optional<std::string> preferred_color;
    std::string avatar;

    friend bool operator==(const Profile&, const Profile&) = default;
};

// Compact text: `preferred_color` only when there is one.
std::string write_profile(const Profile& profile);

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::Profile> {
    using P = local_web::Profile;
    static constexpr std::string_view expecting = "struct Profile";
    static constexpr auto fields = std::tuple{
        field("id", &P::id, Read::required),
        field("username", &P::username, Read::required),
        field("skin_color", &P::skin_color, Read::defaulted),
        field("preferred_color", &P::preferred_color, Read::optional, Write::omit_absent),
        field("avatar", &P::avatar, Read::required),
    };
};

}  // namespace velvary::protocol
