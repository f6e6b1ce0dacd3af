// An installed catalogue game joining the shelf on a real state: when an
// explicit shelf entry keeps its place and when the install replaces it.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/test_support.hpp"
#include "velvary/daemon/shell/catalog_installs.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;

// Containment is decided component by component, not by text prefix: "/i/quiz-2/abc" begins with
// the text "/i/quiz" yet lies outside it, and so does "/i/quiz/../race/abc", which leads to
// /i/race/abc. A folder counts as within itself, and a trailing slash on the root changes nothing.
TEST(CatalogInstalls, PathWithinComparesWholeComponents) {
    EXPECT_TRUE(path_within("/i/quiz/abc", "/i/quiz"));
    EXPECT_TRUE(path_within("/i/quiz/abc/bin", "/i/quiz"));
    EXPECT_TRUE(path_within("/i/quiz", "/i/quiz"));
    EXPECT_TRUE(path_within("/i/quiz/abc", "/i/quiz/"));
    EXPECT_FALSE(path_within("/i/quiz-2/abc", "/i/quiz"));
    EXPECT_FALSE(path_within("/i/qui", "/i/quiz"));
    EXPECT_FALSE(path_within("/i", "/i/quiz"));
    EXPECT_FALSE(path_within("/i/quiz/../race/abc", "/i/quiz"));
    EXPECT_FALSE(path_within("/elsewhere/quiz", "/i/quiz"));
}

// The launch spec is filled in even when cwd is nullopt; that leaves out only the working
// directory. An entry with no spec at all needs its launch reset afterwards.
protocol::GameMeta game(const std::string& id, std::optional<std::string> cwd) {
    protocol::GameMeta g;
    g.id = id;
    g.title = "Shelf " + id;
    g.launch = protocol::LaunchSpec{"/run/" + id, {}, std::move(cwd), {}};
    return g;
}

// The title prefix differs from the one game() gives, so the title left on the shelf shows which
// side won.
protocol::GameMeta installed(const std::string& id, const fs::path& version_dir) {
    protocol::GameMeta g;
    g.id = id;
    g.title = "Installed " + id;
    g.launch = protocol::LaunchSpec{(version_dir / "game.exe").string(), {}, version_dir.string(), {}};
    return g;
}

TEST(CatalogInstalls, WhoseShelfEntryWins) {
    const fs::path install = "/srv/games";
    struct Case {
        const char* name;
        Shelf shelf;
        bool replaced;
    };
    // Two rows hold the same shelf, game("quiz", nullopt), with opposite outcomes; the loop tells
    // them apart by name and strips the launch spec from one. The old install counts as the
    // catalogue's because its directory, /srv/games/quiz/old, lies under /srv/games/quiz, while
    // /srv/games/quiz-beta does not.
    const std::vector<Case> cases = {
        {"no entry yet", {game("other", std::nullopt)}, true},
        {"shelf entry without a launch spec", {game("quiz", std::nullopt)}, true},
        {"an earlier version of the catalogue install",
         {game("other", std::nullopt), game("quiz", (install / "quiz" / "old").string())}, true},
        {"the host's own entry without a working directory", {game("quiz", std::nullopt)}, false},
        {"the host's own entry elsewhere", {game("quiz", "/opt/quiz")}, false},
        {"a sibling folder that merely starts with the id", {game("quiz", (install / "quiz-beta").string())}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        Shelf shelf = c.shelf;
        // The second case: an entry the host listed with no launch spec at all.
        if (std::string(c.name) == "shelf entry without a launch spec") shelf[0].launch.reset();
        auto holder = std::make_shared<StateHolder>(io.get_executor(), shelf, "127.0.0.1:1", std::nullopt);
        auto& state = holder->state;
        // When quiz is absent this equals the library size, which the placement check below reads
        // as "appended". With only "other" on the shelf, position and before are both 1, so the
        // new entry must land at index 1.
        const auto position = std::find_if(state.party.library.begin(), state.party.library.end(),
                                           [](const auto& g) { return g.id == "quiz"; }) -
                              state.party.library.begin();
        const std::size_t before = state.party.library.size();
        const auto meta = installed("quiz", install / "quiz" / "new");
        join_shelf_from_install(state, meta, install);

        auto found = std::find_if(state.party.library.begin(), state.party.library.end(),
                                  [](const auto& g) { return g.id == "quiz"; });
        ASSERT_NE(found, state.party.library.end());
        if (c.replaced) {
            EXPECT_EQ(state.processes.launch_specs.at("quiz"), *meta.launch);
            EXPECT_EQ(found->title, "Installed quiz");
            // In its place when it was there, else at the end.
            EXPECT_EQ(found - state.party.library.begin(), position < static_cast<long>(before) ? position : static_cast<long>(before));
        } else {
            EXPECT_EQ(found->title, "Shelf quiz");
            // Rows that keep the host's entry have quiz at index 0 with its launch spec intact, so
            // the untouched table row serves as the expected value.
            EXPECT_EQ(state.processes.launch_specs.at("quiz"), *c.shelf[0].launch);
            EXPECT_EQ(state.party.library.size(), before);
        }
    }
}

}  // namespace
}  // namespace velvary::daemon
