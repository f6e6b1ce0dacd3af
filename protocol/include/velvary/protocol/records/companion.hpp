#pragma once
// Phone screens that games declare: a web page served to phones, a native
// app, or both. Readers take any texts; the path and name rules are checked
// where a game declares its screen.

#include "velvary/protocol/record.hpp"

#include <optional>
#include <string>

namespace velvary::protocol {

struct CompanionApp {
    std::string name;
    // Android package id.
    std::optional<std::string> android;
    // An https:// address, or a file inside the screen's root.
    std::optional<std::string> download;

    friend bool operator==(const CompanionApp&, const CompanionApp&) = default;
};

template <>
struct RecordOf<CompanionApp> {
    static constexpr std::string_view expecting = "struct CompanionApp";
    static constexpr auto fields = std::tuple{
        field("name", &CompanionApp::name, Read::required),
        field("android", &CompanionApp::android, Read::optional, Write::omit_absent),
        field("download", &CompanionApp::download, Read::optional, Write::omit_absent),
    };
};

struct CompanionScreen {
    std::string game;
    // Relative path of the page inside `root`.
    std::optional<std::string> entry;
    // Absolute host directory of the page's files; not in the lobby's copy.
    std::optional<std::string> root;
    std::optional<CompanionApp> app;

    friend bool operator==(const CompanionScreen&, const CompanionScreen&) = default;
};

template <>
struct RecordOf<CompanionScreen> {
    static constexpr std::string_view expecting = "struct CompanionScreen";
    static constexpr auto fields = std::tuple{
        field("game", &CompanionScreen::game, Read::required),
        field("entry", &CompanionScreen::entry, Read::optional, Write::omit_absent),
        field("root", &CompanionScreen::root, Read::optional, Write::omit_absent),
        field("app", &CompanionScreen::app, Read::optional, Write::omit_absent),
    };
};

inline Result<CompanionApp> read_companion_app(const Value& node) { return read<CompanionApp>(node); }
inline Result<CompanionScreen> read_companion_screen(const Value& node) { return read<CompanionScreen>(node); }

}  // namespace velvary::protocol
