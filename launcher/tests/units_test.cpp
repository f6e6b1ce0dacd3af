// The launcher's pure pieces: argument and link rules, the allow-list, the
// file formats, the environment table and the restart limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "velvary/launcher/browser.hpp"
#include "velvary/launcher/config.hpp"
#include "velvary/launcher/daemon_child.hpp"
#include "velvary/launcher/files.hpp"
#include "velvary/launcher/play_links.hpp"
#include "velvary/launcher/start_flow.hpp"

namespace velvary::launcher {
namespace {

// One row of the argument table. A set options value means the call must succeed with exactly that
// result and error is not looked at; an empty one means it must fail with exactly the error text.
struct OptionsCase {
    std::vector<std::string> args;
    std::optional<StartOptions> options;
    std::string error;
};

TEST(StartOptions, ArgumentsAndTheirErrors) {
    // The first argument decides the reading. A port may carry a plus sign and ignores what
    // follows it, and --choose-lobby ignores the rest too, even a bad port. --open-url is strict:
    // it needs exactly one link after it. Anything else is parsed as a port, so --choose-lobbyx
    // fails as a bad digit. Zero parses as a number and then gets its own error, while 65536 is
    // already out of range.
    const std::vector<OptionsCase> cases = {
        {{}, StartOptions{}, ""},
        {{"+7913"}, StartOptions{7913, std::nullopt, false}, ""},
        {{"7913", "extra"}, StartOptions{7913, std::nullopt, false}, ""},
        {{"65535"}, StartOptions{65535, std::nullopt, false}, ""},
        {{"0"}, std::nullopt, "Port must not be zero"},
        {{"+0"}, std::nullopt, "Port must not be zero"},
        {{"65536"}, std::nullopt, "number too large to fit in target type"},
        {{"99999999999999999999"}, std::nullopt, "number too large to fit in target type"},
        {{"-1"}, std::nullopt, "invalid digit found in string"},
        {{"+"}, std::nullopt, "invalid digit found in string"},
        {{"12a"}, std::nullopt, "invalid digit found in string"},
        {{"127.0.0.1:7912"}, std::nullopt, "invalid digit found in string"},
        {{""}, std::nullopt, "cannot parse integer from empty string"},
        {{"--open-url"}, std::nullopt, "Missing Velvary link"},
        {{"--open-url", "velvary://play/fizz-rally"}, StartOptions{7912, "fizz-rally", false}, ""},
        {{"--open-url", "velvary://play/fizz-rally", "x"}, std::nullopt, "Invalid Velvary link"},
        {{"--open-url", "velvary://play/Fizz"}, std::nullopt, "Invalid Velvary link"},
        {{"--choose-lobby"}, StartOptions{7912, std::nullopt, true}, ""},
        {{"--choose-lobby", "0", "--open-url"}, StartOptions{7912, std::nullopt, true}, ""},
        {{"--choose-lobbyx"}, std::nullopt, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        // Adds the row's arguments to a failure message, since the assertions below are shared by
        // all rows.
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto got = read_start_options(c.args);
        if (c.options) {
            // ASSERT leaves the test at once, so *got is not read when there is no value. The
            // error text is streamed just when the assertion fails, which is when an error exists.
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.options);
        } else {
            ASSERT_FALSE(got);
            // The texts are compared whole, so rewording a message in read_start_options means
            // changing this table as well.
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(PlayLinks, WhichLinksAreValid) {
    // Eighty characters is the longest id accepted; the row that adds one more "a" makes 81 and is
    // refused.
    const std::string id80(80, 'a');
    // The link is matched as it stands: no trimming, no case folding, no percent decoding, and no
    // trailing slash or query. The ids lobby and demo-game are refused as whole words, not as
    // prefixes, so lobby2 and demo-game-2 pass. A digit may come first but a hyphen may not.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"velvary://play/fizz-rally", "fizz-rally"},
        {"velvary://play/", std::nullopt},
        {"velvary://play", std::nullopt},
        {"velvary://play/" + id80, id80},
        {"velvary://play/" + id80 + "a", std::nullopt},
        {"velvary://play/Fizz", std::nullopt},
        {"velvary://play/-fizz", std::nullopt},
        {"velvary://play/fizz/", std::nullopt},
        {"velvary://play/fizz?x=1", std::nullopt},
        {"velvary://play/fizz%2Drally", std::nullopt},
        {"VELVARY://PLAY/fizz", std::nullopt},
        {" velvary://play/fizz", std::nullopt},
        {"velvary://play/fizz ", std::nullopt},
        {"velvary://play/lobby", std::nullopt},
        {"velvary://play/demo-game", std::nullopt},
        {"velvary://play/lobby2", "lobby2"},
        {"velvary://play/demo-game-2", "demo-game-2"},
        {"velvary://play/7up", "7up"},
    };
    for (const auto& [link, id] : cases) {
        SCOPED_TRACE(link);
        auto got = parse_play_link(link);
        // Both sides become an optional string, so one comparison catches a link wrongly refused,
        // one wrongly accepted and one read as the wrong id.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, id);
    }
}

TEST(PlayLinks, DesktopEntryQuotesThePathWhole) {
    const std::string entry = desktop_entry("/opt/my games/Velvary \"x\" $HOME 100%/velvary-launcher");
    // Two layers of escaping meet here. Quoting the argument turns a double quote into backslash
    // quote, and the entry's string rules then double that backslash, so the file holds two
    // backslashes before the quote. The dollar sign goes the same way. A percent sign is doubled
    // instead, because a single one starts a field code such as the %u after the path, where the
    // desktop puts the link.
    EXPECT_NE(entry.find("Exec=\"/opt/my games/Velvary \\\\\"x\\\\\" \\\\$HOME 100%%/velvary-launcher\" --open-url %u\n"),
              std::string::npos)
        << entry;
    // This line is what ties the velvary link scheme to the entry; the Exec line alone would not
    // make the desktop send links here.
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/velvary;\n"), std::string::npos);
}

// What a desktop reads back from the entry's Exec line: the string escapes of
// the value undone, then the first quoted argument with its backslashes and
// doubled percent signs undone. Empty when the line does not read.
std::string first_exec_argument(const std::string& entry) {
    // The newline in the search text pins the match to the start of a line, so a key that merely
    // ends in Exec= is not taken. It also means an Exec line at the very start of the text is not
    // found.
    const auto at = entry.find("\nExec=");
    if (at == std::string::npos) return {};
    const auto end = entry.find('\n', at + 1);
    // Six is the length of the newline plus "Exec=". If no newline follows, end is npos, the count
    // comes out huge and substr stops at the end of the text.
    const std::string raw = entry.substr(at + 6, end - at - 6);
    std::string value;
    // First pass, the string escapes. Four backslashes in the file become two here, and the second
    // pass turns those two into one. The order matters: undoing the quoting first would pair the
    // backslashes wrongly.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            value += raw[i];
            continue;
        }
        // Steps onto the character after the backslash. A backslash that ends the line has nothing
        // to escape, so the line does not read.
        if (++i == raw.size()) return {};
        switch (raw[i]) {
            case 's': value += ' '; break;
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            // An unknown escape fails instead of being copied through, so a backslash that
            // desktop_entry forgot to double shows up as an empty result.
            default: return {};
        }
    }
    // The path must be quoted even when it has no special characters; an unquoted argument counts
    // as unreadable.
    if (value.empty() || value[0] != '"') return {};
    std::string arg;
    // Second pass, the quoting. It starts at 1 to skip the opening quote.
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        // The first unescaped quote ends the argument. What follows must be exactly the link
        // option and its field code, so a path whose own quote was left unescaped ends too early
        // and gives an empty string.
        if (c == '"') return value.substr(i + 1) == " --open-url %u" ? arg : std::string();
        if (c == '\\') {
            // Inside quotes a backslash may stand before just four characters: double quote,
            // backtick, dollar sign and backslash.
            if (++i == value.size() || std::string_view("\"`$\\").find(value[i]) == std::string_view::npos) return {};
            arg += value[i];
        } else if (c == '`' || c == '$') {
            // A bare backtick or dollar sign is refused here; both must come with a backslash,
            // which the branch above consumes.
            return {};
        } else if (c == '%') {
            // A percent sign must be followed by another, and the pair yields one. A single one
            // would be read as a field code inside the path.
            if (++i == value.size() || value[i] != '%') return {};
            arg += '%';
        } else {
            arg += c;
        }
    }
    // The value ran out before a closing quote.
    return {};
}

TEST(PlayLinks, DesktopEntryExecReadsBackAsThePath) {
    // The last two paths form a pair. A real line break is written as backslash n and comes back
    // in the first pass, while a path holding the two characters backslash and n is written with
    // four backslashes and must not turn into a break.
    for (const std::string path : {"/opt/velvary/velvary-launcher", "/opt/my games/Velvary \"x\" $HOME 100%/launcher",
                                   "/home/a\\b/c\\\\d/launcher", "/tmp/`tick`/it's;here&(x)|<y>*?#~/launcher",
                                   "/tmp/line\nbreak\ttab\rreturn/launcher", "/tmp/\\n not a break/launcher"}) {
        EXPECT_EQ(first_exec_argument(desktop_entry(path)), path) << desktop_entry(path);
    }
}

TEST(PlayLinks, RemovingTheRegistrationTakesOnlyOurOwnEntry) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder; the removal below clears what an earlier run with the same id may have left.
    const fs::path dir = fs::path(::testing::TempDir()) / ("velvary-links-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path entry = dir / desktop_file_name;
    auto write = [&](const std::string& text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is on file before the next call reads it. Opening it also replaces any earlier
        // content.
        std::ofstream(entry, std::ios::binary) << text;
    };
    // The backslash in this path is written escaped in the entry, so a plain search for the path
    // in the file's text would not recognise the entry as ours.
    const LinkRegistration ours{"/opt/velvary\\1/velvary-launcher", dir};

    // None there: nothing to do.
    EXPECT_TRUE(unregister_link_scheme(ours).has_value());

    // Another program's entry under the same name, and one of another copy
    // of Velvary, stay.
    for (const std::string other : {std::string("[Desktop Entry]\nType=Application\nExec=/usr/bin/other %u\n"),
                                    desktop_entry("/opt/velvary-2/velvary-launcher")}) {
        write(other);
        // Leaving a foreign entry in place counts as success, not as an error, so the return value
        // alone does not tell whether a file was removed.
        EXPECT_TRUE(unregister_link_scheme(ours).has_value());
        EXPECT_TRUE(fs::exists(entry)) << other;
    }

    // Ours goes, whatever line endings it was saved with.
    write(desktop_entry(ours.executable));
    EXPECT_TRUE(unregister_link_scheme(ours).has_value());
    EXPECT_FALSE(fs::exists(entry));
    std::string crlf;
    // Puts a carriage return before each line feed, as an editor that saves with Windows line
    // endings would. The entry must still be recognised.
    for (char c : desktop_entry(ours.executable)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write(crlf);
    EXPECT_TRUE(unregister_link_scheme(ours).has_value());
    EXPECT_FALSE(fs::exists(entry));
    fs::remove_all(dir);
}

TEST(BrowserRequests, AllowList) {
    // Thirty-two hex digits in mixed case, as both cases are accepted. The rows below drop one,
    // add one, or keep the length and end in "g", and all three are refused.
    const std::string desktop = "0123456789abcdef0123456789ABCDEF";
    const std::string play = "https://cloud.velvary.example/play#desktop=";
    // Builds the cloud link with its parameters in the one accepted order; the row that swaps port
    // and platform is written out by hand and is refused.
    const auto cloud = [&](std::string d, std::string port, std::string platform) {
        return play + d + "&port=" + port + "&platform=" + platform;
    };
    // In a cloud link the port is read as a number from 1024 to 65535, so "+8080" and "08080" pass
    // while 1023 and 65536 do not. The platform must match one of the listed names exactly, which
    // also keeps an extra parameter from riding along behind it. The local pages are matched to
    // the last character, including a trailing newline or slash.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:7913/host/lobby", true},
        {"http://127.0.0.1:7913/host/lobby?recovery=1", true},
        {"http://127.0.0.1:7913/host/lobby\n", false},
        {"http://localhost:7913/host/lobby", false},
        {"http://127.0.0.1:7913/host/lobby/", false},
        {"http://127.0.0.1:7913/host/lobby?recovery=2", false},
        {cloud(desktop, "8080", "linux"), true},
        {cloud(desktop, "1024", "mac"), true},
        {cloud(desktop, "+8080", "windows"), true},
        {cloud(desktop, "08080", "linux"), true},
        {cloud(desktop, "65535", "linux"), true},
        {cloud(desktop.substr(1), "8080", "linux"), false},
        {cloud(desktop + "a", "8080", "linux"), false},
        {cloud(std::string(31, 'a') + "g", "8080", "linux"), false},
        {cloud(desktop, "1023", "linux"), false},
        {cloud(desktop, "65536", "linux"), false},
        {cloud(desktop, "-8080", "linux"), false},
        {cloud(desktop, "", "linux"), false},
        {cloud(desktop, "+", "linux"), false},
        {cloud(desktop, "8080", "Windows"), false},
        {cloud(desktop, "8080", "android"), false},
        {cloud(desktop, "8080", "linux&x=1"), false},
        {play + desktop + "&platform=linux&port=8080", false},
        {"https://cloud.velvary.example/play?desktop=" + desktop + "&port=8080&platform=linux", false},
        {"https://cloud.velvary.example.evil/play#desktop=" + desktop + "&port=8080&platform=linux", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        SCOPED_TRACE(url);
        // Called without a port, the check accepts the local pages on 7913.
        EXPECT_EQ(is_allowed_browser_url(url), allowed);
    }
    // The host-lobby pages on the web server's own port only (7913, or the
    // test port when one is set): another local service's page of that path
    // is not opened.
    const std::vector<std::tuple<std::string, std::uint16_t, bool>> ported = {
        {"http://127.0.0.1:8123/host/lobby", 7913, false},
        {"http://127.0.0.1:8123/host/lobby?recovery=1", 7913, false},
        {"http://127.0.0.1:1/host/lobby", 7913, false},
        {"http://127.0.0.1:07913/host/lobby", 7913, false},
        {"http://127.0.0.1:8123/host/lobby", 8123, true},
        {"http://127.0.0.1:8123/host/lobby?recovery=1", 8123, true},
        {"http://127.0.0.1:7913/host/lobby", 8123, false},
        {"http://127.0.0.1:7913/host/lobby?recovery=1", 8123, false},
        {cloud(desktop, "8080", "linux"), 8123, true},
    };
    for (const auto& [url, port, allowed] : ported) {
        // The same link appears with different ports and different answers, so the trace names
        // both.
        SCOPED_TRACE(url + " at " + std::to_string(port));
        // The port argument governs just the local pages: the cloud link for 8080 still passes
        // when 8123 is given. Local pages are also stricter about spelling, since 07913 is refused
        // although cloud links allow a leading zero.
        EXPECT_EQ(is_allowed_browser_url(url, port), allowed);
    }
}

TEST(ShelfFiles, BundledLobbyListBytes) {
    // The package folder is the sole input; it ends up in both command and cwd.
    auto list = bundled_lobby_list("/pkg");
    ASSERT_TRUE(list) << list.error();
    // Compared byte for byte: keys in sorted order, two spaces of indent, an empty array kept on
    // one line and no newline after the last bracket.
    EXPECT_EQ(write_pretty(*list),
              "[\n"
              "  {\n"
              "    \"color\": \"#7c5cff\",\n"
              "    \"emoji\": \"\",\n"
              "    \"id\": \"hallvora\",\n"
              "    \"launch\": {\n"
              "      \"args\": [],\n"
              "      \"command\": \"/pkg/lobbies/hallvora/Hallvora\",\n"
              "      \"cwd\": \"/pkg/lobbies/hallvora\",\n"
              "      \"env\": {\n"
              "        \"VELVARY_LOBBY_API\": \"1\"\n"
              "      }\n"
              "    },\n"
              "    \"max_players\": 8,\n"
              "    \"min_players\": 1,\n"
              "    \"players\": \"1-8\",\n"
              "    \"title\": \"Hallvora\"\n"
              "  }\n"
              "]");
    // The byte 0xff cannot occur in UTF-8, so this folder cannot be written as a JSON string and
    // the call gives an error instead of a damaged path.
    EXPECT_FALSE(bundled_lobby_list(std::string("/pk\xff")));
}

TEST(ShelfFiles, GameEntryFormSortsKeysAndLeavesDefaultsOut) {
    protocol::GameMeta game;
    game.id = "quiz";
    game.title = "Quiz \"night\" 🎉\n";
    // Zero is not the default here, so it must appear in the output; a writer that skipped zero as
    // if it were unset would lose it.
    game.min_players = 0;
    // The controller setting is the default and is left out, as are the empty args and the missing
    // cwd. The phone value further down is written.
    game.play_with = protocol::PlayWith::controller;
    // The variables are given as B then A so that the sorted output proves something.
    game.launch = protocol::LaunchSpec{"/bin/true", {}, std::nullopt, {{"B", "2"}, {"A", "1"}}};
    auto value = game_meta_to_json(game);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(write_pretty(*value),
              "{\n"
              "  \"id\": \"quiz\",\n"
              "  \"launch\": {\n"
              "    \"command\": \"/bin/true\",\n"
              "    \"env\": {\n"
              "      \"A\": \"1\",\n"
              "      \"B\": \"2\"\n"
              "    }\n"
              "  },\n"
              "  \"min_players\": 0,\n"
              "  \"title\": \"Quiz \\\"night\\\" 🎉\\n\"\n"
              "}");
    game.play_with = protocol::PlayWith::phone;
    value = game_meta_to_json(game);
    ASSERT_TRUE(value);
    // find gives a null pointer for a missing key, so the test stops here before the next line
    // follows it.
    ASSERT_NE(value->find("play_with"), nullptr);
    EXPECT_EQ(value->find("play_with")->as_string(), "phone");
    EXPECT_EQ(write_pretty(json::Value(json::Array{})), "[]");
}

TEST(ShelfFiles, KeepSelectedLobbyDropsOtherLobbiesOnly) {
    // What marks an entry as a lobby is the VELVARY_LOBBY_API variable in its launch environment,
    // not its id or title.
    auto lobby = [](std::string id) {
        return json::Value(json::Object{
            {"id", json::Value(id)},
            {"launch", json::Value(json::Object{{"env", json::Value(json::Object{{"VELVARY_LOBBY_API", "1"}})}})}});
    };
    auto game = [](std::string id) { return json::Value(json::Object{{"id", json::Value(id)}}); };
    json::Value shelf(json::Array{lobby("hallvora"), game("a"), lobby("mine"), game("b")});
    // Edits the array in place. Of the four entries just hallvora goes: it is a lobby but not the
    // chosen one. The games stay, and the order of the rest is kept.
    keep_selected_lobby(shelf, "mine");
    // The lines below index the array, so a wrong count must end the test first.
    ASSERT_EQ(shelf.as_array().size(), 3u);
    EXPECT_EQ(shelf.as_array()[0].find("id")->as_string(), "a");
    EXPECT_EQ(shelf.as_array()[1].find("id")->as_string(), "mine");
    EXPECT_EQ(shelf.as_array()[2].find("id")->as_string(), "b");
}

TEST(ResumeFile, LobbyIsTheStringUnderLobby) {
    // Valid JSON of the wrong shape, be it a number under the key, a missing key or an array at
    // the top, means no lobby to resume and is not an error.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"lobby":"hallvora"})", "hallvora"},
        {R"({"lobby":7})", std::nullopt},
        {R"({"party":{}})", std::nullopt},
        {R"(["hallvora"])", std::nullopt},
    };
    for (const auto& [text, lobby] : cases) {
        auto value = read_json_value(text);
        ASSERT_TRUE(value);
        EXPECT_EQ(resume_lobby(*value), lobby) << text;
    }
    // Text that is not JSON fails earlier, in read_json_value, so resume_lobby gets no value to
    // look at.
    EXPECT_FALSE(read_json_value("not json"));
}

TEST(RestartLimit, FiveWithinAMinuteThenStop) {
    // The limit is handed the time by its caller, so a minute passes here without waiting.
    RestartLimit limit;
    // Starting an hour past the clock's zero point keeps a time one minute before t0 from going
    // negative.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limit.allow(t0 + std::chrono::seconds(i)));
    // The five starts at 0 to 4 seconds fill the window. This refusal must not be counted as a
    // start: if it were, the starts at 1, 2, 3, 4 and 30 seconds would still fill the window at 60
    // and the next call would fail.
    EXPECT_FALSE(limit.allow(t0 + std::chrono::seconds(30)));
    // Once the first has left the window there is room again.
    EXPECT_TRUE(limit.allow(t0 + std::chrono::seconds(60)));
    // At 60 seconds the start at 0 has dropped out, being exactly a minute old, and the one just
    // allowed took its place beside those at 1 to 4. That is five again.
    EXPECT_FALSE(limit.allow(t0 + std::chrono::seconds(60)));
}

// Builds an environment from a given table, so the results do not depend on the variables of the
// shell that runs the tests.
platform::Environment environment_of(std::map<std::string, std::string, std::less<>> values) {
    return platform::Environment(std::move(values));
}

TEST(LauncherConfig, ReadFromTheCopyOfTheEnvironment) {
    const auto none = read_launcher_config(environment_of({}));
    EXPECT_EQ(none.web_port, protocol::web_port);
    EXPECT_EQ(none.temp_dir, fs::path("/tmp"));
    EXPECT_FALSE(none.tls_ca_file);
    EXPECT_FALSE(none.update_feed);
    EXPECT_FALSE(none.has_display);
    // No HOME: the home the password database gives this user.
    const passwd* user = ::getpwuid(::getuid());
    // getpwuid gives null for a user without an entry, and pw_dir is read right below. The record
    // belongs to the C library and is not freed here.
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(none.home, fs::path(user->pw_dir));
    EXPECT_EQ(user_data_dir(none), fs::path(user->pw_dir) / ".local/share/velvary");
    EXPECT_EQ(applications_dir(none), fs::path(user->pw_dir) / ".local/share/applications");

    const auto set = read_launcher_config(environment_of({{"VELVARY_TEST_WEB_PORT", "40123"},
                                                          {"TMPDIR", "/var/tmp/x"},
                                                          {"SSL_CERT_FILE", "/ca.pem"},
                                                          {"VELVARY_TEST_UPDATE_FEED", "/feed"},
                                                          {"WAYLAND_DISPLAY", "wayland-0"},
                                                          {"VELVARY_DATA_DIR", "/data"},
                                                          {"LOCALAPPDATA", "/local"},
                                                          {"XDG_DATA_HOME", "/xdg"},
                                                          {"HOME", "/home/host"},
                                                          {"VELVARY_CATALOG_FEED", "https://feed.test/x"},
                                                          {"VELVARY_LOG", "debug"}}));
    EXPECT_EQ(set.web_port, 40123);
    EXPECT_EQ(set.temp_dir, fs::path("/var/tmp/x"));
    EXPECT_EQ(set.tls_ca_file, "/ca.pem");
    EXPECT_EQ(set.update_feed, "/feed");
    // WAYLAND_DISPLAY is enough by itself; DISPLAY is not in this table.
    EXPECT_TRUE(set.has_display);
    EXPECT_EQ(set.catalog_feed, "https://feed.test/x");
    EXPECT_EQ(set.log_filter, "debug");
    // All four sources of a data folder are set here, and VELVARY_DATA_DIR wins.
    EXPECT_EQ(user_data_dir(set), fs::path("/data"));
    // The applications folder takes no notice of VELVARY_DATA_DIR or LOCALAPPDATA; it comes from
    // XDG_DATA_HOME, or from the home folder without it.
    EXPECT_EQ(applications_dir(set), fs::path("/xdg/applications"));

    // Empty, relative or unreadable values count as unset where that is the rule.
    const auto odd = read_launcher_config(environment_of({{"VELVARY_TEST_WEB_PORT", "70000"},
                                                          {"TMPDIR", "relative"},
                                                          {"SSL_CERT_FILE", ""},
                                                          {"VELVARY_TEST_UPDATE_FEED", ""},
                                                          {"DISPLAY", ""},
                                                          {"VELVARY_DATA_DIR", "data"},
                                                          {"XDG_DATA_HOME", "xdg"},
                                                          {"HOME", "/home/host"}}));
    // 70000 does not fit a port, and the default is used instead of a wrapped number: cut to 16
    // bits it would have become 4464.
    EXPECT_EQ(odd.web_port, protocol::web_port);
    EXPECT_EQ(odd.temp_dir, fs::path("/tmp"));
    EXPECT_FALSE(odd.tls_ca_file);
    EXPECT_FALSE(odd.update_feed);
    EXPECT_FALSE(odd.has_display);
    // A relative VELVARY_DATA_DIR is an error and does not fall through to the next source, unlike
    // a relative XDG_DATA_HOME, which is passed over in favour of HOME on the next line.
    EXPECT_EQ(user_data_dir(odd).error(), "VELVARY_DATA_DIR must be absolute");
    EXPECT_EQ(applications_dir(odd), fs::path("/home/host/.local/share/applications"));
    EXPECT_EQ(user_data_dir(read_launcher_config(environment_of({{"LOCALAPPDATA", "/local"}}))),
              fs::path("/local/Velvary"));
}

// A Linux desktop names neither VELVARY_DATA_DIR nor LOCALAPPDATA: the data
// folder is the XDG one the daemon's own defaults use.
TEST(UserDataDir, XdgFolderOnALinuxDesktop) {
    const struct {
        std::map<std::string, std::string, std::less<>> env;
        fs::path dir;
    } cases[] = {
        {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/host"}}, "/xdg/velvary"},
        {{{"HOME", "/home/host"}}, "/home/host/.local/share/velvary"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/host"}}, "/home/host/.local/share/velvary"},
        {{{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/host"}}, "/home/host/.local/share/velvary"},
        {{{"LOCALAPPDATA", "/local"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/host"}}, "/local/Velvary"},
        {{{"VELVARY_DATA_DIR", "/data"}, {"XDG_DATA_HOME", "/xdg"}}, "/data"},
    };
    // The rows give the order of the sources: VELVARY_DATA_DIR, LOCALAPPDATA, an absolute
    // XDG_DATA_HOME, then HOME. The folder name is Velvary under LOCALAPPDATA but velvary under
    // the XDG and home folders.
    for (const auto& c : cases) EXPECT_EQ(user_data_dir(read_launcher_config(environment_of(c.env))), c.dir) << c.dir;

    // Neither HOME nor an entry in the password database: a clear error,
    // never a folder relative to where the launcher was started.
    LauncherConfig homeless;
    // Both possible homes are passed in as missing, so the case can be tested under an account
    // that has one. The number is the user id that the message names.
    homeless.home = platform::home_dir_from(std::nullopt, std::nullopt, 4321);
    EXPECT_EQ(user_data_dir(homeless).error(),
              "Cannot locate the user data directory: none of VELVARY_DATA_DIR, LOCALAPPDATA or an absolute "
              "XDG_DATA_HOME is set, and no home folder: HOME is not set and the password database names none "
              "for user 4321");
    EXPECT_EQ(applications_dir(homeless).error(),
              "no home folder: HOME is not set and the password database names none for user 4321");
    // The home is still an error at this point. It matters just when no earlier source gives a
    // folder, so an absolute XDG folder is enough.
    homeless.xdg_data_home = "/xdg";
    EXPECT_EQ(user_data_dir(homeless), fs::path("/xdg/velvary"));
}

TEST(DaemonEnvironment, TableInOrder) {
    // The fields can be traced into the table: the port ends up in the first entry, the lobby in
    // entry 10 and the data folder in the path of entry 24.
    DaemonStart start{"/pkg", "/data", 7913, "hallvora"};
    auto env = daemon_environment(start, std::nullopt);
    std::vector<std::string> set, removed;
    // Both arms are vectors of the same type, so the conditional yields the chosen vector itself
    // and the name is added to it, not to a copy. A change without a value is a removal.
    for (const auto& change : env) (change.value ? set : removed).push_back(change.name);
    // The 27 changes are the 19 that set a value plus the 8 removals counted below.
    EXPECT_EQ(env.size(), 27u);
    EXPECT_EQ(env.front(), (EnvChange{"VELVARY_ADDR", "127.0.0.1:7913"}));
    EXPECT_EQ(env[5], (EnvChange{"VELVARY_CATALOG_FEED", std::string(default_catalog_feed)}));
    EXPECT_EQ(env[10], (EnvChange{"VELVARY_LOBBY_GAME", "hallvora"}));
    EXPECT_EQ(env[19], (EnvChange{"VELVARY_LOG", "info"}));
    // Position matters where a name occurs twice. Entry 16 removes this variable and entry 24 sets
    // it, so applied in order it ends up set; the other way round it would be gone.
    EXPECT_EQ(env[16], (EnvChange{"VELVARY_UPDATE_READY_FILE", std::nullopt}));
    EXPECT_EQ(env[24], (EnvChange{"VELVARY_UPDATE_READY_FILE", "/data/update-ready.json"}));
    EXPECT_EQ(set.size(), 19u);
    // Five removed for good, three removed and set again later.
    EXPECT_EQ(removed.size(), 8u);
    EXPECT_EQ(daemon_environment(start, "https://feed.test/x")[5].value, "https://feed.test/x");
    // A feed that is not valid UTF-8 is replaced by the default without an error, whereas
    // bundled_lobby_list fails on the same byte.
    EXPECT_EQ(daemon_environment(start, std::string("\xff"))[5].value, std::string(default_catalog_feed));
}

}  // namespace
}  // namespace velvary::launcher
