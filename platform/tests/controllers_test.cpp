#include "velvary/platform/controllers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include <unistd.h>

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "velvary-pads-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Written under a temporary name and renamed, as the daemon's tests will.
void write_file(const fs::path& path, std::string_view text) {
    fs::path temp = path;
    temp += ".tmp";
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, path);
}

TEST(PadEncoding, SticksAndTriggersToAxes) {
    struct Case {
        double value;
        std::int16_t stick;
        std::int16_t trigger;
    };
    const Case cases[] = {
        {0.0, 0, 0},
        {1.0, 32767, 32767},
        {1.0000001, 32767, 32767},
        {5.0, 32767, 32767},
        {-1.0, -32767, 0},
        {-3.0, -32767, 0},
        {0.5, 16383, 16383},
        {-0.5, -16383, 0},
        {0.00001, 0, 0},
        {-0.00001, 0, 0},
        {0.99999, 32766, 32766},
        {std::numeric_limits<double>::infinity(), 32767, 32767},
        {-std::numeric_limits<double>::infinity(), -32767, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_stick(c.value), c.stick) << c.value;
        EXPECT_EQ(encode_trigger(c.value), c.trigger) << c.value;
    }
    EXPECT_EQ(encode_trigger(std::nullopt), 0);
}

TEST(PadEncoding, YAxesNegatedAndOnlyFourteenButtons) {
    PadReading up{.id = 3, .left_x = 1.0, .left_y = 1.0, .right_x = -1.0, .right_y = -0.5,
                  .left_trigger = 1.0, .right_trigger = std::nullopt, .buttons = 0xFFFFFFFFu};
    EncodedPad pad = encode_pad(up);
    EXPECT_EQ(pad.controller, "ordinal:3");
    EXPECT_EQ(pad.axes, (std::array<std::int16_t, 6>{32767, -32767, -32767, 16383, 32767, 0}));
    EXPECT_EQ(pad.buttons, 0x3FFFu);

    PadReading down{.id = 0, .left_y = -1.0, .right_y = 1.0, .buttons = button_bit(PadButton::start)};
    pad = encode_pad(down);
    EXPECT_EQ(pad.axes[1], 32767);
    EXPECT_EQ(pad.axes[3], -32767);
    EXPECT_EQ(pad.buttons, 0x0080u);
}

TEST(PadEncoding, ButtonBitsAndNames) {
    const std::pair<std::string_view, std::uint32_t> table[] = {
        {"a", 0x0001},          {"b", 0x0002},           {"x", 0x0004},          {"y", 0x0008},
        {"left_shoulder", 0x0010}, {"right_shoulder", 0x0020}, {"back", 0x0040},   {"start", 0x0080},
        {"left_stick", 0x0100}, {"right_stick", 0x0200}, {"dpad_up", 0x0400},    {"dpad_down", 0x0800},
        {"dpad_left", 0x1000},  {"dpad_right", 0x2000},
    };
    for (auto [name, mask] : table) {
        auto button = pad_button_from_name(name);
        ASSERT_TRUE(button) << name;
        EXPECT_EQ(button_bit(*button), mask) << name;
        EXPECT_EQ(pad_button_name(*button), name);
    }
    EXPECT_FALSE(pad_button_from_name("guide"));
    EXPECT_FALSE(pad_button_from_name("A"));
    EXPECT_EQ(seating_bits, bit_a | button_bit(PadButton::b) | button_bit(PadButton::x) |
                                button_bit(PadButton::y) | bit_start);
}

TEST(PadEncoding, ControllerTokens) {
    EXPECT_EQ(controller_token(0), "ordinal:0");
    EXPECT_EQ(controller_token(4294967295u), "ordinal:4294967295");
    const std::pair<std::string_view, std::optional<std::uint32_t>> table[] = {
        {"ordinal:0", 0u},       {"ordinal:17", 17u}, {"ordinal:4294967295", 4294967295u},
        {"ordinal:4294967296", std::nullopt}, {"ordinal:", std::nullopt}, {"ordinal:-1", std::nullopt},
        {"ordinal:+1", std::nullopt}, {"ordinal:1x", std::nullopt}, {"ordinal: 1", std::nullopt},
        {"xinput:1", std::nullopt}, {"1", std::nullopt},
    };
    for (auto [token, id] : table) {
        EXPECT_EQ(parse_controller_token(token), id) << token;
    }
}

EncodedPad pad(std::string token, std::uint32_t buttons) { return EncodedPad{std::move(token), {}, buttons}; }

std::vector<std::uint32_t> buttons_of(const std::vector<EncodedPad>& frame) {
    std::vector<std::uint32_t> out;
    for (const auto& p : frame) {
        out.push_back(p.buttons);
    }
    return out;
}

TEST(GameFrameFilter, HidesBackAndAHeldAtFirstSight) {
    constexpr std::uint32_t b = 0x0002;
    struct Step {
        std::vector<EncodedPad> in;
        std::vector<std::uint32_t> out;
    };
    const Step steps[] = {
        // Pad 0 appears holding A and Back; pad 1 appears with B.
        {{pad("ordinal:0", bit_a | bit_back), pad("ordinal:1", b)}, {0, b}},
        // Still held: still hidden; Back never shows.
        {{pad("ordinal:0", bit_a | b), pad("ordinal:1", b | bit_back)}, {b, b}},
        // Released once...
        {{pad("ordinal:0", 0), pad("ordinal:1", bit_a)}, {0, bit_a}},
        // ...then a new press reaches games.
        {{pad("ordinal:0", bit_a), pad("ordinal:1", bit_a)}, {bit_a, bit_a}},
        // Pad 0 unplugged.
        {{pad("ordinal:1", bit_a)}, {bit_a}},
        // Plugged in again with A held: a first sight again.
        {{pad("ordinal:1", bit_a), pad("ordinal:0", bit_a | bit_start)}, {bit_a, bit_start}},
        {{}, {}},
        // Everything gone; pad 1 returns with A held.
        {{pad("ordinal:1", bit_a)}, {0}},
    };
    GameFrameFilter filter;
    int index = 0;
    for (const Step& step : steps) {
        std::vector<EncodedPad> frame = step.in;
        filter.apply(frame);
        EXPECT_EQ(buttons_of(frame), step.out) << "step " << index;
        ++index;
    }
}

TEST(GameFrameFilter, ChangedTokenLists) {
    std::vector<std::string> before{"ordinal:0", "ordinal:1"};
    EXPECT_FALSE(controllers_changed(before, std::vector{pad("ordinal:0", 1), pad("ordinal:1", 0)}));
    EXPECT_TRUE(controllers_changed(before, std::vector{pad("ordinal:1", 0), pad("ordinal:0", 0)}));
    EXPECT_TRUE(controllers_changed(before, std::vector{pad("ordinal:0", 0)}));
    EXPECT_TRUE(controllers_changed(before, std::vector<EncodedPad>{}));
    EXPECT_FALSE(controllers_changed({}, std::vector<EncodedPad>{}));
}

// ---------------------------------------------------------------- rumble

TEST(Rumble, TicksRoundUpAndRequestsAreCapped) {
    const std::pair<std::uint32_t, std::uint32_t> ticks[] = {
        {0, 0}, {1, 1}, {49, 1}, {50, 1}, {51, 2}, {100, 2}, {101, 3}, {4999, 100}, {5000, 100},
    };
    for (auto [ms, expected] : ticks) {
        EXPECT_EQ(rumble_ticks(ms), expected) << ms;
    }
    EXPECT_EQ(rumble_request("ordinal:1", 1, 2, 12000), (RumbleRequest{"ordinal:1", 5000, 1, 2}));
    EXPECT_EQ(rumble_request("ordinal:1", 1, 2, 5000).ms, 5000u);
    EXPECT_EQ(rumble_request("ordinal:1", 1, 2, 4999).ms, 4999u);
}

// A layer that records what the player asks of it.
class RecordingPads final : public Gamepads {
public:
    std::vector<std::uint32_t> ids;
    std::vector<std::string> calls;
    std::optional<std::string> fail;

    std::optional<PadEvent> next_event(std::chrono::milliseconds) override { return std::nullopt; }
    std::vector<PadReading> connected() override {
        std::vector<PadReading> out;
        for (auto id : ids) {
            out.push_back(PadReading{.id = id});
        }
        return out;
    }
    std::expected<void, std::string> rumble(std::uint32_t id, std::uint16_t weak, std::uint16_t strong,
                                            std::uint32_t ms) override {
        calls.push_back(fmt::format("rumble {} {} {} {}", id, weak, strong, ms));
        if (fail) {
            return std::unexpected(*fail);
        }
        return {};
    }
    void stop_rumble(std::uint32_t id) override { calls.push_back(fmt::format("stop {}", id)); }
};

TEST(Rumble, PlayerStartsReplacesAndSilences) {
    struct Step {
        RumbleRequest request;
        std::vector<std::string> calls;
    };
    const Step steps[] = {
        {rumble_request("ordinal:1", 100, 200, 12000), {"rumble 1 100 200 5000"}},
        // A second request replaces the first at once.
        {rumble_request("ordinal:1", 5, 0, 1), {"stop 1", "rumble 1 5 0 50"}},
        {rumble_request("ordinal:1", 0, 7, 51), {"stop 1", "rumble 1 0 7 100"}},
        // Both motors at zero only silences.
        {rumble_request("ordinal:1", 0, 0, 300), {"stop 1"}},
        // Nothing plays any more, so nothing to stop; zero length silences nothing.
        {rumble_request("ordinal:1", 9, 9, 0), {}},
        // Unknown pads are ignored quietly.
        {rumble_request("ordinal:7", 9, 9, 100), {}},
        {rumble_request("keyboard", 9, 9, 100), {}},
        {rumble_request("ordinal:4", 1, 1, 250), {"rumble 4 1 1 250"}},
        {rumble_request("ordinal:4", 1, 1, 251), {"stop 4", "rumble 4 1 1 300"}},
    };
    RecordingPads pads;
    pads.ids = {1, 4};
    RumblePlayer player;
    int index = 0;
    for (const Step& step : steps) {
        pads.calls.clear();
        EXPECT_EQ(player.play(pads, step.request), std::nullopt) << "step " << index;
        EXPECT_EQ(pads.calls, step.calls) << "step " << index;
        ++index;
    }
}

TEST(Rumble, FailedEffectIsReportedAndNotKept) {
    RecordingPads pads;
    pads.ids = {2};
    pads.fail = "That operation is not supported";
    RumblePlayer player;
    EXPECT_EQ(player.play(pads, rumble_request("ordinal:2", 1, 1, 10)), "That operation is not supported");
    pads.fail.reset();
    pads.calls.clear();
    EXPECT_EQ(player.play(pads, rumble_request("ordinal:2", 1, 1, 10)), std::nullopt);
    EXPECT_EQ(pads.calls, std::vector<std::string>{"rumble 2 1 1 50"});
}

// ---------------------------------------------------------------- scripted layer

struct Clock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    TestClock fn() {
        return [this] { return now; };
    }
};

struct Notes {
    std::vector<std::string> lines;
    NoteSink sink() {
        return [this](std::string_view message, std::span<const NoteField> fields) {
            std::string line(message);
            for (const auto& f : fields) {
                line += fmt::format(" {}={}", f.key, f.value);
            }
            lines.push_back(line);
        };
    }
};

std::vector<PadEvent> drain(Gamepads& pads) {
    std::vector<PadEvent> out;
    while (auto e = pads.next_event(0ms)) {
        out.push_back(*e);
    }
    return out;
}

TEST(ScriptedGamepads, FramesFollowTheirDelaysAndGiveEvents) {
    TempDir dir;
    fs::path script = dir.path / "pads.json";
    write_file(script, R"({"frames": [
        {"pads": [{"id": 0, "left_y": 1.0, "left_trigger": 0.5, "right_trigger": null}]},
        {"after_ms": 100, "pads": [{"id": 0, "buttons": ["a", "back"]}, {"id": 5}]},
        {"after_ms": 50, "pads": [{"id": 5, "buttons": ["start"]}]}
    ]})");
    Clock clock;
    auto pads = open_scripted_gamepads(script, {}, clock.fn());
    ASSERT_TRUE(pads) << pads.error();
    Gamepads& g = **pads;

    EXPECT_EQ(drain(g), (std::vector<PadEvent>{{PadEventKind::added, 0, PadButton::a}}));
    auto now = g.connected();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0], (PadReading{.id = 0, .left_y = 1.0, .left_trigger = 0.5, .right_trigger = std::nullopt}));

    clock.now += 99ms;
    EXPECT_TRUE(drain(g).empty());
    clock.now += 1ms;
    EXPECT_EQ(drain(g), (std::vector<PadEvent>{{PadEventKind::pressed, 0, PadButton::a},
                                              {PadEventKind::pressed, 0, PadButton::back},
                                              {PadEventKind::added, 5, PadButton::a}}));
    now = g.connected();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].buttons, bit_a | bit_back);
    EXPECT_EQ(now[0].left_trigger, 0.0);
    EXPECT_EQ(now[1].id, 5u);

    // Both remaining frames were due at once: every change is still reported.
    clock.now += 1s;
    EXPECT_EQ(drain(g), (std::vector<PadEvent>{{PadEventKind::removed, 0, PadButton::a},
                                              {PadEventKind::pressed, 5, PadButton::start}}));
    // The last frame stays.
    clock.now += 1h;
    EXPECT_TRUE(drain(g).empty());
    EXPECT_EQ(g.connected().size(), 1u);
}

TEST(ScriptedGamepads, RereadsAChangedScript) {
    TempDir dir;
    fs::path script = dir.path / "pads.json";
    write_file(script, R"({"pads": []})");
    Clock clock;
    auto pads = open_scripted_gamepads(script, {}, clock.fn());
    ASSERT_TRUE(pads) << pads.error();
    EXPECT_TRUE((*pads)->connected().empty());

    write_file(script, R"({"pads": [{"id": 2, "buttons": ["a"]}]})");
    EXPECT_EQ(drain(**pads), (std::vector<PadEvent>{{PadEventKind::added, 2, PadButton::a},
                                                   {PadEventKind::pressed, 2, PadButton::a}}));
    write_file(script, R"({"pads": [{"id": 2}]})");
    EXPECT_EQ(drain(**pads), (std::vector<PadEvent>{{PadEventKind::released, 2, PadButton::a}}));

    // A broken script leaves the last good one in force.
    write_file(script, R"({"pads": [{"id": 2, "buttons": ["turbo"]}]})");
    EXPECT_TRUE(drain(**pads).empty());
    ASSERT_EQ((*pads)->connected().size(), 1u);
    EXPECT_EQ((*pads)->connected()[0].buttons, 0u);
}

TEST(ScriptedGamepads, RereadsOnlyWhenTheSizeOrTimeChanged) {
    TempDir dir;
    fs::path script = dir.path / "pads.json";
    // Written long ago: its size and time tell every change from now on.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    write_file(script, R"({"pads": [{"id": 2, "buttons": ["a"]}]})");
    fs::last_write_time(script, long_ago);
    Clock clock;
    auto pads = open_scripted_gamepads(script, {}, clock.fn());
    ASSERT_TRUE(pads) << pads.error();
    EXPECT_EQ(drain(**pads), (std::vector<PadEvent>{{PadEventKind::added, 2, PadButton::a},
                                                   {PadEventKind::pressed, 2, PadButton::a}}));

    // The same size and time: the script is not read again.
    write_file(script, R"({"pads": [{"id": 2, "buttons": ["b"]}]})");
    fs::last_write_time(script, long_ago);
    EXPECT_TRUE(drain(**pads).empty());
    ASSERT_EQ((*pads)->connected().size(), 1u);
    EXPECT_EQ((*pads)->connected()[0].buttons, bit_a);

    // A new time is a change.
    fs::last_write_time(script, long_ago + std::chrono::seconds(1));
    EXPECT_EQ(drain(**pads), (std::vector<PadEvent>{{PadEventKind::released, 2, PadButton::a},
                                                   {PadEventKind::pressed, 2, PadButton::b}}));

    // Rewritten just now, twice in a row with the same size: the file's
    // time may not have moved, and the second text is still picked up.
    write_file(script, R"({"pads": [{"id": 2, "buttons": ["x"]}]})");
    EXPECT_EQ(drain(**pads), (std::vector<PadEvent>{{PadEventKind::released, 2, PadButton::b},
                                                   {PadEventKind::pressed, 2, PadButton::x}}));
    write_file(script, R"({"pads": [{"id": 2, "buttons": ["y"]}]})");
    EXPECT_EQ(drain(**pads), (std::vector<PadEvent>{{PadEventKind::released, 2, PadButton::x},
                                                   {PadEventKind::pressed, 2, PadButton::y}}));
}

TEST(ScriptedGamepads, RumbleGoesToNotes) {
    TempDir dir;
    fs::path script = dir.path / "pads.json";
    write_file(script, R"({"pads": [{"id": 0}, {"id": 1, "rumble": false}]})");
    Notes notes;
    auto pads = open_scripted_gamepads(script, notes.sink());
    ASSERT_TRUE(pads) << pads.error();
    RumblePlayer player;
    EXPECT_EQ(player.play(**pads, rumble_request("ordinal:0", 10, 20, 120)), std::nullopt);
    EXPECT_EQ(player.play(**pads, rumble_request("ordinal:0", 0, 0, 120)), std::nullopt);
    EXPECT_EQ(player.play(**pads, rumble_request("ordinal:1", 10, 20, 120)), "this test gamepad has no rumble");
    EXPECT_EQ((*pads)->rumble(9, 1, 1, 50).error(), "no such game controller");
    EXPECT_EQ(notes.lines, (std::vector<std::string>{
                               "test gamepad rumble controller=ordinal:0 weak=10 strong=20 ms=150",
                               "test gamepad rumble stopped controller=ordinal:0",
                           }));
}

TEST(ScriptedGamepads, OpenFailures) {
    TempDir dir;
    fs::path script = dir.path / "pads.json";
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"open_error": "the pads went fishing"})", "the pads went fishing"},
        {R"({"pads": [{"id": -1}]})", "a pad needs an `id` from 0 to 4294967295"},
        {R"({"pads": [{"id": 0, "buttons": ["guide"]}]})", "unknown button string \"guide\""},
        {R"({"pads": [{"id": 0, "left_x": "far"}]})", "`left_x` must be a number"},
        {R"({"frames": [{"after_ms": 1.5, "pads": []}]})", "`after_ms` must be a whole number"},
        {R"({"frames": [{}]})", "a frame needs a `pads` list"},
        {R"([])", "the script must be an object"},
        {R"({"pads": [})", "expected value at line 1 column 11"},
    };
    for (const auto& [text, error] : cases) {
        write_file(script, text);
        auto pads = open_scripted_gamepads(script);
        ASSERT_FALSE(pads) << text;
        std::string expected = text.find("open_error") != std::string_view::npos
                                   ? error
                                   : fmt::format("gamepad script {}: {}", script.string(), error);
        EXPECT_EQ(pads.error(), expected);
    }
    auto missing = open_scripted_gamepads(dir.path / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fmt::format("cannot read the gamepad script {}", (dir.path / "none.json").string()));
}

TEST(ScriptedGamepads, WaitingForAnEventEndsWhenOneComes) {
    TempDir dir;
    fs::path script = dir.path / "pads.json";
    write_file(script, R"({"frames": [{"pads": [{"id": 0}]}, {"after_ms": 30, "pads": [{"id": 0, "buttons": ["back"]}]}]})");
    auto pads = open_scripted_gamepads(script);
    ASSERT_TRUE(pads) << pads.error();
    EXPECT_EQ((*pads)->next_event(0ms), (PadEvent{PadEventKind::added, 0, PadButton::a}));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ((*pads)->next_event(10s), (PadEvent{PadEventKind::pressed, 0, PadButton::back}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ((*pads)->next_event(20ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
}

// A script that has settled is waited on until its file changes: a change
// made while a wait runs ends it, whether the file is written in place or
// replaced by another one moved over it.
TEST(ScriptedGamepads, SettledScriptChangedDuringAWaitEndsTheWait) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "written in place");
        TempDir dir;
        fs::path script = dir.path / "pads.json";
        write_file(script, R"({"pads": [{"id": 0}]})");
        // Old enough to have settled.
        fs::last_write_time(script, fs::file_time_type::clock::now() - 10s);
        auto pads = open_scripted_gamepads(script);
        ASSERT_TRUE(pads) << pads.error();
        EXPECT_EQ((*pads)->next_event(0ms), (PadEvent{PadEventKind::added, 0, PadButton::a}));
        // Sets the watch up; nothing changed.
        EXPECT_EQ((*pads)->next_event(50ms), std::nullopt);
        // Another file in the same folder changing does not count.
        write_file(dir.path / "other.json", "{}");
        std::jthread writer([&] {
            std::this_thread::sleep_for(100ms);
            const std::string text = R"({"pads": [{"id": 0, "buttons": ["back"]}]})";
            if (replaced) {
                write_file(dir.path / "next.json", text);
                fs::rename(dir.path / "next.json", script);
            } else {
                write_file(script, text);
            }
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ((*pads)->next_event(10s), (PadEvent{PadEventKind::pressed, 0, PadButton::back}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

// ---------------------------------------------------------------- SDL

TEST(SdlGamepads, OpensWithoutDevicesAndNeverBlocks) {
    auto first = open_sdl_gamepads();
    ASSERT_TRUE(first) << first.error();
    auto second = open_sdl_gamepads();
    ASSERT_TRUE(second) << second.error();

    auto started = std::chrono::steady_clock::now();
    (*first)->drain_events();
    (void)(*second)->next_event(30ms);
    auto pads = (*first)->connected();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // No pad has this id: ids are small and count up from 0.
    EXPECT_EQ((*first)->rumble(0x7FFFFFF0u, 1, 1, 50).error(), "no such game controller");
    for (const PadReading& pad : pads) {
        EXPECT_EQ(pad.buttons & ~all_button_bits, 0u);
    }

    // Closing one leaves the other working; the last close shuts SDL down
    // and a later open starts it again.
    first->reset();
    EXPECT_EQ((*second)->connected().size(), pads.size());
    second->reset();
    auto again = open_sdl_gamepads();
    ASSERT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace velvary::platform
