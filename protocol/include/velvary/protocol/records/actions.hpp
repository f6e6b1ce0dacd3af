#pragma once
// What a running game offers besides its settings (phone buttons, plain-text
// requests) and the test builds of games offered to this host.

#include "velvary/protocol/record.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velvary::protocol {

struct GameAction {
    // Names the button in presses and in `action_triggered`.
    std::string key;
    std::string label;
    std::optional<std::string> description;
    // The phone asks before sending the press.
    bool confirm = false;

    friend bool operator==(const GameAction&, const GameAction&) = default;
};

template <>
struct RecordOf<GameAction> {
    static constexpr std::string_view expecting = "struct GameAction";
    static constexpr auto fields = std::tuple{
        field("key", &GameAction::key, Read::required),
        field("label", &GameAction::label, Read::required),
        field("description", &GameAction::description, Read::optional, Write::omit_absent),
        field("confirm", &GameAction::confirm, Read::defaulted, Write::omit_false),
    };
};

struct GameActions {
    std::string game;
    // In the order the game declared them.
    std::vector<GameAction> actions;

    friend bool operator==(const GameActions&, const GameActions&) = default;
};

template <>
struct RecordOf<GameActions> {
    static constexpr std::string_view expecting = "struct GameActions";
    static constexpr auto fields = std::tuple{
        field("game", &GameActions::game, Read::required),
        field("actions", &GameActions::actions, Read::required),
    };
};

struct GameCommands {
    std::string game;
    std::string description;
    std::vector<std::string> examples;
    // Host path of the file naming the game's live tool server.
    std::optional<std::string> mcp;

    friend bool operator==(const GameCommands&, const GameCommands&) = default;
};

template <>
struct RecordOf<GameCommands> {
    static constexpr std::string_view expecting = "struct GameCommands";
    static constexpr auto fields = std::tuple{
        field("game", &GameCommands::game, Read::required),
        field("description", &GameCommands::description, Read::required),
        field("examples", &GameCommands::examples, Read::defaulted, Write::omit_empty),
        field("mcp", &GameCommands::mcp, Read::optional, Write::omit_absent),
    };
};

struct Playtest {
    // The build's catalogue entry, held uninterpreted with its keys sorted; the
    // daemon reads it as a catalogue entry only when it installs the build.
    Value entry;
    // Version per platform name.
    std::map<std::string, std::string> versions;

    friend bool operator==(const Playtest&, const Playtest&) = default;
};

template <>
struct RecordOf<Playtest> {
    static constexpr std::string_view expecting = "struct Playtest";
    static constexpr auto fields = std::tuple{
        field("entry", &Playtest::entry, Read::required),
        field("versions", &Playtest::versions, Read::defaulted),
    };
};

inline Result<GameAction> read_game_action(const Value& node) { return read<GameAction>(node); }
inline Result<GameActions> read_game_actions(const Value& node) { return read<GameActions>(node); }
inline Result<GameCommands> read_game_commands(const Value& node) { return read<GameCommands>(node); }
inline Result<Playtest> read_playtest(const Value& node) { return read<Playtest>(node); }

}  // namespace velvary::protocol
