// Installed games as shelf entries: the players label, the copied members
// and the launch spec with and without a runtime.

#include <gtest/gtest.h>

#include "support.hpp"
#include "velvary/installer/shelf_entry.hpp"

using namespace velvary;
using namespace velvary::installer;
using namespace velvary::installer::test;

namespace {

// The label joins minimum and maximum with an en dash (U+2013), not a hyphen, and adds the best
// count in brackets only when there is one. Equal bounds aren't collapsed, so 4 and 4 give "4–4".
TEST(ShelfEntry, PlayersLabel) {
    const struct {
        std::uint8_t min, max;
        std::optional<std::uint8_t> best;
        // The counts are std::uint8_t, a character type to streams and strings, so the row with
        // 10, 255 and 100 checks that they come out as decimal numbers up to the type's maximum.
        const char* label;
    } cases[] = {
        {2, 8, std::nullopt, "2\u20138"},
        {2, 8, 4, "2\u20138 (4)"},
        {4, 4, std::nullopt, "4\u20134"},
        {10, 255, 100, "10\u2013255 (100)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(players_label(catalog::Players{c.min, c.max, c.best, catalog::PlayWith::controller, std::nullopt}), c.label);
    }
}

TEST(ShelfEntry, MembersFromTheEntry) {
    catalog::Download d;
    d.url = "https://h/quiz.zip";
    d.sha256 = std::string(64, 'a');
    auto entry = entry_with("quiz", d);
    entry.tagline = "Answer fast";
    entry.cover = "https://h/cover.png";
    entry.emoji = "?";
    entry.color = "#112233";
    entry.developer = "Someone";
    entry.players = {2, 8, 4, catalog::PlayWith::controller_or_phone, 1};
    const InstalledGame game{"/i/quiz/aaa", "/i/quiz/aaa/bin/Quiz.exe", std::nullopt};

    const auto meta = shelf_entry_for_install(entry, game);
    EXPECT_EQ(meta.id, "quiz");
    EXPECT_EQ(meta.title, entry.title);
    EXPECT_EQ(meta.tagline, "Answer fast");
    EXPECT_EQ(meta.cover, "https://h/cover.png");
    // The test supplies no icon or screenshot, and the cover must not stand in for either.
    EXPECT_EQ(meta.icon, std::nullopt);
    EXPECT_EQ(meta.screenshot, std::nullopt);
    EXPECT_EQ(meta.emoji, "?");
    EXPECT_EQ(meta.color, "#112233");
    EXPECT_EQ(meta.players, "2\u20138 (4)");
    EXPECT_EQ(meta.min_players, 2);
    EXPECT_EQ(meta.max_players, 8);
    EXPECT_EQ(meta.best_players, 4);
    EXPECT_EQ(meta.play_with, protocol::PlayWith::controller_or_phone);
    EXPECT_EQ(meta.min_phones, 1);
    // Only agreement with launch_spec_for_install is checked here; the LaunchSpecs test pins down
    // the spec's contents.
    EXPECT_EQ(meta.launch, launch_spec_for_install(game));
}

TEST(ShelfEntry, LaunchSpecs) {
    const fs::path dir = "/i/quiz/aaa";
    const fs::path entry = dir / "bin" / "Quiz.exe";
    {
        const auto spec = launch_spec_for_install(InstalledGame{dir, entry, std::nullopt});
        // Without a runtime the entry is itself the program, takes no arguments and runs in the
        // version directory /i/quiz/aaa, not in bin.
        EXPECT_EQ(spec, (protocol::LaunchSpec{entry.string(), {}, dir.string(), {}}));
    }
    const fs::path runtime = "/i/.runtimes/love/bbb/love.exe";
    {
        const auto spec = launch_spec_for_install(
            InstalledGame{dir, entry, InstalledRuntime{runtime, catalog::RuntimeArgument::game_directory}});
        // With game_directory the runtime is the program, and the folder holding the entry,
        // /i/quiz/aaa/bin, is both its argument and its working directory.
        EXPECT_EQ(spec, (protocol::LaunchSpec{runtime.string(), {(dir / "bin").string()}, (dir / "bin").string(), {}}));
    }
    {
        const auto spec = launch_spec_for_install(
            InstalledGame{dir, entry, InstalledRuntime{runtime, catalog::RuntimeArgument::entry_point}});
        // With entry_point only the argument changes, to the full path of Quiz.exe; the working
        // directory stays bin.
        EXPECT_EQ(spec, (protocol::LaunchSpec{runtime.string(), {entry.string()}, (dir / "bin").string(), {}}));
    }
    {
        // An entry path without a parent: the version directory stands in.
        const auto spec = launch_spec_for_install(
            InstalledGame{dir, "Quiz.exe", InstalledRuntime{runtime, catalog::RuntimeArgument::game_directory}});
        // The parent path of a bare "Quiz.exe" is empty, so without the fallback both the argument
        // and the working directory would be empty strings.
        EXPECT_EQ(spec, (protocol::LaunchSpec{runtime.string(), {dir.string()}, dir.string(), {}}));
    }
}

}  // namespace
