#pragma once
// Records that travel as an already parsed JSON value rather than as text:
// the web server's state carried across a restart (with the player
// profiles), the playlist move that arrives through the cloud bridge, and
// the old player-settings file. Also the room controls' settings-command
// field names and two lookups over lists of the party snapshot.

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

// What a reader of parsed values may ask beyond the daemon's own rules.
struct ParsedOptions {
    // An array longer than its record is "invalid length N, expected fewer
    // elements in array" rather than "... expected M elements in sequence".
    bool long_array_fewer = false;
};

// Reads a T from a parsed value: objects visited in key order, the later of
// repeated keys kept, whole floating-point numbers described without a
// fraction ("floating point `2`"). Errors carry no position.
template <class T>
Result<T> read_parsed(Value value, ParsedOptions options = {});

Result<WebCarry> read_web_carry(Value value);
Result<Profile> read_profile(Value value);
Result<MoveRequest> read_move_request(Value value);
Result<PlaylistSnapshot> read_parsed_playlist_snapshot(Value value);
Result<PlaylistEntry> read_parsed_playlist_entry(Value value);

// Written into a parsed value: an object whose keys are in byte order.
Value to_value(const Profile& profile);
Value to_value(const WebCarry& carry);

// The old player-settings file: owner key -> game id -> setting key -> value.
Result<CarriedPlayerSettings> read_old_player_settings(Value value);

// The settings command of the room controls refuses names it does not know.
inline constexpr std::array<std::string_view, 4> command_fields{"action", "instance", "expected_revision", "values"};
Result<std::size_t> match_command_field(std::string_view key);

// The first screen declared for the game, or null.
const CompanionScreen* find_companion_screen(const std::vector<CompanionScreen>& screens, std::string_view game);
// Whether some install of the game is in the state `failed`.
bool has_failed_install(const std::vector<InstallStatus>& installs, std::string_view game);

namespace detail {
// "invalid type: floating point `2.0`, ..." becomes "... `2`, ..." for whole values.
Error plain_float_description(Error e);
}  // namespace detail

// A node of the canonical document and the options; records, lists, maps and
// optional values are walked here so that the options reach every depth,
// every other kind reads the node as the buffered mode does.
struct ParsedSource {
    const Value& node;
    ParsedOptions options;
};

template <class K>
struct ReadFrom<K, ParsedSource> {
    static Result<typename K::type> read(const ParsedSource& source) { return K::read(source.node); }
};

template <DeclaredRecord R>
struct ReadFrom<kind::Record<R>, ParsedSource> {
    using Reader = RecordReader<R>;
    static Result<R> read(const ParsedSource& source) {
        const Value& node = source.node;
        if (node.is_object()) {
            Reader reader;
            for (const json::Member& entry : node.as_object()) {
                const std::size_t pos = Reader::match(entry.first);
                if (pos == Reader::skip) {
                    if constexpr (refuses_unknown<R>) return std::unexpected(Reader::unknown_key(entry.first));
                    if constexpr (has_flattened<R>) reader.set_aside(&entry);
                    continue;
                }
                if (auto r = reader.take(pos, ParsedSource{entry.second, source.options}); !r)
                    return std::unexpected(std::move(r.error()));
            }
            return reader.finish_object();
        }
        if constexpr (!has_flattened<R>) {
            if (node.is_array()) {
                const auto& items = node.as_array();
                Reader reader;
                const std::size_t taken = std::min(items.size(), Reader::count);
                for (std::size_t pos = 0; pos < taken; ++pos) {
                    if (auto r = reader.take_element(pos, ParsedSource{items[pos], source.options}); !r)
                        return std::unexpected(std::move(r.error()));
                }
                if (items.size() > Reader::count && source.options.long_array_fewer)
                    return std::unexpected(json::invalid_length(items.size(), "fewer elements in array"));
                return reader.finish_array(items.size());
            }
        }
        return std::unexpected(json::invalid_type(node, RecordOf<R>::expecting));
    }
};

template <class K>
struct ReadFrom<kind::List<K>, ParsedSource> {
    using type = typename kind::List<K>::type;
    static Result<type> read(const ParsedSource& source) {
        if (!source.node.is_array()) return std::unexpected(json::invalid_type(source.node, "a sequence"));
        type list;
        list.reserve(source.node.as_array().size());
        for (const Value& item : source.node.as_array()) {
            auto element = ReadFrom<K, ParsedSource>::read(ParsedSource{item, source.options});
            if (!element) return std::unexpected(std::move(element.error()));
            list.push_back(std::move(*element));
        }
        return list;
    }
};

template <class K>
struct ReadFrom<kind::Optional<K>, ParsedSource> {
    using type = typename kind::Optional<K>::type;
    static Result<type> read(const ParsedSource& source) {
        if (source.node.is_null()) return type{};
        auto inner = ReadFrom<K, ParsedSource>::read(source);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return type{std::move(*inner)};
    }
};

template <class Key, class K>
struct ReadFrom<kind::Map<Key, K>, ParsedSource> {
    using type = typename kind::Map<Key, K>::type;
    static Result<type> read(const ParsedSource& source) {
        if (!source.node.is_object()) return std::unexpected(json::invalid_type(source.node, "a map"));
        type map;
        for (const auto& [name, item] : source.node.as_object()) {
            auto key = Key::read_key(name);
            if (!key) return std::unexpected(std::move(key.error()));
            auto element = ReadFrom<K, ParsedSource>::read(ParsedSource{item, source.options});
            if (!element) return std::unexpected(std::move(element.error()));
            map.insert_or_assign(std::move(*key), std::move(*element));
        }
        return map;
    }
};

template <class T>
Result<T> read_parsed(Value value, ParsedOptions options) {
    const Value document = json::canonical(std::move(value));
    auto read_value = ReadFrom<kind_for<T>, ParsedSource>::read(ParsedSource{document, options});
    if (!read_value) return std::unexpected(detail::plain_float_description(std::move(read_value.error())));
    return read_value;
}

}  // namespace velvary::protocol
