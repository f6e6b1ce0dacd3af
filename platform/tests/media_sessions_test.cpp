/*
 * Runs the now-playing query, the command sent by source and the resume request against a media
 * backend scripted by a JSON file, and compares the results with fixed expectations. Each test
 * builds a fixture with its own temporary folder, writes a session list there when it needs one,
 * and hands the backend to the free functions under test. The backend reports what it did through
 * a note sink, which the fixture turns into text lines, so a test sees both the outcome and which
 * sessions were asked, in which order.
 */
#include "velvary/platform/media_sessions.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string
        // and not a literal.
        std::string templ = (fs::temp_directory_path() / "velvary-media-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

struct Notes {
    std::vector<std::string> lines;
    // The returned sink keeps the address of this object, so the object must stay in place and
    // outlive whatever holds the sink.
    NoteSink sink() {
        return [this](std::string_view message, std::span<const NoteField> fields) {
            std::string line(message);
            // Fields follow the message in the order given: "test media action" with source=a and
            // accepted=true becomes "test media action source=a accepted=true".
            for (const auto& f : fields) {
                line += fmt::format(" {}={}", f.key, f.value);
            }
            lines.push_back(line);
        };
    }
};

// The member order matters: the path is built from the folder, and the backend from the path and
// the notes. Destruction runs the other way, so the backend goes before the notes it writes to and
// the folder it reads from.
struct MediaFile {
    TempDir dir;
    fs::path path = dir.path / "media.json";
    Notes notes;
    std::unique_ptr<MediaSessions> media = file_media_sessions(path, notes.sink());

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call. The backend already exists by then, so these tests rely on it reading the file
    // when asked.
    void write(std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
};

// The value of a result that must hold one.
template <typename T>
T ok(MediaResult<T> result) {
    if (!result) {
        // ADD_FAILURE is used because the ASSERT macros cannot return from a function with a
        // value. The test goes on with an empty T, but is already marked as failed.
        ADD_FAILURE() << "unexpected failure: " << result.error();
        return T{};
    }
    return std::move(*result);
}

MediaReading reading(std::string title, std::string artist, std::string source, bool playing) {
    return MediaReading{std::move(title), std::move(artist), std::move(source), playing};
}

TEST(NowPlaying, ChoosesWhatPlays) {
    struct Case {
        std::string_view name;
        std::string_view file;
        // Holds one of three outcomes: an error, a success with no session to show, or a success
        // with a reading.
        MediaResult<std::optional<MediaReading>> expected;
    };
    // `current` counts from zero: in "current plays" the value 1 picks "Song", although "Other"
    // plays too and stands first. A paused current session is the answer only when nothing else
    // plays.
    const Case cases[] = {
        {"no sessions", R"({"sessions": []})", std::optional<MediaReading>{}},
        {"current plays",
         R"({"current": 1, "sessions": [
              {"title": "Other", "source": "b", "playing": true},
              {"title": "Song", "artist": "Band", "source": "a", "playing": true}]})",
         reading("Song", "Band", "a", true)},
        {"current paused, another plays",
         R"({"current": 0, "sessions": [
              {"title": "Paused", "source": "a", "playing": false},
              {"title": "Live", "source": "b", "playing": true}]})",
         reading("Live", "", "b", true)},
        {"current paused, nothing plays",
         R"({"current": 0, "sessions": [
              {"title": "Paused", "source": "a", "playing": false},
              {"title": "Also paused", "source": "b"}]})",
         reading("Paused", "", "a", false)},
        {"no current, one paused", R"({"sessions": [{"title": "Paused", "source": "a"}]})",
         std::optional<MediaReading>{}},
        {"blank titles never count",
         R"({"current": 0, "sessions": [
              {"title": " \t ", "source": "a", "playing": true},
              {"title": "", "source": "b", "playing": true},
              {"title": " Spaced ", "source": "c", "playing": true}]})",
         reading(" Spaced ", "", "c", true)},
        {"failing sessions are skipped",
         R"({"current": 0, "sessions": [
              {"title": "Broken", "playing": true, "fails": "0x80004005"},
              {"title": "Fine", "source": "z", "playing": true}]})",
         reading("Fine", "", "z", true)},
        {"manager fails", R"({"error": "class not registered"})",
         std::unexpected(std::string("class not registered"))},
    };
    for (const Case& c : cases) {
        MediaFile f;
        f.write(c.file);
        auto got = query_now_playing(*f.media);
        // This asks whether the query should succeed, not whether it finds something: "no
        // sessions" holds an empty optional and takes this branch.
        if (c.expected) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), fmt::format("media file {}: {}", f.path.string(), c.expected.error())) << c.name;
        }
    }
}

TEST(NowPlaying, MissingFileAndNullBackendHaveNoSessions) {
    MediaFile f;
    // Nothing was written, so the file does not exist; that counts as an empty list and not as an
    // error.
    auto got = query_now_playing(*f.media);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);

    auto none = null_media_sessions();
    got = query_now_playing(*none);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_EQ(resume_any_session(*none), false);
    // An empty optional means no session has that source, while false would mean that one was
    // found and refused.
    EXPECT_EQ(ok(run_media_command(*none, "a", MediaAction::next_track)), std::nullopt);
    EXPECT_EQ(none->press_play_pause_key(), 0u);
}

TEST(NowPlaying, BadFilesAreQueryFailures) {
    // With one session the only valid index is 0, so `current` 2 is refused. The last text breaks
    // off after its 14th character, which is the column named in the error.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"sessions": [{"title": 5}]})", "`title` must be a string"},
        {R"({"sessions": [{"playing": "yes"}]})", "`playing` must be true or false"},
        {R"({"current": 2, "sessions": [{}]})", "`current` must be the index of a session"},
        {R"({"sessions": {}})", "`sessions` must be a list"},
        {R"({"sessions": [)", "EOF while parsing a list at line 1 column 14"},
    };
    for (auto [text, error] : cases) {
        MediaFile f;
        f.write(text);
        auto got = query_now_playing(*f.media);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), fmt::format("media file {}: {}", f.path.string(), error));
    }
}

TEST(MediaCommands, GoToTheSessionOfTheSource) {
    MediaFile f;
    f.write(R"({"sessions": [
        {"title": "One", "source": "app.one", "accepts": false},
        {"title": "Two", "source": "app.two"},
        {"title": "Two again", "source": "app.two"}]})");
    // Two sessions share this source, yet the notes below hold a single line for it, so just one
    // of them is asked.
    EXPECT_EQ(ok(run_media_command(*f.media, "app.two", MediaAction::next_track)), true);
    EXPECT_EQ(ok(run_media_command(*f.media, "app.one", MediaAction::play_pause)), false);
    // Sources are compared with case, so this finds no session and leaves no note.
    EXPECT_EQ(ok(run_media_command(*f.media, "APP.TWO", MediaAction::previous_track)), std::nullopt);
    EXPECT_EQ(f.notes.lines, (std::vector<std::string>{
                                 "test media action source=app.two action=next_track accepted=true",
                                 "test media action source=app.one action=play_pause accepted=false",
                             }));
}

TEST(MediaCommands, FailuresEndTheCommand) {
    MediaFile f;
    // The failing session stands before "b", so the search meets it first and ends with its error;
    // "b" is never asked, which the empty notes confirm.
    f.write(R"({"sessions": [{"source": "a", "fails": "RPC_E_DISCONNECTED"}, {"source": "b"}]})");
    auto got = run_media_command(*f.media, "b", MediaAction::resume);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "RPC_E_DISCONNECTED");
    EXPECT_TRUE(f.notes.lines.empty());
}

TEST(MediaCommands, ResumeAsksCurrentThenListUntilOneAccepts) {
    struct Case {
        std::string_view file;
        MediaResult<bool> expected;
        std::vector<std::string> notes;
    };
    // In the first case current session "b" is asked first and refuses, then "a" accepts. In the
    // last, "a" refuses and the second session's error ends the search, so "c" is never reached.
    const Case cases[] = {
        {R"({"current": 1, "sessions": [{"source": "a"}, {"source": "b", "accepts": false}]})", true,
         {"test media action source=b action=resume accepted=false",
          "test media action source=a action=resume accepted=true"}},
        {R"({"sessions": [{"source": "a", "accepts": false}, {"source": "b", "accepts": false}]})", false,
         {"test media action source=a action=resume accepted=false",
          "test media action source=b action=resume accepted=false"}},
        {R"({"sessions": []})", false, {}},
        {R"({"sessions": [{"source": "a", "accepts": false}, {"fails": "gone"}, {"source": "c"}]})",
         std::unexpected(std::string("gone")), {"test media action source=a action=resume accepted=false"}},
    };
    for (const Case& c : cases) {
        MediaFile f;
        f.write(c.file);
        EXPECT_EQ(resume_any_session(*f.media), c.expected) << c.file;
        EXPECT_EQ(f.notes.lines, c.notes) << c.file;
    }
}

TEST(MediaCommands, TestKeyPressIsNoted) {
    MediaFile f;
    EXPECT_EQ(f.media->press_play_pause_key(), 2u);
    EXPECT_EQ(f.notes.lines, std::vector<std::string>{"test media key pressed"});
}

}  // namespace
}  // namespace velvary::platform
