// The profile routes over real HTTP on 127.0.0.1, with players.json in a
// temporary folder.

#include "http_test_client.hpp"

#include "velvary/local_web/server/server.hpp"
#include "velvary/platform/private_file.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;
using testing::http_request;
using testing::HttpReply;

// A missing file reads as an empty string, so a check against expected JSON fails instead of
// throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a real server on a folder of its own for the lifetime of the object. The log callback keeps
// a pointer to this object, so it must stay in place while the server runs; the mutex member
// already rules out copying and moving.
struct ProfileServer {
    fs::path dir;
    fs::path memory_file;
    // Written by the server's threads (the relay's retries) while the test
    // thread starts the server or reads it: always under the lock.
    mutable std::mutex log_lock;
    std::vector<std::string> log;
    std::unique_ptr<WebServerRuntime> runtime;
    std::uint16_t port = 0;

    // Without memory_text no file exists and the server has to create one. With it, the file is in
    // place before the start, which is how a test chooses what the server loads.
    explicit ProfileServer(std::optional<std::string> memory_text = std::nullopt,
                           std::optional<json::Value> carried = std::nullopt) {
        std::string pattern = (fs::temp_directory_path() / "velvary-profiles-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        memory_file = dir / "velvary" / "players.json";
        if (memory_text) {
            fs::create_directories(memory_file.parent_path());
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before the server reads it.
            std::ofstream(memory_file) << *memory_text;
        }
        WebServerOptions options;
        // No daemon is started for these tests; the address merely gives the server's relay
        // somewhere to try.
        options.daemon_addr = "127.0.0.1:1";
        options.carried_web = std::move(carried);
        // The file's place comes from the environment read at start-up.
        options.settings =
            read_web_settings(platform::Environment({{"XDG_DATA_HOME", dir.string()}, {"VELVARY_OFFLINE", "1"}}));
        // The fields are added to the line along with the message, so a search of the log also
        // finds a text that was passed as a field value.
        options.log = [this](spdlog::level::level_enum level, std::string_view target, std::string_view message,
                             const std::vector<LogField>& fields) {
            std::string line = fmt::format("{} {}: {}", spdlog::level::to_string_view(level), target, message);
            for (const auto& f : fields) line += " " + f.key + "=" + f.value;
            // The line is put together before the lock is taken, which keeps the locked part down
            // to the append.
            std::lock_guard guard(log_lock);
            log.push_back(line);
        };
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        // This has to come after settings is assigned as a whole, or that assignment would
        // overwrite it. Port 0 lets the system pick a free one, so test runs side by side do not
        // collide.
        options.settings.port = 0;
        runtime = WebServerRuntime::start(std::move(options));
        // A server that did not start has no port and leaves 0 here, so tests check for 0 before
        // they send anything.
        port = runtime->port().value_or(0);
    }
    ~ProfileServer() {
        // The server is stopped first: its threads may still write to the log, and its memory file
        // lies in the folder deleted next.
        runtime.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Returns a copy made under the lock, so the caller can go through the lines while server
    // threads keep adding more.
    std::vector<std::string> log_lines() const {
        std::lock_guard guard(log_lock);
        return log;
    }

    // A type of nullopt sends the request without a Content-Type. If no reply comes at all, the
    // failure is recorded and an empty reply is returned, so the test runs on instead of reading
    // an empty optional.
    HttpReply post(const std::string& target, const std::string& body,
                   std::optional<std::string> type = "application/json") const {
        auto r = http_request(port, "POST", target, body, type);
        EXPECT_TRUE(r) << target;
        return r.value_or(HttpReply{});
    }
    HttpReply get(const std::string& target) const {
        auto r = http_request(port, "GET", target);
        EXPECT_TRUE(r) << target;
        return r.value_or(HttpReply{});
    }
};

TEST(ProfileRoutes, StoreAndReadBack) {
    ProfileServer s;
    ASSERT_NE(s.port, 0);
    // A new memory file is made at start, in the XDG data folder.
    EXPECT_TRUE(fs::exists(s.memory_file));
    // Kept for comparison further down, where two posts of a profile that is not remembered must
    // leave these bytes alone.
    const std::string memory_before = read_file(s.memory_file);

    // The members come in another order, with an unknown one and no skin colour. The answer shows
    // the fixed order, the default colour filled in and "extra" dropped.
    auto stored = s.post("/api/profiles", R"({"avatar":"fox","username":"Ann","id":"p1","extra":1})");
    EXPECT_EQ(stored.status, 200u);
    EXPECT_EQ(stored.headers["content-type"], "application/json");
    EXPECT_EQ(stored.body, R"({"id":"p1","username":"Ann","skin_color":"#f5e9be","avatar":"fox"})");
    auto read = s.get("/api/profiles/p1");
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.body, stored.body);

    // The second post of an id replaces the first whole.
    auto again = s.post("/api/profiles",
                        R"({"id":"p1","username":"Annie","avatar":"owl","skin_color":"#000000","preferred_color":"#ff0000"})");
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(s.get("/api/profiles/p1").body,
              R"({"id":"p1","username":"Annie","skin_color":"#000000","preferred_color":"#ff0000","avatar":"owl"})");
    // Not remembered: players.json is not touched.
    EXPECT_EQ(read_file(s.memory_file), memory_before);

    // Ids are one decoded path segment.
    EXPECT_EQ(s.post("/api/profiles", R"({"id":"a b","username":"","avatar":""})").status, 200u);
    // The %20 in the path is decoded to the space in the stored id. An empty username and avatar
    // are accepted, since the members are present.
    EXPECT_EQ(s.get("/api/profiles/a%20b").body, R"({"id":"a b","username":"","skin_color":"#f5e9be","avatar":""})");

    auto unknown = s.get("/api/profiles/nobody");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_TRUE(unknown.body.empty());
    // The path itself is known, because it takes posts, so a GET gets 405 and not 404.
    EXPECT_EQ(s.get("/api/profiles").status, 405u);
}

TEST(ProfileRoutes, UnreadableBodiesChangeNothing) {
    ProfileServer s;
    ASSERT_NE(s.port, 0);
    // The status tells the stages apart: 415 for a wrong or missing content type, 400 for text
    // that is not complete JSON, 422 for valid JSON of the wrong shape. In the first row the body
    // is 28 characters long, and column 28 is its closing brace, where avatar is known to be
    // missing.
    const struct {
        std::string body;
        std::optional<std::string> type;
        unsigned status;
        std::string text;
    } cases[] = {
        {R"({"id":"p2","username":"Ann"})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `avatar` at line 1 column 28"},
        {R"({"id":"p2","username":"Ann","avatar":"a"})", "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {R"({"id":"p2","username":"Ann","avatar":"a"})", std::nullopt, 415,
         "Expected request with `Content-Type: application/json`"},
        {R"({"id":"p2",)", "application/json", 400, ""},
        {R"({"id":"p2","username":"Ann","avatar":7})", "application/json", 422, ""},
    };
    for (const auto& c : cases) {
        auto r = s.post("/api/profiles", c.body, c.type);
        EXPECT_EQ(r.status, c.status) << c.body;
        // An empty text in the table means that the message is not compared; the status and
        // content type still are.
        if (!c.text.empty()) {
            EXPECT_EQ(r.body, c.text) << c.body;
        }
        EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << c.body;
        // The rows share the id p2, so a body stored by mistake would show up at once as something
        // other than 404.
        EXPECT_EQ(s.get("/api/profiles/p2").status, 404u) << c.body;
    }
}

// The profile has no skin colour on purpose. A save would write the default colour out, so a file
// that still equals this text byte for byte has not been rewritten since.
constexpr std::string_view remembered_memory =
    R"({"device":"dev","profiles":{"p1":{"id":"p1","username":"Ann","avatar":"fox"}},"main_profile":"p1","main_initialized":true})";

TEST(ProfileRoutes, RememberedProfilesAreServedAndRefreshed) {
    // The carried state holds p1 under another name, to create a conflict with players.json, and
    // p9, which is in no file and can come only from the carry.
    auto carried = json::parse(R"({"profiles":{"p1":{"id":"p1","username":"Carried","avatar":"c"},)"
                               R"("p9":{"id":"p9","username":"Nine","avatar":"n"}},"bindings":{}})");
    ASSERT_TRUE(carried);
    ProfileServer s{std::string(remembered_memory), *carried};
    ASSERT_NE(s.port, 0);
    // players.json wins over the carried copy; the carry's other profiles stay.
    EXPECT_EQ(s.get("/api/profiles/p1").body, R"({"id":"p1","username":"Ann","skin_color":"#f5e9be","avatar":"fox"})");
    EXPECT_EQ(s.get("/api/profiles/p9").status, 200u);
    EXPECT_EQ(read_file(s.memory_file), remembered_memory) << "a kept device id writes nothing at start";

    // p1 is remembered in players.json, so this post has to refresh the file as well as the
    // profile table.
    auto renamed = s.post("/api/profiles", R"({"id":"p1","username":"Annie","avatar":"fox"})");
    EXPECT_EQ(renamed.status, 200u);
    EXPECT_NE(renamed.body.find("Annie"), std::string::npos);
    // Written before the answer, away from the web state's lock.
    const std::string annie =
        R"({"device":"dev","profiles":{"p1":{"id":"p1","username":"Annie","skin_color":"#f5e9be","avatar":"fox"}},)"
        R"("main_profile":"p1","main_initialized":true})";
    EXPECT_EQ(read_file(s.memory_file), annie);

    // A save that cannot be made answers 500 and changes nothing: neither
    // the table, nor the memory, nor the file; the next change is written.
    fs::create_directory(platform::temporary_path_for(s.memory_file));
    // The folder now standing at the temporary path makes the save fail before the rename, so
    // players.json keeps its last complete content.
    auto failed = s.post("/api/profiles", R"({"id":"p1","username":"Lost","avatar":"fox"})");
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(failed.body, "");
    EXPECT_NE(s.get("/api/profiles/p1").body.find("Annie"), std::string::npos);
    EXPECT_EQ(read_file(s.memory_file), annie);
    // fs::remove also deletes an empty folder, which clears the way for the next save.
    fs::remove(platform::temporary_path_for(s.memory_file));
    auto again = s.post("/api/profiles", R"({"id":"p1","username":"Found","avatar":"fox"})");
    EXPECT_EQ(again.status, 200u);
    const std::string found =
        R"({"device":"dev","profiles":{"p1":{"id":"p1","username":"Found","skin_color":"#f5e9be","avatar":"fox"}},)"
        R"("main_profile":"p1","main_initialized":true})";
    EXPECT_EQ(read_file(s.memory_file), found);
    // The callback returns by value, so the memory is copied while the state is held and can be
    // checked afterwards without it.
    auto memory = s.runtime->state()->with([](AppState& st) { return st.memory; });
    EXPECT_EQ(memory.data.profiles.at("p1").username, "Found");
    // Profile texts never reach the log.
    for (const auto& line : s.log_lines()) {
        EXPECT_EQ(line.find("Annie"), std::string::npos) << line;
        EXPECT_EQ(line.find("Lost"), std::string::npos) << line;
    }
}

// Every route that changes the player memory, with players.json impossible
// to write (a folder stands where its temporary file goes).
TEST(ProfileRoutes, FailedMemoryWritesAnswer500AndChangeNothing) {
    ProfileServer s{std::string(remembered_memory)};
    ASSERT_NE(s.port, 0);
    // p2 is stored before saves are blocked, so the join further down has a known profile. It is
    // not remembered, which is why its later rename needs no write and answers 200.
    ASSERT_EQ(s.post("/api/profiles", R"({"id":"p2","username":"Bo","avatar":"owl"})").status, 200u);
    // The join has to carry the server's own room code, so the code is read from the state instead
    // of being written into the test.
    const std::string code = s.runtime->state()->with([](AppState& st) { return st.room_code; });
    fs::create_directory(platform::temporary_path_for(s.memory_file));
    const std::string file_before = read_file(s.memory_file);
    const Memory memory_before = s.runtime->state()->with([](AppState& st) { return st.memory.data; });

    // The rows run against one server in turn. Each refused change has to leave p1 remembered as
    // the main player, or the next row would no longer need a write and would not fail.
    struct Case {
        std::string target;
        std::string body;
        unsigned status;
    } cases[] = {
        {"/api/profiles", R"({"id":"p1","username":"Lost","avatar":"fox"})", 500},
        {"/api/profiles/p1/main-player", R"({"enabled":false})", 500},
        {"/api/profiles/p1/remember", R"({"remember":false})", 500},
        {"/api/local-room/join", R"({"code":")" + code + R"(","profile":"p2","remember":true})", 500},
        // A change that writes nothing answers as ever.
        {"/api/profiles", R"({"id":"p2","username":"Bob","avatar":"owl"})", 200},
    };
    for (const auto& c : cases) {
        auto reply = s.post(c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(read_file(s.memory_file), file_before) << c.target;
        // Memory and file are compared separately, since a change could stay in memory although
        // its save failed.
        EXPECT_EQ(s.runtime->state()->with([](AppState& st) { return st.memory.data; }), memory_before) << c.target;
    }
    EXPECT_NE(s.get("/api/profiles/p1").body.find("Ann"), std::string::npos);
    EXPECT_EQ(s.get("/api/profiles/p1").body.find("Lost"), std::string::npos);
    // The file check alone would miss this: the join is to be recorded as pending only after its
    // memory has been saved.
    EXPECT_FALSE(s.runtime->state()->with([](AppState& st) { return st.pending_joins.contains("p2"); }))
        << "a join whose memory was not written is not pending";

    // Writable again: the same join goes through and is on disk at its answer.
    fs::remove(platform::temporary_path_for(s.memory_file));
    EXPECT_EQ(s.post("/api/local-room/join", R"({"code":")" + code + R"(","profile":"p2","remember":true})").status, 204u);
    // The quoted key with its colon matches p2 as an entry of the profiles table, not a mere
    // mention of the id as a value.
    EXPECT_NE(read_file(s.memory_file).find(R"("p2":)"), std::string::npos);
    EXPECT_TRUE(s.runtime->state()->with([](AppState& st) { return st.pending_joins.contains("p2"); }));
}

TEST(ProfileRoutes, UnloadableMemoryStopsTheServerWithoutLoggingItsContent) {
    // The profile lacks its avatar, so the file is valid JSON and still cannot be loaded.
    ProfileServer s{std::string(R"({"device":"d","profiles":{"p":{"id":"p","username":"Secret Sam"}}})")};
    EXPECT_EQ(s.port, 0);
    const auto log = s.log_lines();
    // Exactly one line is expected, so the failure is reported once and no later start-up step
    // logs anything.
    ASSERT_EQ(log.size(), 1u);
    // The helper writes level, target and message in that order, so this prefix checks all three.
    // A prefix is enough, because the fields that follow vary.
    EXPECT_TRUE(log[0].starts_with("error velvary_local_web: player memory could not be loaded")) << log[0];
    EXPECT_EQ(log[0].find("Secret Sam"), std::string::npos) << log[0];
    EXPECT_NE(read_file(s.memory_file).find("Secret Sam"), std::string::npos) << "the file is left as it was";
}

}  // namespace
}  // namespace velvary::local_web
