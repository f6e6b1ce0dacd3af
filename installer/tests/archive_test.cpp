/*
 * Checks how entry names and link targets are judged as plain strings, and then what a whole
 * unpack leaves on disk or reports. The two string tests touch no files. The others share a
 * fixture whose unpack() writes the given bytes to a download file, fills in their SHA-256 and
 * hands both to install_archive() with a staging directory. A test then compares the resulting
 * tree, the file contents or the error. Several tests remove and recreate staging between
 * archives, so that files from one run cannot satisfy the checks of the next.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "archive_builder.hpp"
#include "support.hpp"
#include "velvary/installer/archive.hpp"

using namespace velvary;
using namespace velvary::installer;
using namespace velvary::installer::test;

namespace {

// A ".." that forms a whole piece is refused rather than resolved: "a/.." would end at the staging
// directory itself and still gives nullopt. Dots within a longer piece are ordinary, as "a..b/..c"
// shows. Backslash paths and drive prefixes are refused on every platform this runs on, so an
// archive means the same everywhere.
TEST(ArchiveEntryPath, KeepsEntriesInsideTheStagingDirectory) {
    struct Case {
        std::string_view path;
        // nullopt means refused. An empty string is an accepted result: "." and "./" name the
        // staging directory itself.
        std::optional<std::string> relative;
    } cases[] = {
        {"game.exe", "game.exe"},
        {"bin/game.exe", "bin/game.exe"},
        {"./bin//game.exe", "bin/game.exe"},
        {"bin/", "bin"},
        {".", ""},
        {"./", ""},
        {"a..b/..c", "a..b/..c"},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"//host/share", std::nullopt},
        {"..\\x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"C:x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_entry_path(c.path), c.relative) << c.path;
}

// A target is followed from the directory that holds the link, and here ".." is allowed as long as
// it does not climb above the top. From "a/b/c" the walk starts two levels down, so "../../d" ends
// at "d" while a third ".." leaves.
TEST(ArchiveLinks, TargetsFollowedByName) {
    struct Case {
        std::string_view link;
        std::string_view target;
        // Depth must hold at each step, not just at the end. For "a/link" with "x/../../.." it
        // runs 1, 2, 1, 0, -1, so the link is refused. "../staging/x" is refused too: once the
        // walk is above the top, coming back by a directory's name does not count.
        bool inside;
    } cases[] = {
        {"lib/libx.so", "libx.so.1", true},
        {"lib/libx.so", "../bin/x", true},
        {"a/b/c", "../../d", true},
        {"here", ".", true},
        {"a/b/c", "../../../d", false},
        {"link", "..", false},
        {"link", "../staging/x", false},
        {"link", "/etc", false},
        {"link", "", false},
        {"a/link", "x/../../..", false},
        {"link", "C:\\Windows", false},
        // A backslash separates pieces on Windows only: here r\x is one piece.
        {"t", "r\\x/../../bro", false},
        {"a/t", "r\\x/../../bro", true},
        {"t", "r\\..\\x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(link_stays_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

class Unpacking : public ::testing::Test {
protected:
    TempDir tmp;
    // The paths are built from tmp and from each other, and members are initialised in declaration
    // order, so tmp has to stay first and game_dir before staging and file.
    fs::path game_dir = tmp.path() / "install" / "quiz";
    fs::path staging = game_dir / ".staging-1";
    fs::path file = game_dir / ".download-1";

    void SetUp() override { fs::create_directories(staging); }

    std::expected<void, InstallError> unpack(std::string url, const std::string& bytes) {
        write_file(file, bytes);
        catalog::Download d;
        d.url = std::move(url);
        // The digest is taken from the very bytes written, so a failure in these tests cannot stem
        // from a mismatch.
        d.sha256 = sha256_hex(bytes);
        return install_archive(d, file, staging);
    }

    // Everything in the temporary directory that is not in staging.
    std::set<std::string> outside() {
        std::set<std::string> out;
        for (const auto& p : tree_of(tmp.path())) {
            // The prefix ends in a slash, so the entry for the staging directory itself stays in
            // the set while its contents are dropped. An unpack that removed or replaced the
            // directory's name would therefore show up as a difference.
            if (!p.starts_with("install/quiz/.staging-1/") && p != "install/quiz/.download-1") out.insert(p);
        }
        return out;
    }
};

TEST_F(Unpacking, ZipAndTarGzByTheUrlAlone) {
    // Only "bin/" has a directory item of its own. "data" has to be created for the file inside
    // it, and the expected tree lists it all the same.
    const std::vector<ArchiveItem> items = {dir_item("bin/"), file_item("bin/Game.exe", "MZ-game", 0755),
                                            file_item("data/level.txt", "one"), symlink_item("Start.exe", "bin/Game.exe")};
    // The suffix is matched without regard to case, as ".ZIP" and ".TGZ" show, and nothing but the
    // URL tells install_archive() the format.
    for (const auto& [kind, url] : {std::pair{ArchiveKind::zip, "https://h/dl/Quiz.ZIP"},
                                    std::pair{ArchiveKind::tar_gz, "https://h/dl/quiz.tar.gz"},
                                    std::pair{ArchiveKind::tar_gz, "https://h/dl/quiz.TGZ"}}) {
        fs::remove_all(staging);
        fs::create_directories(staging);
        ASSERT_TRUE(unpack(url, build_archive(kind, items))) << url;
        EXPECT_EQ(tree_of(staging), (std::set<std::string>{"bin", "bin/Game.exe", "data", "data/level.txt", "Start.exe"})) << url;
        EXPECT_EQ(read_file(staging / "bin/Game.exe"), "MZ-game");
        // Reading Start.exe follows the symbolic link, so equal contents show that its target
        // resolves within staging.
        EXPECT_EQ(read_file(staging / "Start.exe"), "MZ-game");
        EXPECT_TRUE((fs::status(staging / "bin/Game.exe").permissions() & fs::perms::owner_exec) != fs::perms::none);
    }
}

// Without an archive suffix at the very end, the download is stored as it is: "archive.zip.part"
// is not unpacked. An empty last piece falls back to "game", and a query string stays part of the
// name.
TEST_F(Unpacking, SingleFileUnderTheUrlsLastPiece) {
    struct Case {
        std::string url;
        std::string name;
    } cases[] = {{"https://h/dl/Game.exe", "Game.exe"}, {"https://h/dl/", "game"}, {"https://h/dl/run?v=2", "run?v=2"},
                 {"https://h/archive.zip.part", "archive.zip.part"}};
    // Staging is not emptied here. The four names differ, so each read finds the file of its own
    // round.
    for (const auto& c : cases) {
        ASSERT_TRUE(unpack(c.url, "bytes of " + c.name)) << c.url;
        EXPECT_EQ(read_file(staging / c.name), "bytes of " + c.name) << c.url;
    }
    // ".." is the last piece of this URL but cannot name a file, so the unpack reports an io error
    // instead of falling back to "game".
    const auto refused = unpack("https://h/dl/..", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(install_error_display(refused.error()), "io error: Download name is not a plain file name: ..");
    EXPECT_FALSE(fs::exists(game_dir / "..x"));
}

TEST_F(Unpacking, HostileArchivesWriteNothingOutside) {
    struct Case {
        std::string what;
        // In the link chain, d/up points to "..", which from inside d is staging itself and is
        // accepted. By name esc's target "d/up/.." reads as d, but with d/up followed its last
        // ".." lands one level above staging, so esc is the entry refused.
        std::vector<ArchiveItem> items;
        // The text names the first refused entry. Where a link is followed by a file below it, the
        // link's own name is expected, so the file is not reached.
        std::string error;
    } cases[] = {
        {"dot-dot", {file_item("ok.txt", "ok"), file_item("../x", "evil")}, "entry path leaves the staging directory: ../x"},
        {"deep dot-dot", {file_item("a/../../x", "evil")}, "entry path leaves the staging directory: a/../../x"},
        {"absolute", {file_item(tmp.path().string() + "/abs", "evil")},
         "entry path leaves the staging directory: " + tmp.path().string() + "/abs"},
        {"symlink out", {symlink_item("link", "../.."), file_item("link/x", "evil")}, "link leaves the staging directory: link"},
        {"absolute symlink", {symlink_item("link", tmp.path().string())}, "link leaves the staging directory: link"},
        {"hardlink out", {hardlink_item("hard", tmp.path().string() + "/outside")}, "link leaves the staging directory: hard"},
        {"link chain", {dir_item("d/"), symlink_item("d/up", ".."), symlink_item("esc", "d/up/..")},
         "link leaves the staging directory: esc"},
        // Here r\x is one name, so the target climbs out; read with "\" as a separator it would not.
        {"backslash symlink", {symlink_item("t", "r\\x/../../escaped"), file_item("t/x", "evil")},
         "link leaves the staging directory: t"},
    };
    // The hard link case aims at this file. outside() compares names alone, so the contents are
    // read back once more after the loop.
    write_file(tmp.path() / "outside", "keep");
    const auto with_outside = outside();
    for (const auto& c : cases) {
        for (auto kind : {ArchiveKind::zip, ArchiveKind::tar_gz}) {
            if (c.what == "hardlink out" && kind == ArchiveKind::zip) continue;  // zip stores no hard links
            const auto result = unpack(kind == ArchiveKind::zip ? "https://h/x.zip" : "https://h/x.tgz", build_archive(kind, c.items));
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().kind, InstallError::Kind::ExtractFailed) << c.what;
            // This is the bare text; install_error_display() puts "could not extract archive: " in
            // front of it.
            EXPECT_EQ(result.error().text, c.error) << c.what;
            EXPECT_EQ(outside(), with_outside) << c.what;
            fs::remove_all(staging);
            fs::create_directories(staging);
        }
    }
    EXPECT_EQ(read_file(tmp.path() / "outside"), "keep");
}

TEST_F(Unpacking, HardLinksInsideTheArchive) {
    ASSERT_TRUE(unpack("https://h/x.tgz", build_archive(ArchiveKind::tar_gz, {file_item("bin/a.exe", "same"),
                                                                             hardlink_item("b.exe", "./bin/a.exe")})));
    EXPECT_EQ(read_file(staging / "b.exe"), "same");
    // Equal contents would also hold for a copy. equivalent() is true only if both names lead to
    // the same file on disk.
    EXPECT_TRUE(fs::equivalent(staging / "b.exe", staging / "bin/a.exe"));
    fs::remove_all(staging);
    fs::create_directories(staging);
    const auto up = unpack("https://h/x.tgz", build_archive(ArchiveKind::tar_gz, {hardlink_item("b.exe", "../outside")}));
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().text, "link leaves the staging directory: b.exe");
}

TEST_F(Unpacking, ThroughAnInsideLinkAndSpecialFiles) {
    // Writing through a link is refused even when the link points inside.
    auto through = unpack("https://h/x.tar.gz", build_archive(ArchiveKind::tar_gz, {dir_item("real/"), symlink_item("alias", "real"),
                                                                                   file_item("alias/x", "via link")}));
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().kind, InstallError::Kind::ExtractFailed);
    EXPECT_FALSE(fs::exists(staging / "real/x"));

    fs::remove_all(staging);
    fs::create_directories(staging);
    // A named pipe is neither file, directory nor link. It fails the whole unpack by name rather
    // than being skipped.
    ArchiveItem pipe{ArchiveItem::Type::fifo, "pipe", {}, 0644};
    auto special = unpack("https://h/x.tar.gz", build_archive(ArchiveKind::tar_gz, {pipe}));
    ASSERT_FALSE(special);
    EXPECT_EQ(special.error().text, "unsupported entry type: pipe");
}

// The daemon runs in the "C" locale, as this test program does; names
// beyond ASCII are still the archive's own.
TEST_F(Unpacking, NamesBeyondAsciiWhateverTheLocale) {
    // With a null second argument setlocale() reads the setting without changing it. Under a UTF-8
    // locale the cases below could pass without proving anything, so the test stops here.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    const std::string umlauts = "data/\xc3\xa4 \xc3\xb6.txt";
    // The third argument sets the UTF-8 flag of the entry.
    const std::string flagged = build_zip_bytes({zip_file("bin/game", "#!/bin/sh\n", true, 0755), zip_file(umlauts, "text", true, 0644)});
    // Without the flag the name's bytes are taken as they are.
    const std::string unflagged = build_zip_bytes({zip_file("bin/game", "#!/bin/sh\n"), zip_file("raw\xe4.txt", "latin")});
    const struct {
        std::string what;
        std::string url;
        std::string bytes;
        // Names are compared byte for byte: \xe4 on its own is not valid UTF-8, and must come out
        // as that one byte.
        std::set<std::string> tree;
    } cases[] = {
        {"zip with the UTF-8 flag", "https://h/x.zip", flagged, {"bin", "bin/game", "data", umlauts}},
        {"libarchive's own zip", "https://h/x.zip", build_archive(ArchiveKind::zip, {file_item("bin/game", "#!/bin/sh\n"), file_item(umlauts, "text")}),
         {"bin", "bin/game", "data", umlauts}},
        {"pax tar", "https://h/x.tgz", build_archive(ArchiveKind::tar_gz, {file_item("bin/game", "#!/bin/sh\n"), file_item(umlauts, "text")}),
         {"bin", "bin/game", "data", umlauts}},
        {"zip without the flag", "https://h/x.zip", unflagged, {"bin", "bin/game", "raw\xe4.txt"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(staging);
        fs::create_directories(staging);
        const auto result = unpack(c.url, c.bytes);
        // The streamed part is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(result) << c.what << ": " << install_error_display(result.error());
        EXPECT_EQ(tree_of(staging), c.tree) << c.what;
        if (c.tree.contains(umlauts)) {
            EXPECT_EQ(read_file(staging / umlauts), "text") << c.what;
        }
    }
    // The unpack changed its own thread's locale only for its run.
    EXPECT_EQ(::uselocale(static_cast<locale_t>(nullptr)), LC_GLOBAL_LOCALE);
    // The check before this one reads the thread's own locale, this one the process-wide setting;
    // a leak into either would show.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");

    // A name flagged as UTF-8 that is none cannot be read: the unpack fails
    // rather than install the game without that file.
    fs::remove_all(staging);
    fs::create_directories(staging);
    // The byte \xff occurs in no UTF-8 text. The first entry is readable, yet the unpack as a
    // whole has to fail.
    const auto broken = unpack("https://h/x.zip", build_zip_bytes({zip_file("bin/game", "#!/bin/sh\n", true), zip_file("data/bad\xff.txt", "lost", true)}));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, InstallError::Kind::ExtractFailed);
    EXPECT_EQ(install_error_display(broken.error()),
              "could not extract archive: an entry's name cannot be read: Pathname cannot be converted from UTF-8 to current locale.");
}

TEST_F(Unpacking, DamagedAndMissingFiles) {
    for (std::string url : {"https://h/x.zip", "https://h/x.tar.gz"}) {
        // The URL promises an archive, so plain text is an extraction error and is not stored as a
        // single file.
        const auto result = unpack(url, "this is not an archive at all");
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind, InstallError::Kind::ExtractFailed) << url;
        EXPECT_FALSE(result.error().text.empty());
    }
    // A gzip stream cut short.
    auto whole = build_archive(ArchiveKind::tar_gz, {file_item("big.bin", std::string(100000, 'x'))});
    // Half of the compressed bytes lack the end of the stream and its checksum, so the archive
    // cannot be read to its end.
    const auto cut = unpack("https://h/x.tgz", whole.substr(0, whole.size() / 2));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, InstallError::Kind::ExtractFailed);

    catalog::Download d;
    d.url = "https://h/x.zip";
    // With no file at that path the error comes from the system (2 is ENOENT) and is an io error,
    // not an extraction error.
    const auto missing = install_archive(d, tmp.path() / "no-such-file", staging);
    ASSERT_FALSE(missing);
    EXPECT_EQ(install_error_display(missing.error()), "io error: No such file or directory (os error 2)");
}

}  // namespace
