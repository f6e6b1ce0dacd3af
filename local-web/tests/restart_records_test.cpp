// The restart file's record and the party it carries, read from text, and
// the install check over a real install directory.

#include "text_expect.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/install_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace velvary::local_web {
namespace {

using namespace velvary::protocol;

template <class T>
const auto& refusal = testing::refusal_in<testing::DaemonText, T>;
template <class T>
const auto& reads = testing::reads_in<testing::DaemonText, T>;

constexpr std::string_view pid = "00112233-4455-6677-8899-aabbccddeeff";
const PlayerId player_id = json::Uuid::parse(pid).value();

std::string party_with(std::string_view rest) { return std::string(R"({"players":[],"seats":[])") + std::string(rest) + "}"; }

TEST(PartyCarryText, DefaultsAndRefusals) {
    EXPECT_EQ(reads<PartyCarry>(R"({"players":[],"seats":[]})"), PartyCarry{});
    EXPECT_EQ(reads<PartyCarry>(R"([[],{},{},{},{},[]])"), PartyCarry{});
    EXPECT_EQ(reads<PartyCarry>(party_with(R"(,"queued":18446744073709551615,"junk":{"a":[1,{"b":null}]})")).queued,
              18446744073709551615u);

    const std::string key_twice = std::string(R"(,"preferred_colors":{")") + std::string(pid) + R"(":"#111111","{)" +
                                  std::string(pid) + R"(}":"#222222"})";
    EXPECT_EQ(reads<PartyCarry>(party_with(key_twice)).preferred_colors, (std::map<PlayerId, std::string>{{player_id, "#222222"}}));

    struct Case {
        std::string text;
        std::string_view starts;
    };
    const Case cases[] = {
        {R"({"players":[]})", "missing field `seats` at line 1 column 14"},
        {"{}", "missing field `players` at line 1 column 2"},
        {R"([[],{},{},{},{}])", "invalid length 5, expected struct PartyCarry with 11 elements at line 1 column 16"},
        {R"([[],{},{},{},{},[],[],0,[],[],[],1])", "trailing characters at line 1 column 34"},
        {R"("party")", "invalid type: string \"party\", expected struct PartyCarry"},
        {party_with(R"(,"preferred_colors":null)"), "invalid type: null, expected a map"},
        {party_with(R"(,"profiles":null)"), "invalid type: null, expected a map"},
        {party_with(R"(,"player_settings":null)"), "invalid type: null, expected a map"},
        {party_with(R"(,"player_data":null)"), "invalid type: null, expected a map"},
        {party_with(R"(,"playlist":null)"), "invalid type: null, expected a sequence"},
        {party_with(R"(,"queued":null)"), "invalid type: null, expected usize"},
        {party_with(R"(,"history":null)"), "invalid type: null, expected a sequence"},
        {party_with(R"(,"settings":null)"), "invalid type: null, expected a sequence"},
        {party_with(R"(,"activity":null)"), "invalid type: null, expected a sequence"},
        {party_with(R"(,"queued":-1)"), "invalid value: integer `-1`, expected usize"},
        {party_with(R"(,"queued":1.5)"), "invalid type: floating point `1.5`, expected usize"},
        {party_with(R"(,"preferred_colors":{"red":"#ff0000"})"), "UUID parsing failed: "},
        {party_with(R"(,"player_data":{"party:x":{"g":{"revision":1}}})"), "missing field `data`"},
        {party_with(R"(,"player_data":{"party:x":{"g":{"data":1,"revision":-1}}})"), "invalid value: integer `-1`, expected u64"},
        {party_with(R"(,"player_settings":{"o":{"g":{"k":null}}})"), "data did not match any variant of untagged enum SettingValue"},
        {party_with(R"(,"players":[])"), "duplicate field `players`"},
    };
    for (const auto& c : cases) {
        const std::string got = refusal<PartyCarry>(c.text);
        EXPECT_TRUE(got.starts_with(c.starts)) << c.text << " -> " << got;
    }
}

TEST(PartyCarryText, SavedDataKeepsNull) {
    const PartyCarry carry = reads<PartyCarry>(party_with(R"(,"player_data":{"party:x":{"g":{"data":null,"revision":2}}})"));
    const SavedPlayerData& saved = carry.player_data.at("party:x").at("g");
    EXPECT_TRUE(saved.data.is_null());
    EXPECT_EQ(saved.revision, 2u);
    EXPECT_EQ(refusal<SavedPlayerData>(R"({"revision":1})"), "missing field `data` at line 1 column 14");
    EXPECT_EQ(refusal<SavedPlayerData>(R"([1])"), "invalid length 1, expected struct SavedPlayerData with 2 elements at line 1 column 3");
}

TEST(ResumeText, ReadsAndRoundTrips) {
    const std::string party = R"({"players":[],"seats":[]})";
    for (const std::string& text : {R"({"party":)" + party + R"(,"web":null})", R"({"party":)" + party + "}",
                                    R"({"party":)" + party + R"(,"lobby":null})", "[" + party + "]"}) {
        EXPECT_EQ(reads<Resume>(text), Resume{}) << text;
    }
    EXPECT_EQ(refusal<Resume>(R"({"party":null})"), "invalid type: null, expected struct PartyCarry at line 1 column 13");
    EXPECT_EQ(refusal<Resume>("[]"), "invalid length 0, expected struct Resume with 3 elements at line 1 column 2");
    EXPECT_EQ(refusal<Resume>(R"({"web":{}})"), "missing field `party` at line 1 column 10");
    EXPECT_EQ(refusal<Resume>("{\"party\":" + party + "} x"), "trailing characters at line 1 column 37");

    // A full party as the writer writes it reads back equal.
    PartyCarry carry;
    carry.players = {Player{player_id, "Ann", "#ff0000", std::nullopt, "fox", {"g"}, "prof", 1}};
    carry.preferred_colors = {{player_id, "#ff0000"}};
    carry.profiles = {{player_id, "prof"}};
    carry.player_settings = {{"prof", {{"g", {{"fast", true}, {"level", std::int64_t{-2}}}}}}};
    carry.player_data = {{"party:x", {{"g", SavedPlayerData{json::parse(R"({"b":[1,2.5],"a":null})").value(), 3}}}}};
    carry.seats = {Seat{0, SeatLocal{player_id}, "pad"}, Seat{1, SeatEmpty{}, std::nullopt}};
    carry.playlist = {{"g", "G"}};
    carry.queued = 1;
    carry.history = {"g"};
    carry.settings = {GameSettings{"g", 2, true,
                                   {SettingSpec{"mode", "Mode", std::nullopt, SettingChoice{"a", {"a", "b"}}, SettingScope::party}},
                                   {{"mode", std::string("a")}},
                                   {}}};
    carry.activity = {ActivityEntry{1, 2, ActivityKind::joined, "Ann joined", std::nullopt}};
    Resume resume{carry, json::parse(R"({"profiles":{},"bindings":{}})").value(), "party-lobby"};
    resume.web = json::sort_keys(*resume.web);
    resume.party.player_data["party:x"]["g"].data = json::sort_keys(resume.party.player_data["party:x"]["g"].data);
    EXPECT_EQ(reads<Resume>(to_json(resume)), resume);
}

TEST(MarkerText, ReadsAndRefuses) {
    EXPECT_EQ(reads<Marker>(R"({"url":"u","sha256":"s","size":5,"extra":[{}]})"), (Marker{"s", "u"}));
    EXPECT_EQ(reads<Marker>(R"(["s","u"])"), (Marker{"s", "u"}));
    EXPECT_EQ(refusal<Marker>(R"({"url":"u"})"), "missing field `sha256` at line 1 column 11");
    EXPECT_EQ(refusal<Marker>(R"({"sha256":"s"})"), "missing field `url` at line 1 column 14");
    EXPECT_EQ(refusal<Marker>(R"(["s"])"), "invalid length 1, expected struct Marker with 2 elements at line 1 column 5");
    EXPECT_EQ(refusal<Marker>(R"({"sha256":null,"url":"u"})"), "invalid type: null, expected a string at line 1 column 14");
    EXPECT_EQ(reads<Marker>(to_json(Marker{"abc", "https://x/y.zip"})), (Marker{"abc", "https://x/y.zip"}));
}

class InstallDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("velvary-install-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(const std::filesystem::path& relative, std::string_view text) {
        std::filesystem::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative, std::ios::binary) << text;
    }
    void mark(std::string_view sha, std::string_view url = "https://games.example/game.zip") {
        write(".velvary-install.json", std::string(R"({"sha256":")") + std::string(sha) + R"(","url":")" + std::string(url) + "\"}");
    }

    std::filesystem::path dir_;
};

constexpr std::string_view digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST_F(InstallDir, InstalledWhenDigestMatchesAndEntryExists) {
    mark(digest);
    write("bin/run.sh", "#!/bin/sh\n");
    write("game.zip", "");
    const std::string upper = [] {
        std::string s(digest);
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();
    struct Case {
        std::string_view what;
        InstallSource download;
        std::optional<std::filesystem::path> expected;
    };
    const std::filesystem::path entry = dir_ / "bin/run.sh";
    const Case cases[] = {
        {"entrypoint", {"https://elsewhere.example/other.zip", digest, "bin/run.sh"}, entry},
        {"digest in capitals", {"u", upper, "bin/run.sh"}, entry},
        {"last piece of the url", {"https://games.example/dl/game.zip", digest, std::nullopt}, dir_ / "game.zip"},
        {"entry file missing", {"u", digest, "bin/missing"}, std::nullopt},
        {"entry is a directory", {"u", digest, "bin"}, std::nullopt},
        {"digest differs", {"u", std::string_view(digest).substr(1), "bin/run.sh"}, std::nullopt},
        {"url ending in a slash looks for game", {"https://games.example/dl/", digest, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_install_record(dir_, c.download), c.expected) << c.what;

    write("game", "");
    EXPECT_EQ(read_install_record(dir_, InstallSource{"https://games.example/dl/", digest, std::nullopt}), dir_ / "game");
}

TEST_F(InstallDir, EntrypointOutsideTheInstallDirectoryIsRefused) {
    mark(digest);
    write("inner/x", "");
    // A file that exists outside the install directory, reachable by `..`.
    const std::filesystem::path outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
    std::ofstream(outside) << "x";
    const std::string escape = "../" + outside.filename().string();
    for (const std::string& entry : {escape, "inner/../../" + outside.filename().string(), outside.string(), std::string("inner/..")}) {
        EXPECT_EQ(read_install_record(dir_, InstallSource{"u", digest, entry}), std::nullopt) << entry;
        EXPECT_EQ(entry_file_of(InstallSource{"u", digest, entry}), std::nullopt) << entry;
    }
    EXPECT_EQ(entry_file_of(InstallSource{"https://x/..", digest, std::nullopt}), std::nullopt);
    EXPECT_EQ(entry_file_of(InstallSource{"u", digest, "inner/x"}), std::filesystem::path("inner/x"));
    EXPECT_EQ(read_install_record(dir_, InstallSource{"u", digest, "inner/./x"}), dir_ / "inner/./x");
    std::filesystem::remove(outside);
}

TEST_F(InstallDir, UnreadableRecordMeansNotInstalled) {
    write("game.zip", "");
    const InstallSource download{"https://games.example/game.zip", digest, std::nullopt};
    EXPECT_EQ(read_install_record(dir_, download), std::nullopt);
    for (std::string_view text : {"", "{", R"({"sha256":"x"})", R"({"sha256":"x","url":"u"} junk)", "[]"}) {
        write(".velvary-install.json", text);
        EXPECT_EQ(read_install_record(dir_, download), std::nullopt) << text;
    }
    mark(digest, "https://another.example/somewhere.zip");
    EXPECT_EQ(read_install_record(dir_, download), dir_ / "game.zip");
}

// A catalogue download type with optional text members is taken as it is.
struct DownloadLike {
    std::string url;
    std::string sha256;
    std::optional<std::string> entrypoint;
};

TEST_F(InstallDir, TakesAnyDownloadRecord) {
    mark(digest);
    write("run", "");
    EXPECT_EQ(read_install_record(dir_, DownloadLike{"u", std::string(digest), "run"}), dir_ / "run");
    EXPECT_EQ(read_install_record(dir_, DownloadLike{"u/run", std::string(digest), std::nullopt}), dir_ / "run");
}

}  // namespace
}  // namespace velvary::local_web
