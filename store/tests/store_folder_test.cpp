// The store's folder: which of its files the store keeps to its owner (its
// own, never another's), the working directory as the store folder, and a
// path too long for the database, refused before anything is made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <fmt/format.h>

#include "store_support.hpp"
#include "velvary/store/open_store.hpp"
#include "velvary/store/player_games.hpp"

using namespace velvary;
using namespace velvary::store;
using store::testing::LogCapture;
using store::testing::TempDir;

namespace fs = std::filesystem;

namespace {

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

constexpr fs::perms owner_only_file = static_cast<fs::perms>(0600);
constexpr fs::perms owner_only_folder = static_cast<fs::perms>(0700);
constexpr fs::perms open_folder = static_cast<fs::perms>(0755);

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text, fs::perms mode) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

OpenPlayerStoreOptions options_with(std::map<std::string, std::string> env) {
    OpenPlayerStoreOptions options;
    options.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto found = env.find(std::string(name));
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
    options.db.durable_flush = false;
    return options;
}

// Files of someone else in the folder: each must keep its mode.
const std::vector<std::pair<std::string, fs::perms>> foreign_files = {
    {"notes.txt", open_folder},
    {"zorbin.db.bak", static_cast<fs::perms>(0644)},
    {"agent.secret.txt", static_cast<fs::perms>(0664)},
};

}  // namespace

TEST(StoreFolder, OnlyTheStoresOwnFilesAreMadeOwnerOnly) {
    const struct {
        const char* name;
        bool named;   // VELVARY_STORE names the folder, else the default one
        bool exists;  // the folder is there before the store opens
        fs::perms folder_after;
    } cases[] = {
        {"a folder of other files named by VELVARY_STORE", true, true, open_folder},
        {"a folder named by VELVARY_STORE that the store makes", true, false, owner_only_folder},
        {"the default folder, there before", false, true, owner_only_folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        const fs::path folder = c.named ? dir.path() / "home" : data / "velvary" / "store";
        std::map<std::string, std::string> env{{"XDG_DATA_HOME", data.string()}};
        if (c.named) env["VELVARY_STORE"] = folder.string();
        if (c.exists) {
            fs::create_directories(folder);
            fs::permissions(folder, open_folder);
            for (const auto& [name, mode] : foreign_files) write(folder / name, name, mode);
            fs::create_directory(folder / "photos");
            fs::permissions(folder / "photos", open_folder);
        }
        {
            auto opened = open_player_store(options_with(env));
            ASSERT_TRUE(opened);
            send_save_player_data(opened->handle, "local:a", "quiz",
                                  protocol::SavedPlayerData{json::parse("[1]").value(), 1});
            // Its own files, as they are while it runs.
            for (const char* own : {"zorbin.db", "zorbin.db-wal", "zorbin.db-shm", "zorbin.db.lock", "agent.secret"}) {
                ASSERT_TRUE(fs::is_regular_file(folder / own)) << own;
                EXPECT_EQ(mode_of(folder / own), owner_only_file) << own;
            }
            EXPECT_EQ(mode_of(folder), c.folder_after);
        }
        if (!c.exists) continue;
        for (const auto& [name, mode] : foreign_files) {
            EXPECT_EQ(mode_of(folder / name), mode) << name;
            EXPECT_EQ(read(folder / name), name);
        }
        EXPECT_EQ(mode_of(folder / "photos"), open_folder);
    }
}

// A store folder given as the empty path is the working directory: the store
// opens there and leaves the directory and its other files as they were.
// In a child process, the one whose working directory this moves.
TEST(StoreFolder, AnEmptyStoreFolderIsTheWorkingDirectory) {
    TempDir dir;
    const fs::path work = dir.path() / "work";
    fs::create_directory(work);
    fs::permissions(work, open_folder);
    write(work / "notes.txt", "mine", open_folder);
    const fs::path data = dir.path() / "data";

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(work.c_str()) != 0) ::_exit(2);
        {
            auto opened = open_player_store(options_with({{"VELVARY_STORE", ""}, {"XDG_DATA_HOME", data.string()}}));
            if (!opened) ::_exit(3);
            send_save_player_data(opened->handle, "local:a", "quiz",
                                  protocol::SavedPlayerData{json::parse("[7]").value(), 1});
        }
        // Opened again from the same place: the save is there.
        auto opened = open_player_store(options_with({{"VELVARY_STORE", ""}, {"XDG_DATA_HOME", data.string()}}));
        if (!opened) ::_exit(4);
        auto found = opened->state.data.find("local:a");
        if (found == opened->state.data.end() || !found->second.contains("quiz")) ::_exit(5);
        if (found->second.at("quiz") != protocol::SavedPlayerData{json::parse("[7]").value(), 1}) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: chdir, 3: first open, 4: second open, 5 and 6: the save";

    for (const char* own : {"zorbin.db", "agent.secret"}) {
        ASSERT_TRUE(fs::is_regular_file(work / own)) << own;
        EXPECT_EQ(mode_of(work / own), owner_only_file) << own;
    }
    EXPECT_EQ(mode_of(work), open_folder);
    EXPECT_EQ(mode_of(work / "notes.txt"), open_folder);
    // Nothing went to the default folder.
    EXPECT_FALSE(fs::exists(data));
}

// SQLite takes a full path only up to its own limit (some 500 bytes, far
// below the system's). A longer store folder is refused with the path and
// the limit named, and nothing is made: no folder, no empty store file.
TEST(StoreFolder, AStorePathTooLongForTheDatabaseIsNamedAndLeavesNothing) {
    TempDir dir;
    fs::path folder = fs::canonical(dir.path());
    while (folder.string().size() < 520) folder /= std::string(60, 'x');
    LogCapture log;
    EXPECT_FALSE(open_player_store(
        options_with({{"VELVARY_STORE", folder.string()}, {"XDG_DATA_HOME", (dir.path() / "data").string()}})));
    const fs::path file = folder / "zorbin.db";
    const std::string named = fmt::format("The store file's path is too long: {} is {} bytes, and the database opens "
                                          "paths of at most ",
                                          file.string(), file.string().size());
    EXPECT_TRUE(log.has("player store unavailable; saving nothing tonight error=\"" + named))
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}
