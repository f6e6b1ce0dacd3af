/*
 * Fixes how installs are named, recorded, found again and locked on disk. A download's lower-case
 * digest names its directory, and a marker file inside repeats the digest and URL. A game counts
 * as installed only if that digest matches, its entry file exists and its runtime, if it has one,
 * is installed as well. A second marker keeps the catalogue entry, through which an older version
 * is still found after the catalogue has moved on. The tests lay these files out by hand in
 * temporary folders, so nothing is downloaded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support.hpp"
#include "velvary/installer/install_lock.hpp"
#include "velvary/installer/layout.hpp"
#include "velvary/installer/records.hpp"

using namespace velvary;
using namespace velvary::installer;
using namespace velvary::installer::test;

namespace {

// The same digest in both cases: directories are named by the lower-case form, while records and
// catalogue entries may hold either.
const std::string kDigest = std::string(64, 'a');
const std::string kDigestUpper = std::string(64, 'A');

// Leaving out the entrypoint means the file to run is named after the last part of the URL.
catalog::Download download(std::string url, std::string sha256, std::optional<std::string> entrypoint = std::nullopt) {
    catalog::Download d;
    d.url = std::move(url);
    d.sha256 = std::move(sha256);
    d.entrypoint = std::move(entrypoint);
    return d;
}

// The choice runs in order: the install variable, then APPDATA, then XDG_DATA_HOME, then the home
// folder. All but the first get velvary/games added below them, and the home folder gets
// .local/share before that.
TEST(InstallDir, ChoiceFromTheEnvironment) {
    using Home = std::expected<fs::path, std::string>;
    const Home home = fs::path("/home/a");
    // A missing home folder is passed in as an error and matters only when the choice gets that
    // far, as the rows with an absolute XDG_DATA_HOME show.
    const Home homeless = std::unexpected(std::string("no home folder: HOME is not set"));
    struct Case {
        const char* install;
        const char* appdata;
        const char* xdg_data_home;
        Home home;
        fs::path expected;
    };
    // Null means not set. An install variable that is set but empty is still taken, and gives an
    // empty path even though APPDATA is there. An empty or relative XDG_DATA_HOME counts as
    // missing, and the home folder is used.
    const Case cases[] = {
        {"/srv/games", "/home/a/AppData", "/home/a/.data", home, "/srv/games"},
        {"", "/home/a/AppData", nullptr, homeless, ""},
        {nullptr, "/home/a/AppData", "/home/a/.data", home, "/home/a/AppData/velvary/games"},
        {nullptr, nullptr, "/home/a/.data", home, "/home/a/.data/velvary/games"},
        {nullptr, nullptr, "/home/a/.data", homeless, "/home/a/.data/velvary/games"},
        {nullptr, nullptr, "", home, "/home/a/.local/share/velvary/games"},
        {nullptr, nullptr, "relative", home, "/home/a/.local/share/velvary/games"},
        {nullptr, nullptr, nullptr, home, "/home/a/.local/share/velvary/games"},
    };
    for (const auto& c : cases) {
        auto dir = resolve_install_dir_from(c.install, c.appdata, c.xdg_data_home, c.home);
        ASSERT_TRUE(dir) << dir.error();
        // Null values print as "-", because streaming a null character pointer is undefined.
        EXPECT_EQ(*dir, c.expected) << (c.install ? c.install : "-") << " " << (c.appdata ? c.appdata : "-") << " "
                                    << (c.xdg_data_home ? c.xdg_data_home : "-");
    }
    // No home and nothing else: an error naming what is missing, never the
    // working directory.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative"}) {
        auto dir = resolve_install_dir_from(nullptr, nullptr, xdg, homeless);
        ASSERT_FALSE(dir);
        // The last part is the home folder's own error text, passed through unchanged.
        EXPECT_EQ(dir.error(), "Cannot locate the install folder: none of VELVARY_INSTALL_DIR, APPDATA or an absolute "
                               "XDG_DATA_HOME is set, and no home folder: HOME is not set");
    }
}

// Digests are lowered for the path, so ABCdef and abcdef lead to one directory instead of two
// installs of the same bytes. Runtimes follow the same scheme below .runtimes, where games can
// share them.
TEST(InstallLayout, VersionAndRuntimeDirectories) {
    const auto d = download("https://h/g.zip", "ABCdef" + std::string(58, '0'));
    EXPECT_EQ(game_version_dir("/i", "quiz", d), fs::path("/i/quiz/abcdef" + std::string(58, '0')));
    catalog::RuntimeDownload rt;
    rt.id = "love";
    rt.sha256 = kDigestUpper;
    EXPECT_EQ(resolve_runtimes_dir("/i", rt), fs::path("/i/.runtimes/love/" + kDigest));
}

// Without an entrypoint the file is named by what follows the last slash of the URL: "dl/Game.exe"
// gives Game.exe, a URL ending in a slash falls back to "game", and a query stays part of the
// name. With an entrypoint the URL plays no part.
TEST(InstallLayout, EntryPaths) {
    struct Case {
        std::string url;
        std::optional<std::string> entrypoint;
        std::optional<fs::path> entry;
    } cases[] = {
        {"https://h/dl/Game.exe", std::nullopt, fs::path("/d/Game.exe")},
        {"https://h/dl/", std::nullopt, fs::path("/d/game")},
        {"game.bin", std::nullopt, fs::path("/d/game.bin")},
        {"https://h/dl/run?x=1", std::nullopt, fs::path("/d/run?x=1")},
        {"https://h/g.zip", "bin/Game.exe", fs::path("/d/bin/Game.exe")},
        // Anything that could name a file outside the directory names none.
        {"https://h/g.zip", "../Game.exe", std::nullopt},
        {"https://h/g.zip", "bin/../../x", std::nullopt},
        {"https://h/g.zip", "/bin/sh", std::nullopt},
        {"https://h/g.zip", "", std::nullopt},
        {"https://h/g.zip", "bin/..", std::nullopt},
        {"https://h/..", std::nullopt, std::nullopt},
        // Kept as written: "." steps stay inside.
        {"https://h/g.zip", "bin/./Game.exe", fs::path("/d/bin/./Game.exe")},
    };
    // The check works on the text alone; /d need not exist. A path with a ".." step is refused
    // even where it would end inside, as "bin/.." does.
    for (const auto& c : cases) EXPECT_EQ(entry_path("/d", download(c.url, kDigest, c.entrypoint)), c.entry) << c.url;
}

// A plain component can be joined to a directory without leaving it or adding a level. Three dots
// are an ordinary name, unlike one or two, and a backslash is refused as well as a slash.
TEST(InstallLayout, PlainComponents) {
    for (std::string_view ok : {"quiz", "a", "...", kDigest.c_str()}) EXPECT_TRUE(is_plain_component(ok)) << ok;
    // The explicit length of 3 keeps the zero byte and the b after it; built from the bare
    // literal, the view would stop at "a" and be a valid name.
    for (std::string_view bad : std::initializer_list<std::string_view>{"", ".", "..", "a/b", "a\\b", "../x", std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(is_plain_component(bad)) << bad;
    }
}

// Writing escapes the quote but leaves slashes and spaces alone. Reading allows white space,
// either member order, unknown members and a plain array of digest then URL.
TEST(MarkerJson, WritesCompactlyAndReadsLeniently) {
    std::string out;
    write_marker_json(Marker{"AB\"c", "https://h/x y.zip"}, out);
    EXPECT_EQ(out, R"({"sha256":"AB\"c","url":"https://h/x y.zip"})");
    EXPECT_EQ(read_marker_json(out), (Marker{"AB\"c", "https://h/x y.zip"}));
    EXPECT_EQ(read_marker_json(" {\n \"url\" : \"u\", \"more\": [1, {}], \"sha256\": \"s\" } \n"), (Marker{"s", "u"}));
    EXPECT_EQ(read_marker_json(R"(["s","u"])"), (Marker{"s", "u"}));
    // Where reading is strict: both values must be there and be strings, an array must hold
    // exactly two, and nothing but white space may follow the value.
    for (std::string_view bad : {R"({"sha256":"s"})", R"({"sha256":"s","url":"u"} {})", R"({"sha256":"s","url":"u"}x)",
                                 R"({"sha256":1,"url":"u"})", R"(["s"])", R"(["s","u","v"])", "", "null"}) {
        EXPECT_FALSE(read_marker_json(bad)) << bad;
    }
}

class InstallRecord : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir = tmp.path() / "quiz" / kDigest;

    void SetUp() override { fs::create_directories(dir); }
    // Takes raw text instead of a marker, so broken records can be planted too.
    void record(std::string_view text) { write_file(dir / ".velvary-install.json", text); }
};

TEST_F(InstallRecord, DecidesWhetherInstalled) {
    // The only real file. The folder beside it serves the case whose entrypoint names a directory,
    // which must not count as an entry.
    write_file(dir / "Game.exe", "MZ");
    fs::create_directories(dir / "folder");
    const auto good = download("https://h/Game.exe", kDigest);
    // The digest, ignoring case, and the entry file decide; the URL must be present but may
    // differ. In "digest prefix" the record holds 63 of the 64 characters, so a partial match is
    // not enough. In "entry outside" the path leads back to the real Game.exe and is still
    // refused, because it contains a ".." step.
    struct Case {
        std::string what;
        std::string record;
        catalog::Download download;
        bool installed;
    } cases[] = {
        {"matching record", R"({"sha256":")" + kDigest + R"(","url":"https://h/Game.exe"})", good, true},
        {"record in upper case", R"({"sha256":")" + kDigestUpper + R"(","url":"u"})", good, true},
        {"catalogue in upper case", R"({"sha256":")" + kDigest + R"(","url":"u"})", download("https://h/Game.exe", kDigestUpper), true},
        {"another url", R"({"sha256":")" + kDigest + R"(","url":"https://elsewhere/x"})", good, true},
        {"extra member", R"({"sha256":")" + kDigest + R"(","url":"u","size":3})", good, true},
        {"extra member nested 200 deep", R"({"more":)" + std::string(200, '[') + std::string(200, ']') + R"(,"sha256":")" + kDigest + R"(","url":"u"})", good, true},
        {"another digest", R"({"sha256":")" + std::string(64, 'b') + R"(","url":"u"})", good, false},
        {"digest prefix", R"({"sha256":")" + kDigest.substr(1) + R"(","url":"u"})", good, false},
        {"second value", R"({"sha256":")" + kDigest + R"(","url":"u"} {})", good, false},
        {"trailing text", R"({"sha256":")" + kDigest + R"(","url":"u"}x)", good, false},
        {"missing url", R"({"sha256":")" + kDigest + R"("})", good, false},
        {"not json", "sha256", good, false},
        {"empty file", "", good, false},
        {"empty array", "[]", good, false},
        {"entry missing", R"({"sha256":")" + kDigest + R"(","url":"u"})", download("https://h/Other.exe", kDigest), false},
        {"entry is a directory", R"({"sha256":")" + kDigest + R"(","url":"u"})", download("https://h/x.zip", kDigest, "folder"), false},
        {"entry outside", R"({"sha256":")" + kDigest + R"(","url":"u"})", download("https://h/x.zip", kDigest, "../" + kDigest + "/Game.exe"), false},
    };
    for (const auto& c : cases) {
        // Overwrites the record of the previous case; the directory and its files are shared by
        // all of them.
        record(c.record);
        const auto found = read_install_record(dir, c.download);
        EXPECT_EQ(found.has_value(), c.installed) << c.what;
        // A found record gives back the path of the entry file, the same one entry_path works out.
        if (found) EXPECT_EQ(*found, *entry_path(dir, c.download)) << c.what;
    }
}

TEST_F(InstallRecord, MissingRecordAndLinkedEntry) {
    write_file(dir / "real.exe", "MZ");
    const auto d = download("https://h/x.zip", kDigest, "linked.exe");
    EXPECT_EQ(read_install_record(dir, d), std::nullopt);
    record(R"({"sha256":")" + kDigest + R"(","url":"u"})");
    // The target is relative and so resolves against the link's own directory.
    fs::create_symlink("real.exe", dir / "linked.exe");
    // The link is followed to see whether a file is there, but the path returned is the link
    // itself. Once the target is removed the link dangles and the game no longer counts as
    // installed, although the record still matches.
    EXPECT_EQ(read_install_record(dir, d), dir / "linked.exe");
    fs::remove(dir / "real.exe");
    EXPECT_EQ(read_install_record(dir, d), std::nullopt);
}

TEST_F(InstallRecord, EntryMarkerIsWrittenOnceByRename) {
    auto entry = entry_with("quiz", download("https://h/Game.exe", kDigest));
    write_entry_marker(dir, entry);
    EXPECT_EQ(read_file(dir / ".velvary-entry.json"), entry.to_json());
    // Exactly one name in the directory: the temporary file used for writing must be gone after
    // the rename.
    EXPECT_EQ(names_in(dir), (std::set<std::string>{".velvary-entry.json"}));

    // A later catalogue revision with the same download leaves it as it was.
    auto newer = entry;
    // A changed title makes the JSON differ, so a rewrite of the marker would show.
    newer.title = "Renamed";
    write_entry_marker(dir, newer);
    EXPECT_EQ(read_file(dir / ".velvary-entry.json"), entry.to_json());

    // A directory that cannot be written gets no marker and keeps no temporary file.
    const fs::path locked = tmp.path() / "locked";
    fs::create_directories(locked);
    // A directory with something in it takes the marker's name, and a file cannot be renamed over
    // that.
    fs::create_directories(locked / ".velvary-entry.json" / "in-the-way");
    write_entry_marker(locked, entry);
    EXPECT_EQ(names_in(locked), (std::set<std::string>{".velvary-entry.json"}));
}

class FindInstalled : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path root = tmp.path();

    // A finished install of `d` for game `id`, as the installer leaves it.
    fs::path install(const fs::path& dir, const catalog::Download& d) {
        // The directory is not created first, so this relies on write_file making missing parents.
        // The download must have a usable entry path, since the optional is dereferenced
        // unchecked.
        write_file(*entry_path(dir, d), "MZ");
        std::string text;
        // Stores the digest as the download spells it, upper case included, while callers pass a
        // directory named in lower case.
        write_marker_json(Marker{d.sha256, d.url}, text);
        write_file(dir / ".velvary-install.json", text);
        return dir;
    }
};

// A game that needs a runtime is installed only when both are. The game's digest is upper case and
// its directory lower case, so the lookup must convert before it joins the path.
TEST_F(FindInstalled, GameWithRuntime) {
    auto d = download("https://h/game.zip", kDigestUpper, "main.lua");
    catalog::RuntimeDownload rt{"love", "https://h/love.zip", kDigest, "love.exe", catalog::RuntimeArgument::game_directory};
    d.runtime = rt;
    const auto entry = entry_with("quiz", d);
    const fs::path version = install(root / "quiz" / kDigest, d);

    // The runtime is missing: not installed, and no marker is written.
    EXPECT_EQ(find_installed_catalog_game(entry, root), std::nullopt);
    EXPECT_FALSE(fs::exists(version / ".velvary-entry.json"));

    // A runtime is recorded like a game, with its own marker in its own directory, once it is
    // turned into a plain download.
    install(root / ".runtimes" / "love" / kDigest, rt.to_download());
    const auto found = find_installed_catalog_game(entry, root);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (InstalledGame{version, version / "main.lua",
                                     InstalledRuntime{root / ".runtimes/love" / kDigest / "love.exe",
                                                      catalog::RuntimeArgument::game_directory}}));
    // The lookup also writes: a successful find leaves the catalogue entry beside the install,
    // which later lets this version be found when the catalogue names another.
    EXPECT_EQ(read_file(version / ".velvary-entry.json"), entry.to_json());
}

TEST_F(FindInstalled, NoDownloadForThisHostOrUnsafeId) {
    auto entry = entry_with("quiz", download("https://h/g.exe", kDigest));
    // The game really is on disk, so only the missing download for this platform can hide it
    // below.
    install(root / "quiz" / kDigest, entry.downloads.at(kOwnPlatform));
    auto other_only = entry;
    other_only.downloads = {{kOtherPlatform, entry.downloads.at(kOwnPlatform)}};
    EXPECT_EQ(find_installed_catalog_game(other_only, root), std::nullopt);

    // An id that would step out of the install directory finds nothing there.
    install(root / kDigest, entry.downloads.at(kOwnPlatform));
    // From root/quiz the id ".." leads to the directory just filled, which holds a matching record
    // and entry file. Only the check on the id keeps it from being found.
    auto escaping = entry;
    escaping.id = "..";
    EXPECT_EQ(find_installed_catalog_game(escaping, root / "quiz"), std::nullopt);
}

TEST_F(FindInstalled, VersionFromAnOlderRevision) {
    const auto current = entry_with("quiz", download("https://h/v3.exe", std::string(64, '3')));
    const auto v1 = entry_with("quiz", download("https://h/v1.exe", std::string(64, '1')));
    const auto v2 = entry_with("quiz", download("https://h/v2.exe", std::string(64, '2')));
    // Nothing is installed yet, not even the game's folder; that gives an empty result, not an
    // error.
    EXPECT_EQ(find_installed_version(current, root), std::nullopt);

    const fs::path d1 = install(root / "quiz" / std::string(64, '1'), v1.downloads.at(kOwnPlatform));
    const fs::path d2 = install(root / "quiz" / std::string(64, '2'), v2.downloads.at(kOwnPlatform));
    write_entry_marker(d1, v1);
    write_entry_marker(d2, v2);
    const auto now = fs::file_time_type::clock::now();
    // The times are set by hand because two markers written in a row could carry the same one.
    // Version 1 becomes the newer, so the marker's age decides and not the digest in the directory
    // name.
    fs::last_write_time(d1 / ".velvary-entry.json", now - std::chrono::hours(1));
    fs::last_write_time(d2 / ".velvary-entry.json", now - std::chrono::hours(2));

    auto found = find_installed_version(current, root);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry, v1);
    EXPECT_EQ(found->game.dir, d1);

    // The newest marker is passed over when its entry is another game's or
    // breaks the local rules.
    auto other = entry_with("trivia", v1.downloads.at(kOwnPlatform));
    // Removed first, because writing leaves an existing marker as it is and the new entry would be
    // dropped.
    fs::remove(d1 / ".velvary-entry.json");
    write_entry_marker(d1, other);
    // Made the newest again, so version 2 is chosen because this marker is refused and not because
    // it is older.
    fs::last_write_time(d1 / ".velvary-entry.json", now);
    EXPECT_EQ(find_installed_version(current, root)->entry, v2);
    auto invalid = v1;
    // A blank title breaks the catalogue's rules, though the JSON itself is well formed.
    invalid.title = " ";
    fs::remove(d1 / ".velvary-entry.json");
    write_entry_marker(d1, invalid);
    fs::last_write_time(d1 / ".velvary-entry.json", now);
    EXPECT_EQ(find_installed_version(current, root)->entry, v2);

    // A marker in a damaged directory counts, but the directory tested is the
    // one its own download names.
    fs::rename(d2, root / "quiz" / ".damaged-x");
    EXPECT_EQ(find_installed_version(current, root), std::nullopt);
    // Puts the files back with an install record but no entry marker. The marker in the damaged
    // folder still names version 2, and its digest leads to this directory, so the game is found
    // here.
    install(root / "quiz" / std::string(64, '2'), v2.downloads.at(kOwnPlatform));
    EXPECT_EQ(find_installed_version(current, root)->game.dir, d2);
}

// The same path gives the same lock on every call, and the comparison heeds case: x and X are two
// directories.
TEST(InstallLock, OnePermitPerDirectory) {
    const auto a = install_lock("/i/quiz/x");
    EXPECT_EQ(a, install_lock("/i/quiz/x"));
    EXPECT_NE(a, install_lock("/i/quiz/X"));
    EXPECT_NE(a, install_lock("/i/quiz/y"));

    std::unique_lock held(*a);
    // Atomic because one thread sets it while the other reads it.
    std::atomic<bool> entered{false};
    std::thread second([&] {
        std::lock_guard g(*install_lock("/i/quiz/x"));
        entered = true;
    });
    // The other directory's lock is free while this one is held.
    EXPECT_TRUE(install_lock("/i/quiz/y")->try_lock());
    // Released through a fresh lookup, which works only because the same path gives back the same
    // lock.
    install_lock("/i/quiz/y")->unlock();
    // The second thread cannot set the flag while the lock is held here, whether it has started or
    // not.
    EXPECT_FALSE(entered.load());
    // Has to come before the join, or the second thread would wait for the lock and this one for
    // the thread, forever.
    held.unlock();
    second.join();
    EXPECT_TRUE(entered.load());
}

// These texts reach logs and status labels, so they are compared word for word. Both digests of a
// mismatch keep the case they were given in.
TEST(InstallErrorText, EveryKind) {
    EXPECT_EQ(install_error_display(InstallError::not_eligible()),
              "not eligible for background install: the entry has no direct download for this platform");
    EXPECT_EQ(install_error_display(InstallError::download_failed("HTTP 404 Not Found fetching u")),
              "download failed: HTTP 404 Not Found fetching u");
    EXPECT_EQ(install_error_display(InstallError::sha256_mismatch("ABC", "abd")),
              "sha256 mismatch: catalogue says ABC, downloaded file is abd");
    EXPECT_EQ(install_error_display(InstallError::extract_failed("Declared entrypoint is missing")),
              "could not extract archive: Declared entrypoint is missing");
    // An error code adds its number to the system's message, here 28 for a full disk on Linux; an
    // io error made from plain text has no number.
    EXPECT_EQ(install_error_display(InstallError::io(std::make_error_code(std::errc::no_space_on_device))),
              "io error: No space left on device (os error 28)");
    EXPECT_EQ(install_error_display(InstallError::io("Missing install parent")), "io error: Missing install parent");
}

}  // namespace
