// Assistant turns against a stand-in live control and the fake cloud's
// model endpoint: the JSON-RPC traffic, the model steps' bodies, and every
// way a turn ends.

#include "velvary/local_web/server/assistant_loop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <random>

#include "fake_cloud.hpp"
#include "http_runtime.hpp"
#include "live_control_fake.hpp"
#include "velvary/local_web/server/cloud_origin.hpp"

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;
using testing::FakeCloud;
using testing::json_reply;
using testing::LiveControlFake;

// The process id and a random number keep test runs at the same time apart. Clean-up takes an
// error code, so a failed removal does not throw from the destructor.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("velvary-assistant-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Bad JSON is recorded as a test failure and gives an empty value, so the caller goes on.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// Echoes the request's id, which has to be there, since the lookup is dereferenced unchecked.
// result is pasted in as it stands and must be JSON text already.
std::string rpc_result(const json::Value& request, std::string result) {
    return R"({"jsonrpc":"2.0","id":)" + json::to_string(*request.find("id")) + R"(,"result":)" + result + "}";
}

// A game with three tools, one of which (write_file) the model never sees;
// tools/call answers with the call's name and arguments, and a screenshot
// for "shot".
std::string standard_game(const std::string& method, const json::Value& request) {
    if (method == "initialize") return rpc_result(request, R"({"instructions":"Be kind to the room."})");
    // set_knob declares a persist property here; the first test checks that the schema offered to
    // the model has lost it.
    if (method == "tools/list")
        return rpc_result(request, R"({"tools":[{"name":"command","description":"Runs a line"},
            {"name":"write_file"},{"name":"shot","inputSchema":{"type":"object"}},
            {"name":"set_knob","inputSchema":{"type":"object","properties":{"name":{},"persist":{}}}}]})");
    // Whatever is not initialize or tools/list is taken for a tool call with params and a name.
    const json::Value& params = *request.find("params");
    if (params.find("name")->as_string() == "shot")
        return rpc_result(request, R"({"content":[{"type":"image","data":"AAAA","mimeType":"image/webp"}]})");
    // The inner to_string gives the params as JSON text; the outer one quotes and escapes that
    // text, so it can be pasted in as a JSON string.
    const std::string ran = json::to_string(json::Value("ran " + json::to_string(params)));
    // isError is the string yes and not the value true, to show that a turn does not count it as
    // an error.
    return rpc_result(request, R"({"content":[{"type":"text","text":)" + ran + R"(}],"isError":"yes"})");
}

// The order of the members matters: trust and session are built from cloud, and session also from
// http, so both must be declared earlier. They are destroyed in reverse.
struct Turn {
    TempDir dir;
    FakeCloud cloud;
    std::unique_ptr<testing::ScopedTrust> trust = cloud.trust();
    testing::ClientRuntime http;
    CloudSession session{cloud.origin(), http.cloud()};

    Turn() { session.set_token("room-token"); }

    // io.run returns once the turn has finished, so the future is ready by then; get also rethrows
    // an exception from the coroutine.
    AssistantOutcome run(const fs::path& mcp, std::string id = "sel-1") {
        boost::asio::io_context io;
        auto done = boost::asio::co_spawn(io, run_assistant_turn(mcp.string(), std::move(id), session),
                                          boost::asio::use_future);
        io.run();
        return done.get();
    }
    std::vector<json::Value> steps() const {
        std::vector<json::Value> bodies;
        for (const auto& r : cloud.requests("POST", "/v1/lobbies/assistant")) bodies.push_back(parsed(r.body));
        return bodies;
    }
};

TEST(AssistantTurn, ToolCallsRunInOrderAndTheLastTextAnswers) {
    Turn turn;
    LiveControlFake game(standard_game);
    // Three replies for three steps. The first two each mix a call that is allowed with one that
    // is refused, and the last has text alone, which ends the turn.
    turn.cloud.script("POST", "/v1/lobbies/assistant",
                      {json_reply(R"({"content":[{"type":"text","text":"Let me look."},
                          {"type":"tool_use","id":"u1","name":"shot","input":{}},
                          {"type":"tool_use","id":"u2","name":"write_file","input":{"path":"x"}}]})"),
                       json_reply(R"({"content":[{"type":"tool_use","id":"u3","name":"set_knob","input":{"value":{"b":1,"a":2},"name":"speed","persist":true}},
                          {"type":"tool_use","name":"command","input":{"line":"  knob speed 3"}}]})"),
                       json_reply(R"({"content":[{"type":"text","text":"  All done."},{"type":"text","text":"Enjoy!  "}]})")});
    auto outcome = turn.run(game.token_file(turn.dir.path));
    ASSERT_TRUE(outcome) << outcome.error();
    // The two text blocks are joined by a newline, and the blanks around the whole are gone.
    EXPECT_EQ(*outcome, "All done.\nEnjoy!");

    // initialize, tools/list, then only the calls that were not refused.
    const auto calls = game.seen();
    // Four calls: initialize, tools/list, shot and set_knob. write_file and the console line are
    // refused without reaching the game; the blanks in front of the line do not help it through.
    ASSERT_EQ(calls.size(), 4u);
    // The ids count up across the whole turn. The model asked for persist true and the game is
    // sent false, with the argument keys sorted, also inside value.
    const std::vector<std::string> expected{
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"velvary-assistant","version":"0.1.0"}}})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"shot","arguments":{}}})",
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"set_knob","arguments":{"name":"speed","persist":false,"value":{"a":2,"b":1}}}})"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(json::to_string(calls[i].request), expected[i]);
        EXPECT_NE(calls[i].head.find("authorization: Bearer game-token"), std::string::npos) << calls[i].head;
    }

    const auto steps = turn.steps();
    ASSERT_EQ(steps.size(), 3u);
    const auto requests = turn.cloud.requests("POST", "/v1/lobbies/assistant");
    // Two credentials are in play: the game's own token goes to the live control, the room's token
    // to the cloud.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer room-token");
    EXPECT_EQ(json::to_string(*steps[0].find("request_id")), R"("sel-1")");
    EXPECT_EQ(json::to_string(*steps[0].find("guide")), R"("Be kind to the room.")");
    std::vector<std::string> offered;
    for (const auto& tool : steps[0].find("tools")->as_array()) offered.push_back(tool.find("name")->as_string());
    // The tools keep the order of the game's list, with write_file left out.
    EXPECT_EQ(offered, (std::vector<std::string>{"command", "shot", "set_knob"}));
    // The schemas reach the cloud with their keys sorted.
    EXPECT_EQ(json::to_string(*steps[0].find("tools")->as_array().back().find("input_schema")),
              R"({"properties":{"name":{}},"type":"object"})");
    // The first step has no history; what the model gets is the guide and the tools.
    EXPECT_EQ(steps[0].find("messages")->as_array().size(), 0u);

    // The second step sees the first step's results, the screenshot whole.
    const auto& second = steps[1].find("messages")->as_array();
    // One finished step adds two messages: what the model said, and a user message with the tool
    // results.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(json::to_string(*second[0].find("role")), R"("assistant")");
    // The model's content goes back as it came, its keys sorted.
    EXPECT_EQ(json::to_string(*second[0].find("content")),
              R"([{"text":"Let me look.","type":"text"},{"id":"u1","input":{},"name":"shot","type":"tool_use"},)"
              R"({"id":"u2","input":{"path":"x"},"name":"write_file","type":"tool_use"}])");
    // Results follow the order of the calls, and the refused one takes its place among them as an
    // error. The game's mimeType becomes media_type inside a base64 source.
    EXPECT_EQ(json::to_string(second[1]),
              R"({"role":"user","content":[)"
              R"({"type":"tool_result","tool_use_id":"u1","content":[{"source":{"data":"AAAA","media_type":"image/webp","type":"base64"},"type":"image"}],"is_error":false},)"
              R"({"type":"tool_result","tool_use_id":"u2","content":[{"type":"text","text":"write_file saves into the game's files, which the assistant may not do"}],"is_error":true}]})");

    // The third: the earlier screenshot is text now; the missing id is null,
    // a refused console line an error, an "isError" that is not true no error.
    const auto& third = steps[2].find("messages")->as_array();
    // Two finished steps of two messages each.
    ASSERT_EQ(third.size(), 4u);
    // The raw string needs the extra x in its delimiter, because the text itself holds a closing
    // parenthesis followed by a quote.
    EXPECT_NE(json::to_string(third[1]).find(R"x({"text":"(an earlier screenshot)","type":"text"})x"), std::string::npos);
    EXPECT_EQ(json::to_string(third[3]),
              R"({"role":"user","content":[)"
              R"({"type":"tool_result","tool_use_id":"u3","content":[{"text":"ran {\"name\":\"set_knob\",\"arguments\":{\"name\":\"speed\",\"persist\":false,\"value\":{\"a\":2,\"b\":1}}}","type":"text"}],"is_error":false},)"
              R"({"type":"tool_result","tool_use_id":null,"content":[{"type":"text","text":"Saving console commands are not available; use set_knob, which is temporary"}],"is_error":true}]})");
}

TEST(AssistantTurn, HowAModelStepEndsTheTurn) {
    // 1000 letters against a limit of 900, so the expected answer is 900 letters and an ellipsis.
    const std::string long_text(1000, 'a');
    struct Case {
        const char* name;
        testing::CloudResponse reply;
        AssistantOutcome outcome;
    };
    // The status is judged before the body: 409 fails although its body holds a good answer, and
    // 201 counts as no response although its body is valid JSON. Text made up of white space is no
    // answer, and Unicode's wider spaces are trimmed like plain ones.
    const std::vector<Case> cases{
        {"a plain answer", json_reply(R"({"content":[{"type":"text","text":" hi "}]})"), "hi"},
        {"a long answer is clipped", json_reply(R"({"content":[{"type":"text","text":")" + long_text + R"("}]})"),
         std::string(900, 'a') + "…"},
        {"409 whatever the body", json_reply(R"({"content":[{"type":"text","text":"hi"}]})", 409),
         std::unexpected(std::string("This request is no longer open"))},
        {"404", json_reply("", 404), std::unexpected(std::string("This request is no longer open"))},
        {"410", json_reply("", 410), std::unexpected(std::string("This request is no longer open"))},
        {"429", json_reply("", 429), std::unexpected(std::string("The assistant needed too many steps and stopped"))},
        {"500", json_reply("{}", 500), std::unexpected(std::string("The assistant did not respond"))},
        {"201", json_reply(R"({"content":[]})", 201), std::unexpected(std::string("The assistant did not respond"))},
        {"not JSON", json_reply("<html>"), std::unexpected(std::string("The assistant answered garbage"))},
        {"no content", json_reply(R"({"text":"hi"})"), std::unexpected(std::string("The assistant gave no answer"))},
        {"content not an array", json_reply(R"({"content":"hi"})"), std::unexpected(std::string("The assistant gave no answer"))},
        {"only white space", json_reply(R"({"content":[{"type":"text","text":" \n "},{"type":"other"}]})"),
         std::unexpected(std::string("The assistant gave no answer"))},
        {"only an ideographic space", json_reply(R"({"content":[{"type":"text","text":"\u3000"}]})"),
         std::unexpected(std::string("The assistant gave no answer"))},
        {"Unicode's white space around an answer",
         json_reply("{\"content\":[{\"type\":\"text\",\"text\":\"\u00a0\u2003hi there\u2028\"}]}"), "hi there"},
    };
    LiveControlFake game(standard_game);
    for (const auto& c : cases) {
        // A fresh turn for each case keeps the count of steps below at 1, while the game is
        // shared.
        Turn turn;
        turn.cloud.script("POST", "/v1/lobbies/assistant", {c.reply});
        EXPECT_EQ(turn.run(game.token_file(turn.dir.path)), c.outcome) << c.name;
        // One request per case shows that a failed step is not tried again.
        EXPECT_EQ(turn.steps().size(), 1u) << c.name;
    }
}

TEST(AssistantTurn, FailuresBeforeAnyModelStep) {
    // One turn serves all four runs, so the final check for no steps covers each of them.
    Turn turn;
    // No token file at all.
    EXPECT_EQ(turn.run(turn.dir.path / "missing.json"), std::unexpected(std::string("The game's live control is not running")));

    // Initialize succeeds without instructions, so the failure comes from tools/list, whose error
    // message becomes the outcome as it stands.
    LiveControlFake refusing([](const std::string& method, const json::Value& request) -> std::string {
        if (method == "initialize") return rpc_result(request, "{}");
        return R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"tools are asleep"}})";
    });
    EXPECT_EQ(turn.run(refusing.token_file(turn.dir.path)), std::unexpected(std::string("tools are asleep")));

    // The reply is not JSON, so the turn already fails at initialize.
    LiveControlFake garbled([](const std::string&, const json::Value&) -> std::string { return "nope"; });
    EXPECT_EQ(turn.run(garbled.token_file(turn.dir.path)),
              std::unexpected(std::string("The game's live control answered garbage")));

    // Not registered: the model is never asked.
    LiveControlFake game(standard_game);
    // The game answers properly this time, which leaves the missing room token as the cause.
    turn.session.set_token(std::nullopt);
    EXPECT_EQ(turn.run(game.token_file(turn.dir.path)), std::unexpected(std::string("Not connected to Velvary")));
    EXPECT_TRUE(turn.steps().empty());
}

TEST(AssistantTurn, TenStepsOfToolsEndTheTurn) {
    // At the step limit the turn fails in both cases. Text from the model becomes the error,
    // trimmed; without text a fixed sentence is used.
    for (const bool with_text : {true, false}) {
        Turn turn;
        LiveControlFake game(standard_game);
        const std::string text = with_text ? R"({"type":"text","text":" still going "},)" : "";
        // One scripted reply serves all ten steps, so the model asks for another screenshot each
        // time.
        turn.cloud.script("POST", "/v1/lobbies/assistant",
                          {json_reply(R"({"content":[)" + text + R"({"type":"tool_use","id":"t","name":"shot","input":{}}]})")});
        const AssistantOutcome expected = std::unexpected(
            std::string(with_text ? "still going" : "The assistant needed too many steps and stopped"));
        EXPECT_EQ(turn.run(game.token_file(turn.dir.path)), expected);
        const auto steps = turn.steps();
        ASSERT_EQ(steps.size(), 10u);
        // The tenth step's call is made; only the newest screenshot is whole.
        EXPECT_EQ(game.seen().size(), 12u);
        const std::string last = json::to_string(steps[9]);
        // The tenth request holds the nine steps before it, two messages each, which makes 18.
        EXPECT_EQ(steps[9].find("messages")->as_array().size(), 18u);
        // Nine screenshots are in that history; eight have become text, so one image is left. The
        // search starts again one place after each hit.
        std::size_t images = 0;
        for (auto at = last.find(R"("type":"image")"); at != std::string::npos; at = last.find(R"("type":"image")", at + 1)) ++images;
        EXPECT_EQ(images, 1u);
    }
}

TEST(AssistantTurn, OffersTheFirstSixtyFourToolsThatConvert) {
    Turn turn;
    LiveControlFake game([](const std::string& method, const json::Value& request) -> std::string {
        // One letter over the limit of 6000, so the guide ends in an ellipsis after 6000 letters.
        if (method == "initialize") return rpc_result(request, R"({"instructions":")" + std::string(6001, 'g') + R"("})");
        // The list opens with a refused tool and one whose name is a number; neither can be
        // offered.
        std::string tools = R"({"name":"write_file"},{"name":7})";
        // Seventy good tools follow, t0 to t69, for 72 in the list.
        for (int i = 0; i < 70; ++i) tools += R"(,{"name":"t)" + std::to_string(i) + R"("})";
        return rpc_result(request, R"({"tools":[)" + tools + "]}");
    });
    turn.cloud.script("POST", "/v1/lobbies/assistant", {json_reply(R"({"content":[{"type":"text","text":"ok"}]})")});
    EXPECT_EQ(turn.run(game.token_file(turn.dir.path)), AssistantOutcome("ok"));
    const auto steps = turn.steps();
    ASSERT_EQ(steps.size(), 1u);
    const auto& tools = steps[0].find("tools")->as_array();
    ASSERT_EQ(tools.size(), 64u);
    EXPECT_EQ(tools.front().find("name")->as_string(), "t0");
    // The limit counts tools after the unfit ones are left out: 64 good ones run from t0 to t63.
    // Counting the first 64 entries of the list would have ended at t61.
    EXPECT_EQ(tools.back().find("name")->as_string(), "t63");
    EXPECT_EQ(steps[0].find("guide")->as_string(), std::string(6000, 'g') + "…");
}

}  // namespace
}  // namespace velvary::local_web
