// Shelf files with their art, and the freshness of the resume file.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "support/test_support.hpp"
#include "velvary/daemon/games/shelf.hpp"
#include "velvary/daemon/restarts/resume.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A PNG header of the given size; the rest is padding.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t size = 64) {
    // The signature holds no zero byte, so building it from a plain literal keeps all eight bytes.
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // The chunk length starts with zero bytes, so its literal is given a length of 4; read as a C
    // string it would end at once and add nothing.
    bytes += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (std::uint32_t v : {width, height}) {
        // PNG numbers go highest byte first: 512 is 0x200 and is written 00 00 02 00.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    // The fields above take 8 + 4 + 4 + 8 = 24 bytes. A size below 24 would cut into the width and
    // height, and a larger one only adds zeros.
    bytes.resize(size, '\0');
    return bytes;
}

TEST(ShelfArt, OnlySmallPngsInsideTheShelfFolderBecomeDataAddresses) {
    testing::TempDir dir;
    fs::create_directories(dir.path / "shelf" / "art");
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before the loader opens it.
    auto put = [&](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    put(dir.path / "shelf" / "art" / "wide.png", png(512, 256));
    put(dir.path / "shelf" / "art" / "huge.png", png(2048, 256));
    put(dir.path / "shelf" / "art" / "photo.jpg", "\xff\xd8\xff\xe0 not a png");
    // These two files sit on either side of the size limit: 262144 bytes (256 * 1024) is still
    // taken, one byte more is not.
    put(dir.path / "shelf" / "art" / "largest.png", png(8, 8, 262144));
    put(dir.path / "shelf" / "art" / "too-large.png", png(8, 8, 262145));
    // At 32 bytes the width and height are still whole, so this file is refused although its
    // dimensions could be read.
    put(dir.path / "shelf" / "art" / "short.png", png(8, 8, 32));
    // This is the same kind of PNG as the accepted ones, but next to the shelf folder. Three cases
    // reach for it: by "..", by a path that enters art first, and by its absolute path.
    put(dir.path / "outside.png", png(8, 8));

    // A case has three possible outcomes: the cover is kept as written, it becomes a data address,
    // or, with false and nullopt, it is dropped while the entry itself still loads.
    struct Case {
        std::string cover;
        bool data_address;           // became data:image/png;base64,...
        std::optional<std::string> kept;  // kept as written
    };
    const std::vector<Case> cases = {
        {"art/wide.png", true, std::nullopt},
        {"./art/wide.png", true, std::nullopt},
        {"art/huge.png", false, std::nullopt},
        {"art/photo.jpg", false, std::nullopt},
        {"art/largest.png", true, std::nullopt},
        {"art/too-large.png", false, std::nullopt},
        {"art/short.png", false, std::nullopt},
        {"../outside.png", false, std::nullopt},
        {"art/../../outside.png", false, std::nullopt},
        {(dir.path / "outside.png").string(), false, std::nullopt},
        {"art/missing.png", false, std::nullopt},
        {"https://example.test/c.png", false, "https://example.test/c.png"},
        {"data:", false, "data:"},
        {"data:image/png;base64,AAAA", false, "data:image/png;base64,AAAA"},
    };
    for (const auto& c : cases) {
        auto path = dir.path / "shelf" / "shelf.json";
        // The cover goes into the JSON unescaped, so a new case must not contain a quote or a
        // backslash. The file is truncated on opening, so nothing of the previous case remains.
        std::ofstream(path) << R"([{"id":"g","title":"G","cover":")" << c.cover << R"("}])";
        auto shelf = load_library_file(path);
        ASSERT_TRUE(shelf.has_value()) << c.cover << ": " << shelf.error().describe();
        ASSERT_EQ(shelf->size(), 1u);
        const auto& cover = (*shelf)[0].cover;
        // This is tested first because kept covers also have data_address false and would
        // otherwise be expected to vanish.
        if (c.kept) {
            EXPECT_EQ(cover, c.kept) << c.cover;
        } else if (c.data_address) {
            ASSERT_TRUE(cover.has_value()) << c.cover;
            // Only the start is compared, which fixes the media type and the encoding but not the
            // rest of the image.
            EXPECT_TRUE(cover->starts_with("data:image/png;base64,iVBORw0KGgo")) << c.cover;
        } else {
            EXPECT_EQ(cover, std::nullopt) << c.cover;
        }
    }
}

// Entries are matched by id: "a" has a catalogue entry, "b" has none and must come through without
// art.
TEST(ShelfArt, TheCatalogueFillsOnlyMissingOrEmptyArt) {
    Shelf shelf(2);
    shelf[0].id = "a";
    shelf[0].cover = "mine";
    shelf[0].icon = "";
    shelf[1].id = "b";
    catalog::CatalogEntry a;
    a.id = "a";
    a.cover = "theirs";
    a.screenshot = "shot";
    fill_shelf_art_from_catalog(shelf, {a});
    EXPECT_EQ(shelf[0].cover, "mine");
    // The empty icon counts as missing, and the catalogue entry has no icon either, so the field
    // ends as nullopt rather than as an empty string.
    EXPECT_EQ(shelf[0].icon, std::nullopt);
    EXPECT_EQ(shelf[0].screenshot, "shot");
    EXPECT_EQ(shelf[1].cover, std::nullopt);
}

TEST(ShelfDemo, TheDemoEntryWithoutAnExecutableHasNoLaunch) {
    auto shelf = build_demo_shelf();
    ASSERT_EQ(shelf.size(), 1u);
    EXPECT_EQ(shelf[0].id, "demo-game");
    EXPECT_EQ(shelf[0].title, "Demo Game");
    // The literal is split before the 4 because a hex escape takes every hex digit that follows;
    // joined, the 4 would become part of \x93.
    EXPECT_EQ(shelf[0].players, "1\xE2\x80\x93" "4");
    EXPECT_EQ(shelf[0].emoji, "\xF0\x9F\x8E\xB2");
    EXPECT_EQ(shelf[0].launch, std::nullopt);
}

TEST(ResumeFile, FreshMeansLessThanFifteenMinutesOldAndTheFileIsAlwaysDeleted) {
    struct Case {
        std::string text;
        // The limit itself is too old: 899s is used, 900s is not.
        std::chrono::seconds age;  // negative: in the future
        bool used;
    };
    const std::string record = R"({"party":{"players":[],"seats":[]},"web":null})";
    const std::vector<Case> cases = {
        {record, 0s, true},
        {record, 899s, true},
        {record, 900s, false},
        {record, 5000s, false},
        {record, -60s, false},
        {"{not json", 0s, false},
        {record + " x", 0s, false},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        auto path = dir.path / "resume.json";
        // The file is closed before its time is set below; a write that came later would move the
        // time again.
        std::ofstream(path) << c.text;
        // The same instant dates the file and is passed to the reader, so a slow machine cannot
        // push the 899s case over the limit.
        auto now = fs::file_time_type::clock::now();
        fs::last_write_time(path, now - c.age);
        auto read = read_resume_file(path, now);
        EXPECT_EQ(read.has_value(), c.used) << c.text << " " << c.age.count();
        // Refused files must go too, or a stale or broken record would be met again at the next
        // start.
        EXPECT_FALSE(fs::exists(path));
    }
    testing::TempDir dir;
    EXPECT_FALSE(read_resume_file(dir.path / "none.json").has_value());
}

TEST(ResumeFile, WrittenCompactAndReadBack) {
    testing::TempDir dir;
    protocol::Resume resume;
    auto path = dir.path / "resume.json";
    ASSERT_TRUE(write_resume_file(resume, path).has_value());
    EXPECT_EQ(testing::read_file(path).substr(0, 10), R"({"party":{)");
    // With no lobby set, nothing follows the web field, so the record closes right after null.
    EXPECT_NE(testing::read_file(path).find(R"(,"web":null})"), std::string::npos) << testing::read_file(path);
    // Reading deletes the file, so the checks of its raw text have to come first.
    EXPECT_EQ(read_resume_file(path), resume);
    // The writer does not create a missing parent folder; it returns an error and leaves none
    // behind.
    EXPECT_FALSE(write_resume_file(resume, dir.path / "no" / "resume.json").has_value());
    EXPECT_FALSE(fs::exists(dir.path / "no"));
}

TEST(ResumeFile, TheWebStateIsHandedBackIntoASavedRestart) {
    testing::TempDir dir;
    const auto path = dir.path / "resume.json";
    const json::Value web = json::parse(R"({"bindings":{},"cloud_session":"tok","link_revisions":{},)"
                                        R"("profiles":{},"room_code":"ABC234"})")
                                .value();
    // Counting the calls shows that the web state is asked for only when there is a saved record
    // to put it in.
    int captures = 0;
    const WebStateCapture capture = [&]() -> std::expected<json::Value, std::string> {
        ++captures;
        return web;
    };
    // No restart was saved: nothing to hand back, nothing captured, and no file appears.
    EXPECT_TRUE(hand_back_web_state(path, capture).has_value());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(captures, 0);

    protocol::Resume saved;
    // The lobby is written after the web field, so it shows that what follows the replaced value
    // survives.
    saved.lobby = "other";
    ASSERT_TRUE(write_resume_file(saved, path).has_value());
    ASSERT_TRUE(hand_back_web_state(path, capture).has_value());
    EXPECT_EQ(captures, 1);
    const std::string text = testing::read_file(path);
    EXPECT_TRUE(text.ends_with(R"(,"web":{"bindings":{},"cloud_session":"tok","link_revisions":{},)"
                               R"("profiles":{},"room_code":"ABC234"},"lobby":"other"})"))
        << text;
    // Parsing the text rather than calling read_resume_file leaves the file in place for the
    // checks of its mode below.
    auto back = protocol::read_resume_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->party, saved.party);
    EXPECT_EQ(back->lobby, saved.lobby);
    // It holds the cloud session: for the owner only, and no temporary file stays.
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir.path / "resume.json.tmp"));

    // A file that is no resume record is an error and stays as it was; its
    // content is not quoted.
    std::ofstream(path, std::ios::trunc) << R"({"web":"secret-text"})";
    auto refused = hand_back_web_state(path, capture);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, platform::ErrorKind::other);
    EXPECT_EQ(refused.error().message.find("secret-text"), std::string::npos) << refused.error().message;
    EXPECT_EQ(testing::read_file(path), R"({"web":"secret-text"})");
}

TEST(ResumeFile, AWebStateThatCannotBeCarriedFailsTheHandBackAndKeepsTheParty) {
    testing::TempDir dir;
    const auto path = dir.path / "resume.json";
    protocol::Resume saved;
    saved.lobby = "other";
    ASSERT_TRUE(write_resume_file(saved, path).has_value());
    const std::string before = testing::read_file(path);
    // The record is valid this time and the capture is what fails, so the error must arrive before
    // anything is written.
    auto refused = hand_back_web_state(path, []() -> std::expected<json::Value, std::string> {
        return std::unexpected(std::string("the web state cannot be written as JSON (line 1 column 9)"));
    });
    // An error, so the daemon ends with exit code 1 rather than a restart
    // that silently forgets the room; what the restart saved stays.
    ASSERT_FALSE(refused.has_value());
    // describe() puts the error kind before the message, and the capture's own text comes through
    // unchanged.
    EXPECT_EQ(refused.error().describe(), "other error: the web state cannot be written as JSON (line 1 column 9)");
    EXPECT_EQ(testing::read_file(path), before);
}

}  // namespace
}  // namespace velvary::daemon
