// Two daemons on one store: the one that opened it first keeps it and its
// data; the second tries again a few times, then logs that the player store
// is unavailable and spends the evening without saving.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store_support.hpp"
#include "velvary/store/open_store.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/values.hpp"

using namespace velvary;
using namespace velvary::store;
using store::testing::LogCapture;
using store::testing::TempDir;

namespace fs = std::filesystem;

// Forks a child that opens the store first and holds it while the parent tries the same folder and
// must be turned away. Two pipes fix the order: the child sends a byte on ready once its first
// save is flushed, then blocks on release until the parent, done with its failed open, closes its
// end. The child then saves once more, closes the database and exits. It reports through exit
// codes, since a failed assertion in the forked copy would not reach the parent's test run. At the
// end the parent opens the store and looks for both saves.
TEST(StoreSecondDaemon, GetsTheAlreadyOpenPathAndTheFirstKeepsItsData) {
    TempDir dir;
    const fs::path store_dir = dir.path() / "store";
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t first = ::fork();
    ASSERT_GE(first, 0);
    // Each side closes the pipe ends it does not use. If the child kept its copy of release[1],
    // its read of release[0] could not reach end of file.
    if (first == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        OpenStoreOptions options;
        options.durable_flush = false;
        auto store = open_store_db(store_dir, options);
        if (!store) ::_exit(2);
        PropertyValues values;
        values.emplace_back(settings_property(), zorbin::Value::string(R"({"hard":true})"));
        if (!upsert_player_game(std::move(values), *store, "local:a", "quiz")) ::_exit(3);
        if (!store->db->flush()) ::_exit(4);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
        (void)::read(release[0], &byte, 1);
        // Still the owner: it goes on saving after the second one gave up.
        PropertyValues later;
        later.emplace_back(settings_property(), zorbin::Value::string(R"({"hard":false})"));
        if (!upsert_player_game(std::move(later), *store, "local:b", "quiz")) ::_exit(6);
        if (!store->db->flush()) ::_exit(7);
        // _exit runs no destructors, so the database is closed by hand first.
        store->db.reset();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    // If the child exits early, no writer is left and read returns 0, so the test fails here
    // instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the first daemon could not open its store";
    ::close(ready[0]);

    OpenPlayerStoreOptions options;
    options.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "VELVARY_STORE") return store_dir.string();
        if (name == "XDG_DATA_HOME") return (dir.path() / "data").string();
        return std::nullopt;
    };
    options.db.durable_flush = false;
    options.db.retries = 3;
    int waits = 0;
    // Counts the waits instead of sleeping: three retries must ask for three, and the test loses
    // no time.
    options.db.sleep = [&](std::chrono::milliseconds) { ++waits; };
    {
        LogCapture log;
        EXPECT_FALSE(open_player_store(options));
        EXPECT_EQ(waits, 3);
        bool logged = false;
        for (const auto& line : log.lines()) {
            logged = logged ||
                     (line.starts_with("warning velvary_daemon: player store unavailable; saving nothing tonight error=") &&
                      line.find("Database already open. Cannot acquire lock.") != std::string::npos);
        }
        EXPECT_TRUE(logged) << ::testing::PrintToString(log.lines());
    }

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Once the first is gone, its data is all there.
    PlayerStore store = store::testing::open_at(store_dir);
    auto state = read_player_games(store);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state->settings.contains("local:a"));
    ASSERT_TRUE(state->settings.contains("local:b"));
}
