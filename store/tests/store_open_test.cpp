// Opening the store in a folder: the host agent and its owner-only secret,
// the old settings file carried in once, and what a load gives the party.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "store_support.hpp"
#include "velvary/store/open_store.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/values.hpp"

using namespace velvary;
using namespace velvary::store;
using store::testing::LogCapture;
using store::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// Opens stores in temporary folders, closes them, tampers with what is on disk and opens them
// again, then compares agent, files, log lines and loaded state. There are two ways in:
// open_store_db gives a bare PlayerStore, while open_player_store finds the folder through an
// injected environment and gives the loaded state with a handle for queued saves. A store sits in
// a scope of its own wherever the folder is opened again later, because the database has to be
// closed first. LogCapture must be alive before the step whose lines are checked, and must outlive
// a handle whose last saves are to be seen. The put helper plants single raw values that a save
// command would not write.
OpenStoreOptions quiet_options() {
    OpenStoreOptions options;
    options.durable_flush = false;
    return options;
}

// EXPECT is used since ASSERT returns without a value and so cannot stand in a function that
// returns one. The store is moved out to the caller, and the database closes when the caller's
// object goes out of scope.
PlayerStore open_at(const fs::path& dir) {
    auto opened = open_store_db(dir, quiet_options());
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
}

// Creates missing parents first, because ofstream makes no folders. Text already there is replaced
// but the file keeps its permissions, while a new file gets what the umask allows; the owner-only
// checks build on that difference. The stream is a temporary, so the text is flushed and closed
// before the next statement opens a store.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file gives the empty string, the same as an empty file, so existence needs a check of
// its own where the difference matters.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hands one property to upsert_player_game as it is, with no JSON encoding on the way. That lets a
// test store broken text or a value of the wrong type, and build up a pair's saved values one call
// at a time.
StoreResult<void> put(PlayerStore& store, const std::string& owner, const std::string& game, const std::string& property,
                      zorbin::Value value) {
    PropertyValues values;
    values.emplace_back(property, std::move(value));
    return upsert_player_game(std::move(values), store, owner, game);
}

}  // namespace

TEST(StoreOpen, TheHostAgentIsMadeOnceAndItsSecretIsOwnerOnly) {
    TempDir dir;
    // None of these three levels exists yet, so the open also has to create the missing parents.
    const fs::path store_dir = dir.path() / "a" / "b" / "store";
    std::string agent, drive;
    {
        PlayerStore store = open_at(store_dir);
        // The agent and drive are copied out as strings because the store closes at the end of
        // this scope; the later opens are compared with them.
        agent = host_agent_subject(store).value();
        drive = store.default_drive;
    }
    const fs::path secret = store_dir / "agent.secret";
    ASSERT_TRUE(fs::is_regular_file(secret));
    // perms::all masks off the special bits and leaves the nine read, write and execute bits,
    // which must be exactly 0600. One more bit for group or others fails the test.
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(store_dir / "agent.tmp"));
    const std::string text = read(secret);

    // Surrounding white space, Unicode's, is trimmed; the same agent and
    // drive come back, and the file is left as it was.
    const struct {
        const char* before;
        const char* after;
    } spaces[] = {
        {"  ", "\n"},
        {"\u00a0", "\u00a0"},  // no-break space
        {"", "\u2028"},        // line separator
        {"\u3000\t", "\u3000\r\n"},  // ideographic space
    };
    for (const auto& space : spaces) {
        // Each round wraps the original text, not what the round before wrote, so the white space
        // does not pile up.
        const std::string around = space.before + text + space.after;
        // Eight bytes are enough to tell the cases apart without printing the whole key. The
        // ideographic space takes three bytes and the tab one, so that case shows four bytes of
        // the secret; PrintToString escapes what cannot be printed.
        SCOPED_TRACE(::testing::PrintToString(around.substr(0, 8)));
        write(secret, around);
        {
            PlayerStore store = open_at(store_dir);
            // Comparing the result itself with a string is true only if it holds a value and that
            // value is equal, so a failed lookup fails here too.
            EXPECT_EQ(host_agent_subject(store), agent);
            EXPECT_EQ(store.default_drive, drive);
        }
        EXPECT_EQ(read(secret), around);
    }

    // A secret that does not decode ends the open and is left alone.
    write(secret, "");
    // An empty file is readable text that gives no key, so the open is refused. A folder or bytes
    // that are not UTF-8 are treated differently: those are moved aside and a new host is made, as
    // the test for unreadable secrets shows.
    auto refused = open_store_db(store_dir, quiet_options());
    EXPECT_FALSE(refused);
    EXPECT_EQ(read(secret), "");
}

TEST(StoreOpen, TheOpeningLinesNameTheFolderQuotedAndEscaped) {
    // A folder written bare would not read back where it holds a backslash,
    // a blank or a quote; it is always quoted, so every name reads the same.
    const struct {
        // The folder is the name as it stands on disk; written is the form expected in the log,
        // with its own outer quotes.
        std::string_view folder;
        std::string_view written;
    } cases[] = {
        {R"(my "party" \ store)", R"("my \"party\" \\ store")"},
        {R"(back\slash)", R"("back\\slash")"},
        {"plain", R"("plain")"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path store_dir = dir.path() / c.folder;
        // Builds the expected path by opening the quote, adding the temp dir and dropping the
        // case's leading quote. For plain, substr(1) leaves plain and its closing quote, which
        // gives "<temp dir>/plain". The temp dir's own path goes in unescaped, so this holds for a
        // temp path without quotes or backslashes.
        const std::string written = std::string(R"(")") + dir.path().string() + "/" + std::string(c.written.substr(1));
        LogCapture log;
        { PlayerStore store = open_at(store_dir); }
        // The folder must exist under the raw name: on this platform a backslash is an ordinary
        // character in a file name, and escaping belongs to the log line alone.
        EXPECT_TRUE(fs::is_directory(store_dir)) << c.folder;
        EXPECT_TRUE(log.has("info zorbin_lib::db: Opening database dir=" + written)) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.has("info velvary_store: player store open dir=" + written + " records=0"))
            << ::testing::PrintToString(log.lines());
    }
}

TEST(StoreOpen, AnAgentSecretThatCannotBeReadIsMovedAsideForANewHost) {
    struct Case {
        const char* name;
        // Runs after the first secret was removed, or put back when new_host is false, and leaves
        // at the path what the second open will find.
        std::function<void(const fs::path&)> make;  // given the secret's path
        bool new_host;
    };
    // In the third case 0xff and 0xfe cannot occur in UTF-8, and 0xc3 begins a two-byte character
    // that never ends. The length 8 is two bytes, the five of " key " and the last one.
    const std::vector<Case> cases = {
        {"absent", [](const fs::path&) {}, true},
        {"a folder", [](const fs::path& secret) { fs::create_directories(secret / "inside"); }, true},
        {"not UTF-8", [](const fs::path& secret) { write(secret, std::string("\xff\xfe key \xc3", 8)); }, true},
        {"valid", [](const fs::path&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path store_dir = dir.path() / "store";
        const fs::path secret = store_dir / "agent.secret";
        std::string agent;
        {
            PlayerStore first = open_at(store_dir);
            agent = host_agent_subject(first).value();
        }
        const std::string first_secret = read(secret);
        // Every case starts from an empty path. Creating the folder case's directories would fail
        // if the old secret were still a regular file there. The valid case gets the first text
        // back on the next line.
        fs::remove(secret);
        if (!c.new_host) write(secret, first_secret);
        c.make(secret);
        // symlink_status looks at the name itself and does not follow a link, so whatever sits at
        // the path counts as being there.
        const bool was_there = fs::exists(fs::symlink_status(secret));
        std::string unreadable_text;
        // A folder has no text to read, so for a path that was occupied an empty unreadable_text
        // later stands for the folder case.
        if (was_there && fs::is_regular_file(secret)) unreadable_text = read(secret);

        LogCapture log;
        auto opened = open_store_db(store_dir, quiet_options());
        ASSERT_TRUE(opened) << opened.error();
        // All four cases must open. What differs is the agent: a changed subject means a new host,
        // the same subject means the old key was used.
        EXPECT_EQ(host_agent_subject(*opened) != agent, c.new_host);
        // A new secret, owner-only, that opens as that agent next time.
        ASSERT_TRUE(fs::is_regular_file(secret));
        // In the valid case the file was written back with whatever the umask allows, so the open
        // also has to tighten a secret it did not make.
        EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(store_dir / "agent.tmp"));
        const std::string now = host_agent_subject(*opened).value();
        const std::string written = read(secret);
        // Assigning an error destroys the PlayerStore held in opened, which closes the database
        // before the next line opens the same folder again. The subject and the secret's text were
        // copied out just before for that reason.
        opened = std::unexpected(std::string("closed"));
        EXPECT_EQ(host_agent_subject(open_at(store_dir)), now);

        // What could not be read is kept under a name of its own; the key is
        // named in no log line.
        const fs::path aside = store_dir / "agent.secret.unreadable";
        // Something is moved only if there was something to move. The absent case makes a new host
        // too, yet must leave no file aside and log no warning: true and false gives false.
        const bool moved = c.new_host && was_there;
        EXPECT_EQ(fs::exists(fs::symlink_status(aside)), moved);
        EXPECT_EQ(log.has("the host agent's secret could not be read; moved aside"), moved);
        if (moved && !unreadable_text.empty()) EXPECT_EQ(read(aside), unreadable_text);
        // The folder is moved as a whole, so what was inside it is still found under the new name.
        if (moved && unreadable_text.empty()) EXPECT_TRUE(fs::exists(aside / "inside"));
        // The capture is still alive, so these lines include those of the reopen above. Neither
        // the new key nor the first one may appear in them.
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find(written), std::string::npos) << line;
            EXPECT_EQ(line.find(first_secret), std::string::npos) << line;
        }
    }
    // A second unreadable secret does not take the first one's place.
    TempDir dir;
    const fs::path store_dir = dir.path() / "store";
    (void)open_at(store_dir);
    // The digit after the bad byte tells the two rounds apart. Each open leaves a fresh
    // agent.secret, which the next round overwrites with unreadable bytes again, so the second
    // open meets a name that is already taken and must use unreadable-2.
    for (int round = 0; round < 2; ++round) {
        write(store_dir / "agent.secret", std::string("\xff", 1) + std::to_string(round));
        (void)open_at(store_dir);
    }
    EXPECT_EQ(read(store_dir / "agent.secret.unreadable"), std::string("\xff", 1) + "0");
    EXPECT_EQ(read(store_dir / "agent.secret.unreadable-2"), std::string("\xff", 1) + "1");
}

TEST(StoreOpen, TheStoreIsKeptToItsOwnerAlsoWhenAnOlderVersionLeftItOpen) {
    TempDir dir;
    const fs::path store_dir = dir.path() / "store";
    // Gives the names whose permissions are wrong, with "." for the folder itself, so a failed
    // comparison shows which ones they are. The folder must be exactly 0700 and each entry
    // directly in it exactly 0600.
    const auto owner_only_files = [&] {
        std::vector<std::string> loose;
        if ((fs::status(store_dir).permissions() & fs::perms::all) != fs::perms::owner_all) loose.push_back(".");
        for (const auto& entry : fs::directory_iterator(store_dir)) {
            if ((entry.status().permissions() & fs::perms::all) != (fs::perms::owner_read | fs::perms::owner_write))
                loose.push_back(entry.path().filename().string());
        }
        return loose;
    };
    {
        PlayerStore store = open_at(store_dir);
        // The save makes the database write, so that its working files are there to be checked.
        // The shared_ptr lives to the end of the full expression, which keeps the hub valid during
        // the call.
        ASSERT_TRUE(run_store_command(store, *std::make_shared<NoHubSync>(),
                                      SaveData{"local:a", "quiz", protocol::SavedPlayerData{json::parse("1").value(), 1}}));
        // The database's own files, open while it runs.
        EXPECT_TRUE(fs::exists(store_dir / "zorbin.db-wal"));
        EXPECT_EQ(owner_only_files(), std::vector<std::string>{});
    }
    // Checked again after the close, since the files in the folder can differ from those seen
    // while it was open.
    EXPECT_EQ(owner_only_files(), std::vector<std::string>{});

    // As an older version left it: everyone may read.
    fs::permissions(store_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    // Put there before the loop so that it is loosened to 0644 with the rest: the next open then
    // meets a write-ahead log that already exists and that others may read.
    write(store_dir / "zorbin.db-wal", "");
    for (const auto& entry : fs::directory_iterator(store_dir)) {
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    }
    {
        // As the default folder, the store's own, which it tightens too.
        OpenStoreOptions options = quiet_options();
        // The folder now stands at 0755 and its files at 0644. With this flag the open has to
        // bring the folder back to 0700 as well as the files to 0600, and the check runs while the
        // store is open.
        options.own_folder = true;
        auto store = open_store_db(store_dir, options);
        ASSERT_TRUE(store) << store.error();
        EXPECT_EQ(owner_only_files(), std::vector<std::string>{});
    }
}

TEST(StoreOpen, AStoreFileThatIsNoDatabaseGivesNoStore) {
    TempDir dir;
    write(dir.path() / "store" / "zorbin.db", "no database here, only words, and more words to fill a page");
    LogCapture log;
    OpenPlayerStoreOptions options;
    // Answers in place of the process environment, so the machine's own settings have no effect.
    // The data folder is inside the temp dir too, and any other name counts as unset.
    options.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "VELVARY_STORE") return (dir.path() / "store").string();
        if (name == "XDG_DATA_HOME") return (dir.path() / "data").string();
        return std::nullopt;
    };
    options.db = quiet_options();
    EXPECT_FALSE(open_player_store(options));
    // Without this flag the checks in the loop would pass unnoticed if the warning were never
    // logged. It turns true only if the warning line also names the store folder.
    bool found = false;
    for (const auto& line : log.lines()) {
        if (line.starts_with("warning velvary_daemon: player store unavailable; saving nothing tonight error=")) {
            found = line.find("dir=" + (dir.path() / "store").string()) != std::string::npos;
            // A file that is there could not be opened; nothing was to be made.
            EXPECT_NE(line.find("Could not open the store file at " + (dir.path() / "store" / "zorbin.db").string() +
                                ": file is not a database"),
                      std::string::npos)
                << line;
            EXPECT_EQ(line.find("Could not create"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(log.lines());
}

TEST(StoreOpen, TheOldSettingsFileIsCarriedInOnce) {
    TempDir dir;
    const fs::path legacy = dir.path() / "velvary" / "player-settings.json";
    // Seven owner and game pairs, of which five are carried in. Owners that begin with exactly
    // "party:" are left out, even with nothing after the colon. "Party:x" differs in case and
    // "partyx" has no colon, so both count as ordinary owners. The empty "board" map counts as a
    // pair as well.
    write(legacy, R"({"version":2,"players":{
        "local:b":{"quiz":{"hard":true},"board":{}},
        "local:a":{"quiz":{"lives":3,"name":"A"}},
        "party:7":{"quiz":{"hard":false}},
        "party:":{"quiz":{"hard":false}},
        "Party:x":{"quiz":{"hard":false}},
        "partyx":{"quiz":{"hard":false}}}})");
    PlayerStore store = open_at(dir.path() / "store");
    {
        LogCapture log;
        import_legacy_settings(store, legacy);
        EXPECT_TRUE(log.has("info velvary_store: player settings moved into the store count=5 path=" + legacy.string()))
            << ::testing::PrintToString(log.lines());
    }
    // The file is renamed, not deleted: the old text stays readable, but the path the import looks
    // at is free.
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(dir.path() / "velvary" / "player-settings.json.migrated"));
    auto state = read_player_games(store).value();
    EXPECT_EQ(state.settings["local:a"]["quiz"],
              (SettingMap{{"lives", std::int64_t{3}}, {"name", std::string("A")}}));
    EXPECT_EQ(state.settings["local:b"]["quiz"], (SettingMap{{"hard", true}}));
    EXPECT_FALSE(state.settings["local:b"].contains("board"));  // saved, but empty maps load as nothing
    EXPECT_TRUE(store.record_index.contains(RecordKey{"local:b", "board"}));
    // contains is used for owners expected to be absent, because operator[] would add the owner it
    // is asked for.
    EXPECT_FALSE(state.settings.contains("party:7"));
    EXPECT_FALSE(state.settings.contains("party:"));
    EXPECT_TRUE(state.settings.contains("Party:x"));
    EXPECT_TRUE(state.settings.contains("partyx"));

    LogCapture again;
    // Nothing is at the old path any more, and that is the ordinary state of a later start: the
    // import does nothing and logs neither a move nor a warning.
    import_legacy_settings(store, legacy);
    EXPECT_TRUE(again.lines().empty());
}

TEST(StoreOpen, AnOldSettingsFileOfTheWrongShapeStays) {
    // In turn: no players at all, players as null, number and array, a setting with a fraction,
    // and text that is not JSON. Each must refuse the whole file.
    for (const std::string text : {R"({"other":1})", R"({"players":null})", R"({"players":3})", R"({"players":[]})",
                                   R"({"players":{"local:a":{"quiz":{"speed":1.5}}}})", "not json"}) {
        TempDir dir;
        const fs::path legacy = dir.path() / "player-settings.json";
        write(legacy, text);
        PlayerStore store = open_at(dir.path() / "store");
        LogCapture log;
        import_legacy_settings(store, legacy);
        EXPECT_TRUE(log.has("warning velvary_daemon: could not move old player settings into the store error=")) << text;
        // The file keeps its name, so its settings are not lost and a later import can find it
        // again.
        EXPECT_TRUE(fs::exists(legacy)) << text;
        EXPECT_TRUE(store.record_index.empty()) << text;
    }
}

TEST(StoreOpen, LoadSkipsWhatDoesNotReadAndKeepsTheRest) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    // For local:a the settings begin as valid JSON but have text after it, which makes them
    // unreadable. The progress beside them is good and must still load: each property is judged by
    // itself.
    ASSERT_TRUE(put(store, "local:a", "quiz", settings_property(), zorbin::Value::string(R"({"hard":true} trailing)")));
    ASSERT_TRUE(put(store, "local:a", "quiz", data_property(), zorbin::Value::string(R"({"level":1})")));
    ASSERT_TRUE(put(store, "local:a", "quiz", data_revision_property(), zorbin::Value::integer(-3)));
    // For local:b the empty settings map loads as nothing, while an empty progress object is real
    // data and is kept. The revision has the wrong type, a string.
    ASSERT_TRUE(put(store, "local:b", "quiz", settings_property(), zorbin::Value::string("{}")));
    ASSERT_TRUE(put(store, "local:b", "quiz", data_property(), zorbin::Value::string("{}")));
    ASSERT_TRUE(put(store, "local:b", "quiz", data_revision_property(), zorbin::Value::string("7")));
    // For local:c it is the other way round: the progress is cut off and the settings are good.
    ASSERT_TRUE(put(store, "local:c", "quiz", data_property(), zorbin::Value::string("[1,")));
    ASSERT_TRUE(put(store, "local:c", "quiz", settings_property(), zorbin::Value::string(R"({"lives":2})")));
    // For local:d there is a revision but neither settings nor progress, so the owner must not
    // appear at all.
    ASSERT_TRUE(put(store, "local:d", "quiz", data_revision_property(), zorbin::Value::integer(4)));

    LogCapture log;
    auto state = read_player_games(store);
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(log.has("warning velvary_store: unreadable saved settings error="));
    EXPECT_TRUE(log.has("warning velvary_store: unreadable saved progress error="));
    EXPECT_TRUE(log.has("owner=" + owner_for_log("local:a") + " game=quiz"));
    // The owner reaches the log only in the form owner_for_log gives; the plain id must be in no
    // line.
    EXPECT_FALSE(log.has("local:"));

    // Comparing the whole map also proves that local:a, local:b and local:d have no settings
    // entry.
    EXPECT_EQ(state->settings, (SettingsByOwner{{"local:c", {{"quiz", SettingMap{{"lives", std::int64_t{2}}}}}}}));
    ASSERT_EQ(state->data.size(), 2u);
    // The stored -3 loads as revision 0, and so does local:b's string "7": a revision that is
    // negative or no integer does not cost the player the data.
    EXPECT_EQ(state->data["local:a"]["quiz"], (protocol::SavedPlayerData{json::parse(R"({"level":1})").value(), 0}));
    EXPECT_EQ(state->data["local:b"]["quiz"], (protocol::SavedPlayerData{json::parse("{}").value(), 0}));
}

namespace {

OpenPlayerStoreOptions options_for(const TempDir& dir, const fs::path& store_dir) {
    OpenPlayerStoreOptions options;
    // Both paths are captured by value because the lambda is called after this function has
    // returned, when its parameters are gone.
    options.env = [store_dir, data = dir.path() / "data"](std::string_view name) -> std::optional<std::string> {
        if (name == "VELVARY_STORE") return store_dir.string();
        if (name == "XDG_DATA_HOME") return data.string();
        return std::nullopt;
    };
    options.db = quiet_options();
    return options;
}

constexpr std::uint8_t resources_table = zorbin::db::id(zorbin::db::StorageTable::resources_v3);

// The storage key of the owner's one record.
std::optional<zorbin::Bytes> record_key(PlayerStore& store, const std::string& owner) {
    // Walks the raw table instead of the index because the test needs the key under which the
    // bytes lie, to replace them there. Entries that cannot be read or decoded are skipped. The
    // first record with a matching owner is taken, so the owner should have just one.
    for (auto& entry : store.db->backend().scan_table(resources_table)) {
        if (!entry) continue;
        auto resource = zorbin::db::resource_from_stored(entry->first, entry->second, false, store.db->base_url());
        if (!resource || !*resource) continue;
        const zorbin::Value* found = (*resource)->find(owner_property());
        if (found && found->fmt() == owner) return entry->first;
    }
    return std::nullopt;
}

}  // namespace

TEST(StoreOpen, OneUnreadableRecordLeavesItAsItIsAndTheEveningSaves) {
    TempDir dir;
    const fs::path store_dir = dir.path() / "store";
    const zorbin::Bytes garbage{0xff, 0x00, 0xfe, 0x13};
    zorbin::Bytes broken;
    {
        PlayerStore store = open_at(store_dir);
        ASSERT_TRUE(put(store, "local:a", "quiz", settings_property(), zorbin::Value::string(R"({"hard":true})")));
        ASSERT_TRUE(put(store, "local:b", "quiz", data_property(), zorbin::Value::string(R"({"level":9})")));
        auto key = record_key(store, "local:b");
        ASSERT_TRUE(key);
        broken = *key;
        // Goes straight to the backend, below the layer that knows records, so the key stays while
        // its bytes no longer decode. The flush that follows writes this out before the store
        // closes.
        ASSERT_TRUE(store.db->backend().put(resources_table, broken, garbage));
        ASSERT_TRUE(store.db->flush());
    }
    // Declared outside the scope so that it outlives the handle, whose end waits for the queued
    // saves and their log lines.
    LogCapture log;
    {
        auto opened = open_player_store(options_for(dir, store_dir));
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->state.settings, (SettingsByOwner{{"local:a", {{"quiz", SettingMap{{"hard", true}}}}}}));
        EXPECT_TRUE(opened->state.data.empty());
        // Tonight's saves, the unreadable record's pair among them.
        send_save_player_settings(opened->handle, "local:a", "quiz", SettingMap{{"hard", false}});
        // The broken record could not be read, so this pair has no known record and the save makes
        // a new one beside it. The check of the raw bytes at the end would fail if it had gone
        // into the old one.
        send_save_player_data(opened->handle, "local:b", "quiz", protocol::SavedPlayerData{json::parse("[1]").value(), 1});
        send_save_player_data(opened->handle, "local:c", "quiz", protocol::SavedPlayerData{json::parse("[2]").value(), 1});
    }
    std::size_t told = 0;
    for (const auto& line : log.lines())
        if (line.starts_with("warning velvary_daemon: could not read the player store error=")) ++told;
    // One broken record gives one warning, however many saves follow it.
    EXPECT_EQ(told, 1u);
    EXPECT_FALSE(log.has("could not save to the player store"));

    // After a restart: tonight's data is there, and the broken record is untouched.
    PlayerStore store = open_at(store_dir);
    // The broken bytes are still in the table, so this also shows that a bare read gets past them
    // and returns the rest.
    auto state = read_player_games(store);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->settings["local:a"]["quiz"], (SettingMap{{"hard", false}}));
    EXPECT_EQ(state->data["local:b"]["quiz"], (protocol::SavedPlayerData{json::parse("[1]").value(), 1}));
    EXPECT_EQ(state->data["local:c"]["quiz"], (protocol::SavedPlayerData{json::parse("[2]").value(), 1}));
    EXPECT_EQ(store.db->backend().get(resources_table, broken), std::optional<zorbin::Bytes>(garbage));
}

TEST(StoreOpen, ALoadThatFailsHoldsBackSavesOverTheRecordsItCouldNotRead) {
    TempDir dir;
    const fs::path store_dir = dir.path() / "store";
    {
        PlayerStore store = open_at(store_dir);
        ASSERT_TRUE(put(store, "local:a", "quiz", settings_property(), zorbin::Value::string(R"({"hard":true})")));
    }
    OpenPlayerStoreOptions options = options_for(dir, store_dir);
    // Replaces the read of the saved state with one that fails as a whole. The database itself is
    // sound, so the test can read the true contents with read_player_games afterwards.
    options.load = [](PlayerStore&) -> StoreResult<StoredPlayerState> {
        return std::unexpected(std::string("Resource not found"));
    };
    LogCapture log;
    {
        auto opened = open_player_store(options);
        ASSERT_TRUE(opened);
        // The store still opens and gives a handle: a failed load costs the party its saved state,
        // not the evening's saves.
        EXPECT_TRUE(opened->state.settings.empty());
        EXPECT_TRUE(log.has("warning velvary_daemon: could not read the player store error=\"Resource not found\""));
        // The party started without Ann's settings: this save must not overwrite them.
        send_save_player_settings(opened->handle, "local:a", "quiz", SettingMap{{"hard", false}});
        // local:d has no record on disk, so there is nothing to overwrite and this save must go
        // through.
        send_save_player_settings(opened->handle, "local:d", "quiz", SettingMap{{"hard", false}});
    }
    // A save held back is a decision, not a failed write, so the warning for failed writes must
    // not appear.
    EXPECT_FALSE(log.has("could not save to the player store"));
    // Said as what it is: not written, never "saved".
    EXPECT_TRUE(log.has("warning velvary_store: save not written over a record that could not be read kind=settings game=quiz"));
    std::size_t saved_lines = 0;
    for (const auto& line : log.lines())
        if (line.find("saved to the player store kind=settings") != std::string::npos) ++saved_lines;
    EXPECT_EQ(saved_lines, 1u);  // local:d's
    PlayerStore store = open_at(store_dir);
    auto state = read_player_games(store).value();
    // The value from before the failed load is still there, although a save with false was sent
    // for the same pair.
    EXPECT_EQ(state.settings["local:a"]["quiz"], (SettingMap{{"hard", true}}));
    EXPECT_EQ(state.settings["local:d"]["quiz"], (SettingMap{{"hard", false}}));
}
