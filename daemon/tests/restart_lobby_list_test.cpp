// The lobbies a host may switch to and the recorded choice, on real files.

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"
#include "velvary/daemon/games/lobby_list.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using protocol::LobbyChoice;
using testing::TempDir;

// Assembles one lobby entry by plain concatenation without escaping, so the id and title must
// already be JSON string text. `launch_extra` lands right after the command string and has to
// begin with its own comma, as in `,"cwd":"/"`. `FAKE_GAME_PATH` sits between two literals and so
// must itself be a string literal.
std::string entry(const std::string& id, const std::string& title, const std::string& launch_extra = "",
                  const std::string& api = "1") {
    return R"({"id":")" + id + R"(","title":")" + title + R"(","launch":{"command":")" FAKE_GAME_PATH R"(")" +
           launch_extra + R"(,"env":{"VELVARY_LOBBY_API":")" + api + R"("}}})";
}

// `dir` must stay declared before `config`: members are initialised in declaration order, and the
// config paths are built from `dir.path`.
struct Files {
    TempDir dir;
    LobbyConfig config{dir.path / "selected-lobby.json", dir.path / "local-games.json", dir.path / "bundled.json"};

    // The selection file is not created here, so a fresh fixture stands for a host where nothing
    // was chosen yet. Each temporary stream closes at the end of its statement, which puts the
    // text on disk before the code under test reads it.
    Files(const std::string& package, const std::string& local) {
        std::ofstream(*config.package_lobbies_path) << package;
        std::ofstream(config.local_games_path) << local;
    }
    // Opening the stream truncates, so a second call replaces the earlier selection.
    void select(const std::string& text) { std::ofstream(config.selected_path) << text; }
};

// Expected lists hold package lobbies first, then local ones, in file order.
TEST(LobbyList, ChoicesAndTheCurrentOne) {
    // The entry is well formed and carries the accepted API value, so the missing program is what
    // keeps it out of the list.
    const std::string gone_program = R"({"id":"gone","title":"Gone","launch":{"command":"/nonexistent/lobby","env":{"VELVARY_LOBBY_API":"1"}}})";
    struct Case {
        const char* what;
        std::string package, local, selected;
        std::vector<LobbyChoice> expected;
    };
    // A selection that matches no listed lobby falls back to the first package lobby: `c` with API
    // `yes` is dropped, so `a` becomes current. A local lobby does not become the default, which
    // is why `e` stays false once the reserved package entry is gone. Of the two entries with id
    // `f`, the first one is kept.
    const std::vector<Case> cases = {
        {"no selection: the first package lobby", "[" + entry("a", "A") + "," + entry("b", "B") + "]", "[]", "",
         {{"a", "A", true}, {"b", "B", false}}},
        {"a selected local lobby", "[" + entry("a", "A") + "]", "[" + entry("c", "C") + "]", R"({"id":"c"})",
         {{"a", "A", false}, {"c", "C", true}}},
        {"a selected lobby that is no longer capable", "[" + entry("a", "A") + "]",
         "[" + entry("c", "C", "", "yes") + "," + gone_program + "]", R"({"id":"c"})", {{"a", "A", true}}},
        {"the reserved id and a cwd that is missing", "[" + entry("lobby", "Reserved") + "]",
         "[" + entry("d", "D", R"(,"cwd":"/nonexistent")") + "," + entry("e", "E", R"(,"cwd":"/")") + "]", "",
         {{"e", "E", false}}},
        {"a package lobby wins over a local game of the same id", "[" + entry("a", "Package") + "]",
         "[" + entry("a", "Local") + "," + entry("f", "F") + "," + entry("f", "Second") + "]", R"({"id":"f"})",
         {{"a", "Package", false}, {"f", "F", true}}},
        {"one bad entry empties its file", "[" + entry("a", "A") + "]", "[" + entry("g", "G") + R"(,{"id":1}])", "",
         {{"a", "A", true}}},
        {"a byte-order mark empties its file", "[" + entry("a", "A") + "]", "\xef\xbb\xbf[" + entry("g", "G") + "]",
         R"({"id":"g"})", {{"a", "A", true}}},
        {"an id that is a number selects nothing", "[" + entry("a", "A") + "]", "[" + entry("g", "G") + "]",
         R"({"id":7})", {{"a", "A", true}, {"g", "G", false}}},
        {"a bare string selects nothing", "[" + entry("a", "A") + "]", "[" + entry("g", "G") + "]", R"("g")",
         {{"a", "A", true}, {"g", "G", false}}},
        {"text after the list empties it", "[" + entry("a", "A") + "] x", "[" + entry("g", "G") + "]", "",
         {{"g", "G", false}}},
    };
    for (const auto& c : cases) {
        Files files(c.package, c.local);
        // An empty string here means no selection file at all, not a file without content.
        if (!c.selected.empty()) files.select(c.selected);
        EXPECT_EQ(lobby_choices(files.config), c.expected) << c.what;
    }
}

TEST(LobbyList, SavingAChoice) {
    // The second id is written as JSON text, `q\"b\\s`, and decodes to the value held in `odd`
    // below.
    Files files("[" + entry("a", "A") + "," + entry(R"(q\"b\\s)", "Odd") + "]", "[]");
    files.select(R"({"id":"a"})");

    EXPECT_EQ(save_selected_lobby(files.config, "missing"), LobbySaved::not_a_choice);
    // A refused id must leave the earlier selection as it was, byte for byte.
    EXPECT_EQ(testing::read_file(files.config.selected_path), R"({"id":"a"})");

    const std::string odd = "q\"b\\s";
    EXPECT_EQ(save_selected_lobby(files.config, odd), LobbySaved::written);
    // The quote and the backslash are escaped again on writing, and nothing follows the closing
    // brace.
    EXPECT_EQ(testing::read_file(files.config.selected_path), R"({"id":"q\"b\\s"})");
    auto selected = selected_lobby(files.config);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->id, odd);

    // Saving the selected one again writes it again.
    EXPECT_EQ(save_selected_lobby(files.config, odd), LobbySaved::written);

    // `a` is still a valid choice, so the error has to come from the write into a directory that
    // does not exist.
    files.config.selected_path = files.dir.path / "missing-dir" / "selected-lobby.json";
    auto failed = save_selected_lobby(files.config, "a");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());

    Files nothing("[]", "[]");
    EXPECT_TRUE(lobby_choices(nothing.config).empty());
    EXPECT_EQ(save_selected_lobby(nothing.config, "a"), LobbySaved::not_a_choice);
    // Refusing a choice must not create the selection file either.
    EXPECT_FALSE(fs::exists(nothing.config.selected_path));
}

TEST(LobbyList, WithoutAPackageFileThereIsNoDefault) {
    Files files("", "[" + entry("g", "G") + "]");
    // The reset has to follow construction, because the constructor dereferences this path to
    // write the package file.
    files.config.package_lobbies_path.reset();
    // The local lobby can still be chosen, as the next check shows, but it does not count as
    // selected until somebody picks it.
    EXPECT_EQ(selected_lobby(files.config), std::nullopt);
    EXPECT_EQ(lobby_choices(files.config), (std::vector<LobbyChoice>{{"g", "G", false}}));
}

}  // namespace
}  // namespace velvary::daemon
