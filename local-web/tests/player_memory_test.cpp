// players.json: where it lives, loading, saving owner-only through a
// rename, the main-player and remember changes, and owner keys.

#include "velvary/local_web/player_memory.hpp"
#include "velvary/platform/private_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the folder's real name over the six X's in place, so the pattern has to
        // be a writable string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "velvary-memory-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overloads keep cleanup from throwing out of a destructor, which would end
        // the whole test run. Owner rights are added back first, because a folder without write
        // permission would stop its entries from being removed.
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// Reads the bytes as they are, so tests can compare the exact text of a save. A file that cannot
// be opened reads as an empty string, which fails any comparison with expected JSON instead of
// throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content of the file. The parent folder must already exist, and a new file
// gets the ordinary permissions that the umask leaves.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Masks off the file type, so a regular file with st_mode 0100600 gives 0600. A path that cannot
// be read gives 0, which fails the comparison with 0600.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The values are positional: id, username, skin colour, preferred colour, avatar. One profile has
// a preferred colour and the other has none, so saves of the two cover the member both written and
// left out.
Profile ann() { return Profile{"p-ann", "Ann", "#111111", "#ff0000", "fox"}; }
Profile bob() { return Profile{"p-bob", "Bob", "#222222", std::nullopt, "owl"}; }

// An empty text passes as well, so the caller checks the length separately.
bool is_lower_hex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The environment members stand in order of precedence: the explicit file, LOCALAPPDATA,
// XDG_DATA_HOME, home. An empty explicit value still wins and gives an empty path, and an empty
// LOCALAPPDATA is used as it stands. An empty or relative XDG_DATA_HOME is passed over in favour
// of the home folder.
TEST(PlayerMemoryPath, Order) {
    const struct {
        MemoryPathEnv env;
        fs::path path;
    } cases[] = {
        {{"/x/mem.json", "/l", "/d", "/h"}, "/x/mem.json"},
        {{"", "/l", "/d", "/h"}, ""},
        {{std::nullopt, "/l", "/d", "/h"}, "/l/velvary/players.json"},
        {{std::nullopt, std::nullopt, "/d", "/h"}, "/d/velvary/players.json"},
        {{std::nullopt, std::nullopt, std::nullopt, "/h"}, "/h/.local/share/velvary/players.json"},
        {{std::nullopt, std::nullopt, "", "/h"}, "/h/.local/share/velvary/players.json"},
        {{std::nullopt, std::nullopt, "relative", "/h"}, "/h/.local/share/velvary/players.json"},
        {{std::nullopt, "", "/d", "/h"}, "velvary/players.json"},
    };
    // A result that holds an error equals no path, so an unexpected failure fails its row too.
    for (const auto& c : cases) EXPECT_EQ(player_memory_path(c.env), c.path) << c.path;
    // No home either: the error says what is missing, never a folder
    // relative to where the daemon started.
    const MemoryPathEnv homeless{std::nullopt, std::nullopt, std::nullopt,
                                 std::unexpected(std::string("no home folder: HOME is not set"))};
    // The home lookup's own error text becomes the tail of the message, after the list of
    // variables that were tried.
    auto none = player_memory_path(homeless);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Cannot locate players.json: none of VELVARY_PLAYER_MEMORY, LOCALAPPDATA or an absolute "
                            "XDG_DATA_HOME is set, and no home folder: HOME is not set");
}

TEST(PlayerMemory, MissingFileIsCreatedOwnerOnlyInNewFolders) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so the load has to create both levels before it can write.
    const fs::path path = dir.path / "a" / "b" / "players.json";
    ::umask(022);
    // With umask 022 an ordinary new file would get 0666 less 022, which is 0644. The 0600 checked
    // below therefore has to be asked for by the save itself.
    auto loaded = load_player_memory(path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->path, path);
    // Two UUIDs of 32 hex digits each, joined without hyphens, make 64 characters.
    EXPECT_EQ(loaded->data.device.size(), 64u);
    EXPECT_TRUE(is_lower_hex(loaded->data.device));
    // Both halves are version-4 UUIDs.
    EXPECT_EQ(loaded->data.device[12], '4');
    // In a UUID the version digit opens the third group, after 8 + 4 digits, so it has index 12.
    // The second UUID starts at 32, which puts its version digit at 44.
    EXPECT_EQ(loaded->data.device[32 + 12], '4');
    // The comparison is byte for byte: it fixes the member order, the explicit null for no main
    // player, and the absence of spaces and a final newline.
    EXPECT_EQ(read_file(path), R"({"device":")" + loaded->data.device +
                                   R"(","profiles":{},"main_profile":null,"main_initialized":false})");
    EXPECT_EQ(mode_of(path), 0600u);
    // A temporary file still there would mean that the rename had not happened.
    EXPECT_FALSE(fs::exists(platform::temporary_path_for(path)));
    EXPECT_NE(generate_device_id(), generate_device_id());
}

TEST(PlayerMemory, RoundTripKeepsEverythingButUnknownMembers) {
    TempDir dir;
    const fs::path path = dir.path / "players.json";
    // The input differs from a saved file on purpose: members in another order, unknown members at
    // both levels, surrounding whitespace, a null preferred colour for one profile and no skin
    // colour for it either.
    write_file(path, R"( {"extra":[1,{"x":2}],"main_initialized":true,"main_profile":"p-ann","device":"dev1",)"
                     R"("profiles":{"p-ann":{"id":"p-ann","username":"Ann","avatar":"fox","preferred_color":null,"k":1},)"
                     R"("p-bob":{"id":"p-bob","username":"Bob","avatar":"owl","skin_color":"#222222",)"
                     R"("preferred_color":"#00ff00"}}} )"
                     "\n");
    auto loaded = load_player_memory(path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->data.device, "dev1");
    EXPECT_TRUE(loaded->data.main_initialized);
    EXPECT_EQ(loaded->data.main_profile, std::optional<std::string>("p-ann"));
    // The reference points into the loaded map, so it holds as long as that entry is neither
    // removed nor the memory replaced.
    const Profile& a = loaded->data.profiles.at("p-ann");
    // A profile without a skin colour gets this default, and a null preferred colour reads the
    // same as a missing one.
    EXPECT_EQ(a.skin_color, "#f5e9be");
    EXPECT_EQ(a.preferred_color, std::nullopt);
    EXPECT_EQ(loaded->data.profiles.at("p-bob").preferred_color, std::optional<std::string>("#00ff00"));

    // A device id that is there is kept, and nothing is written on load.
    EXPECT_NE(read_file(path).find("extra"), std::string::npos);

    // This explicit save is what drops the unknown members. It also writes the default skin colour
    // out in full and leaves out the preferred colour that was null.
    ASSERT_TRUE(save_player_memory(*loaded));
    const std::string written = read_file(path);
    EXPECT_EQ(written, R"({"device":"dev1","profiles":{"p-ann":{"id":"p-ann","username":"Ann","skin_color":"#f5e9be",)"
                       R"("avatar":"fox"},"p-bob":{"id":"p-bob","username":"Bob","skin_color":"#222222",)"
                       R"("preferred_color":"#00ff00","avatar":"owl"}},"main_profile":"p-ann","main_initialized":true})");
    auto again = load_player_memory(path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *loaded);
}

TEST(PlayerMemory, EmptyDeviceIsReplacedAndSaved) {
    TempDir dir;
    const fs::path path = dir.path / "players.json";
    // The two main-player members are missing here and the load still succeeds, so they are
    // optional, unlike the members whose absence is refused in the next test.
    write_file(path, R"({"device":"","profiles":{}})");
    auto loaded = load_player_memory(path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->data.device.size(), 64u);
    // The new id has to be on disk already, or the next load would make yet another one and the
    // device would change its identity.
    EXPECT_NE(read_file(path).find(loaded->data.device), std::string::npos);
    // write_file made this file with ordinary permissions, so 0600 shows that a save also tightens
    // a file that was there before.
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST(PlayerMemory, UnreadableFilesFailWithoutTheirContent) {
    // The rows cover missing members, a profile without its avatar, a flag of the wrong type, a
    // repeated top-level member, text after the closing brace, and input that is no JSON at all,
    // the empty file included.
    const char* refused[] = {
        "{}",
        R"({"device":"d"})",
        R"({"device":"d","profiles":{"p":{"id":"p","username":"Secret Sam"}}})",
        R"({"device":"d","profiles":{},"main_initialized":"yes"})",
        R"({"device":"d","device":"e","profiles":{}})",
        R"({"device":"d","profiles":{}} x)",
        "not json",
        "",
    };
    for (const char* text : refused) {
        TempDir dir;
        const fs::path path = dir.path / "players.json";
        write_file(path, text);
        auto loaded = load_player_memory(path);
        ASSERT_FALSE(loaded) << text;
        // The name stands in just one row, whose profile is incomplete. An error that quoted the
        // input would put a player's name in front of whoever reads it, so the message names the
        // path instead.
        EXPECT_EQ(loaded.error().find("Secret Sam"), std::string::npos);
        EXPECT_NE(loaded.error().find(path.string()), std::string::npos);
        // The file is left as it was.
        EXPECT_EQ(read_file(path), text);
    }

    TempDir dir;
    EXPECT_FALSE(load_player_memory(dir.path)) << "a folder is not a file";
}

// Keys inside "profiles" may repeat, while a repeated top-level member such as "device" is
// refused. The key "k" also differs from the ids "1" and "2", so parsing does not require a key to
// match its profile's id.
TEST(PlayerMemory, RepeatedProfileIdKeepsTheLaterOne) {
    auto parsed = parse_player_memory(
        R"({"device":"d","profiles":{"k":{"id":"1","username":"A","avatar":"a"},"k":{"id":"2","username":"B","avatar":"b"}}})");
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->profiles.at("k").id, "2");
}

TEST(PlayerMemory, MemoryWithoutPathIsNeverSaved) {
    // A default memory has no path, so a change applies in memory and reports success with nothing
    // written.
    PlayerMemory memory;
    EXPECT_TRUE(set_main_profile(memory, ann(), true));
    EXPECT_EQ(memory.data.main_profile, std::optional<std::string>("p-ann"));
}

// Members are initialised in the order they are declared: the folder, then the path inside it,
// then the load that creates the file there. Moving memory above path would load from a path not
// yet constructed.
struct Loaded {
    TempDir dir;
    fs::path path = dir.path / "players.json";
    PlayerMemory memory = load_player_memory(path).value();

    // Parses the text directly instead of loading it, so that the check cannot itself create or
    // repair the file. If the file is gone, the empty text is refused and value() throws, which
    // fails the test.
    Memory on_disk() const { return parse_player_memory(read_file(path)).value(); }
};

TEST(PlayerMemory, MainPlayer) {
    Loaded m;
    ASSERT_TRUE(set_main_profile(m.memory, ann(), true));
    EXPECT_EQ(m.memory.data.main_profile, std::optional<std::string>("p-ann"));
    EXPECT_TRUE(m.memory.data.main_initialized);
    EXPECT_EQ(m.on_disk(), m.memory.data);

    // Off for a profile that is not the main player: only the flag, still written.
    ASSERT_TRUE(remember_profile(m.memory, bob(), true));
    // The flag is already set and bob is not the main player, so the next call changes no data.
    // With the file removed first, on_disk can succeed only if that call wrote it again.
    fs::remove(m.path);
    ASSERT_TRUE(set_main_profile(m.memory, bob(), false));
    EXPECT_EQ(m.memory.data.main_profile, std::optional<std::string>("p-ann"));
    EXPECT_TRUE(m.memory.data.profiles.contains("p-bob"));
    EXPECT_EQ(m.on_disk(), m.memory.data);

    // Off for the main player: none, and no longer remembered.
    ASSERT_TRUE(set_main_profile(m.memory, ann(), false));
    EXPECT_EQ(m.memory.data.main_profile, std::nullopt);
    EXPECT_FALSE(m.memory.data.profiles.contains("p-ann"));
    // The flag stays set after the main player is switched off. It records that the choice was
    // made, so a later join without a choice does not appoint a new main player.
    EXPECT_TRUE(m.memory.data.main_initialized);
    EXPECT_EQ(m.on_disk(), m.memory.data);
}

TEST(PlayerMemory, RememberOffForTheMainPlayer) {
    Loaded m;
    ASSERT_TRUE(set_main_profile(m.memory, ann(), true));
    Profile renamed = ann();
    renamed.username = "Annie";
    ASSERT_TRUE(remember_profile(m.memory, renamed, true));
    EXPECT_EQ(m.memory.data.profiles.at("p-ann").username, "Annie");
    // The stored profile is called Annie and this one Ann: forgetting goes by id and not by the
    // other members.
    ASSERT_TRUE(remember_profile(m.memory, ann(), false));
    EXPECT_TRUE(m.memory.data.profiles.empty());
    EXPECT_EQ(m.memory.data.main_profile, std::nullopt);
    EXPECT_TRUE(m.memory.data.main_initialized);
    EXPECT_EQ(m.on_disk(), m.memory.data);
    // Forgetting what is not remembered is still a save, and no error.
    EXPECT_TRUE(remember_profile(m.memory, bob(), false));
}

TEST(PlayerMemory, JoinChoices) {
    {
        // The first join without a no becomes the main player.
        Loaded m;
        // nullopt means that the join stated no choice. It counts as a yes only while
        // main_initialized is still false.
        ASSERT_TRUE(remember_joined_profile(m.memory, ann(), std::nullopt));
        EXPECT_EQ(m.memory.data.main_profile, std::optional<std::string>("p-ann"));
        EXPECT_TRUE(m.memory.data.main_initialized);

        // Afterwards no choice writes nothing.
        fs::remove(m.path);
        ASSERT_TRUE(remember_joined_profile(m.memory, bob(), std::nullopt));
        EXPECT_FALSE(fs::exists(m.path));
        EXPECT_FALSE(m.memory.data.profiles.contains("p-bob"));

        // Once the main player is settled, an explicit yes remembers the profile without making it
        // the main player.
        ASSERT_TRUE(remember_joined_profile(m.memory, bob(), true));
        EXPECT_TRUE(m.memory.data.profiles.contains("p-bob"));
        EXPECT_EQ(m.memory.data.main_profile, std::optional<std::string>("p-ann"));
        ASSERT_TRUE(remember_joined_profile(m.memory, bob(), false));
        EXPECT_FALSE(m.memory.data.profiles.contains("p-bob"));
        EXPECT_EQ(m.on_disk(), m.memory.data);
    }
    {
        // A first join that says no records that there is no main player.
        Loaded m;
        ASSERT_TRUE(remember_joined_profile(m.memory, ann(), false));
        EXPECT_TRUE(m.memory.data.main_initialized);
        EXPECT_EQ(m.memory.data.main_profile, std::nullopt);
        EXPECT_TRUE(m.memory.data.profiles.empty());
        EXPECT_EQ(m.on_disk(), m.memory.data);
    }
}

TEST(PlayerMemory, FailedSaveLeavesTheMemoryAsItWas) {
    Loaded m;
    ASSERT_TRUE(remember_profile(m.memory, ann(), true));
    const PlayerMemory before = m.memory;
    // A plain file stands where the folder should be: no write can succeed,
    // not even root's.
    PlayerMemory moved = m.memory;
    // Only the copy's path is redirected, so m.memory still points at a file that can be written.
    moved.path = m.dir.path / "blocker" / "players.json";
    write_file(m.dir.path / "blocker", "x");
    const PlayerMemory moved_before = moved;
    EXPECT_FALSE(set_main_profile(moved, bob(), true));
    // The whole memory is compared after the refused call, so a change that was applied before the
    // save and not undone would show up here.
    EXPECT_EQ(moved, moved_before);
    EXPECT_FALSE(remember_profile(moved, bob(), true));
    EXPECT_FALSE(remember_joined_profile(moved, bob(), true));
    EXPECT_EQ(moved, moved_before);
    EXPECT_EQ(m.memory, before);
}

TEST(PlayerMemory, OwnerKeys) {
    // The guest prefix is tested ahead of the general one: "cloud_guest7" has no key, though it
    // also starts with "cloud_". The prefix is case-sensitive and needs its underscore, so
    // "Cloud_abc" and "cloud" are local ids. "cloud_" alone leaves an empty account part.
    const struct {
        std::string_view id;
        std::optional<std::string> key;
    } cases[] = {
        {"", std::nullopt},
        {"cloud_guest", std::nullopt},
        {"cloud_guest7", std::nullopt},
        {"cloud_", "account:"},
        {"cloud_abc", "account:abc"},
        {"Cloud_abc", "local:Cloud_abc"},
        {"cloud", "local:cloud"},
        {"abc", "local:abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(profile_owner_key(c.id), c.key) << c.id;
}

}  // namespace
}  // namespace velvary::local_web
