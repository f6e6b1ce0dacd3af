#pragma once
// Records that travel as an already parsed JSON value rather than as text
// (read with parsed_value_options):
// the web server's state carried across a restart (with the player
// profiles), the playlist move that arrives through the cloud bridge, and
// the old player-settings file. Also two lookups over lists of the party
// snapshot.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/companion.hpp"
#include "velvary/protocol/records/install.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/saved.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::protocol {

struct Profile {
    std::string id;
    std::string username;
    std::string skin_color = "#f5e9be";
    std::optional<std::string> preferred_color;
    std::string avatar;

    friend bool operator==(const Profile&, const Profile&) = default;
};

template <>
struct RecordOf<Profile> {
    static constexpr std::string_view expecting = "struct Profile";
    static constexpr auto fields = std::tuple{
        field("id", &Profile::id, Read::required),
        field("username", &Profile::username, Read::required),
        field("skin_color", &Profile::skin_color, Read::defaulted),
        field("preferred_color", &Profile::preferred_color, Read::optional, Write::omit_absent),
        field("avatar", &Profile::avatar, Read::required),
    };
};

// Holds profile texts and the cloud session: a file holding it is the owner's only.
struct WebCarry {
    std::map<std::string, Profile> profiles;
    std::map<std::string, PlayerId> bindings;
    std::map<PlayerId, std::uint64_t> link_revisions;
    std::optional<std::string> room_code;
    std::optional<std::string> cloud_session;

    friend bool operator==(const WebCarry&, const WebCarry&) = default;
};

template <>
struct RecordOf<WebCarry> {
    static constexpr std::string_view expecting = "struct WebCarry";
    static constexpr auto fields = std::tuple{
        field("profiles", &WebCarry::profiles, Read::required),
        field("bindings", &WebCarry::bindings, Read::required),
        field("link_revisions", &WebCarry::link_revisions, Read::defaulted),
        field("room_code", &WebCarry::room_code, Read::optional, Write::null_absent),
        field("cloud_session", &WebCarry::cloud_session, Read::optional, Write::null_absent),
    };
};

struct MoveRequest {
    // The playlist as the requester saw it.
    PlaylistSnapshot expected;
    std::uint64_t from = 0;
    std::optional<std::uint64_t> to;
    bool remove = false;

    friend bool operator==(const MoveRequest&, const MoveRequest&) = default;
};

template <>
struct RecordOf<MoveRequest> {
    static constexpr std::string_view expecting = "struct MoveRequest";
    static constexpr auto fields = std::tuple{
        field("expected", &MoveRequest::expected, Read::required),
        field<kind::Index>("from", &MoveRequest::from, Read::required),
        field<kind::Optional<kind::Index>>("to", &MoveRequest::to, Read::optional, Write::omit_absent),
        field("remove", &MoveRequest::remove, Read::defaulted),
    };
};

// How parsed values of the web side's state are read: objects visited in
// key order, the later of repeated keys kept, whole floating-point numbers
// described without a fraction ("floating point `2`"), a playlist's counts
// given as integers taken exactly. Errors carry no position.
inline constexpr ReadOptions parsed_value_options{
    .sorted_keys = true, .whole_floats_plain = true, .exact_whole_numbers = true};

Result<WebCarry> read_web_carry(Value value);
Result<MoveRequest> read_move_request(Value value);

// The first screen declared for the game, or null.
const CompanionScreen* find_companion_screen(const std::vector<CompanionScreen>& screens, std::string_view game);
// Whether some install of the game is in the state `failed`.
bool has_failed_install(const std::vector<InstallStatus>& installs, std::string_view game);

}  // namespace velvary::protocol
