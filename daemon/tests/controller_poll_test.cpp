/*
 * Checks how gamepad states become frames, device-change lists and rumble, and how back presses
 * are counted, using pads described by a JSON script instead of hardware. A test writes a script,
 * opens pads on it and then calls the poller or the watcher. Rewriting the script between two
 * polls stands for plugging in, unplugging or pressing, so the order of writes and polls decides
 * what each expectation means. Rumble has no visible result, so it is read back from the notes the
 * scripted pads emit.
 */
#include "velvary/daemon/devices/controller_poll.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include <unistd.h>

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using platform::bit_a;
using platform::bit_back;
using platform::EncodedPad;

struct Script {
    fs::path dir;
    fs::path path;
    Script() {
        std::string templ = (fs::temp_directory_path() / "velvary-poll-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable named buffer and not a
        // temporary or a literal.
        dir = ::mkdtemp(templ.data());
        path = dir / "pads.json";
    }
    ~Script() { fs::remove_all(dir); }
    void write(std::string_view text) const {
        // A rename within one directory swaps the file in a single step, so a reader sees the old
        // script or the new one, not half of one. The unnamed stream closes at its semicolon,
        // which puts the text in the file before the rename.
        fs::path temp = path;
        temp += ".tmp";
        std::ofstream(temp) << text;
        fs::rename(temp, path);
    }
};

struct Notes {
    std::vector<std::string> lines;
    // The sink keeps a pointer to this object, so the object must stay in place for as long as the
    // pads may emit notes.
    platform::NoteSink sink() {
        return [this](std::string_view message, std::span<const platform::NoteField> fields) {
            std::string line(message);
            for (const auto& f : fields) {
                line += fmt::format(" {}={}", f.key, f.value);
            }
            lines.push_back(line);
        };
    }
};

std::vector<std::uint32_t> buttons(const std::vector<EncodedPad>& frame) {
    std::vector<std::uint32_t> out;
    for (const auto& p : frame) {
        out.push_back(p.buttons);
    }
    return out;
}

TEST(ControllerPoller, FramesDeviceChangesAndTheGamesCopy) {
    Script script;
    script.write(R"({"pads": []})");
    auto pads = platform::open_scripted_gamepads(script.path);
    ASSERT_TRUE(pads) << pads.error();
    ControllerPoller poller(**pads, nullptr);

    // Nothing connected at the start logs nothing.
    auto pass = poller.poll();
    EXPECT_TRUE(pass.frame.empty());
    EXPECT_EQ(pass.devices_changed, std::nullopt);

    script.write(R"({"pads": [{"id": 0, "left_y": 1.0, "buttons": ["a", "back"]}, {"id": 1}]})");
    pass = poller.poll();
    EXPECT_EQ(pass.devices_changed, (std::vector<std::string>{"ordinal:0", "ordinal:1"}));
    ASSERT_EQ(pass.frame.size(), 2u);
    // The script's 1.0 arrives as -32767: the vertical axis is turned over and scaled to the
    // integer range.
    EXPECT_EQ(pass.frame[0].axes[1], -32767);
    EXPECT_EQ(buttons(pass.frame), (std::vector<std::uint32_t>{bit_a | bit_back, 0}));
    // While pad 0 holds back, the games' copy shows none of its buttons, not even a; the frame
    // itself still has both. Further down, a alone does get through.
    EXPECT_EQ(buttons(pass.for_games), (std::vector<std::uint32_t>{0, 0}));

    pass = poller.poll();
    EXPECT_EQ(pass.devices_changed, std::nullopt);

    script.write(R"({"pads": [{"id": 0}]})");
    // The list names the pads that remain, not the one that left.
    EXPECT_EQ(poller.poll().devices_changed, (std::vector<std::string>{"ordinal:0"}));
    script.write(R"({"pads": [{"id": 0, "buttons": ["a"]}]})");
    pass = poller.poll();
    EXPECT_EQ(buttons(pass.for_games), std::vector<std::uint32_t>{bit_a});

    // Unplugging everything is a change to an empty list.
    script.write(R"({"pads": []})");
    EXPECT_EQ(poller.poll().devices_changed, std::vector<std::string>{});
}

TEST(ControllerPoller, PlaysQueuedRumble) {
    Script script;
    script.write(R"({"pads": [{"id": 0}, {"id": 1, "rumble": false}]})");
    Notes notes;
    auto pads = platform::open_scripted_gamepads(script.path, notes.sink());
    ASSERT_TRUE(pads) << pads.error();
    auto queue = std::make_shared<RumbleQueue>();
    ControllerPoller poller(**pads, queue);

    // The 12000 ms asked for here show up as 5000 in the note compared below.
    queue->send(platform::rumble_request("ordinal:0", 100, 200, 12000));
    queue->send(platform::rumble_request("ordinal:1", 100, 200, 10));
    // No pad has this id; the request disappears without adding an error.
    queue->send(platform::rumble_request("ordinal:7", 100, 200, 10));
    auto pass = poller.poll();
    EXPECT_EQ(pass.rumble_errors, std::vector<std::string>{"this test gamepad has no rumble"});
    // Zero strength on both motors is logged as a stop and not as another rumble.
    queue->send(platform::rumble_request("ordinal:0", 0, 0, 10));
    pass = poller.poll();
    EXPECT_TRUE(pass.rumble_errors.empty());
    EXPECT_EQ(notes.lines, (std::vector<std::string>{
                               "test gamepad rumble controller=ordinal:0 weak=100 strong=200 ms=5000",
                               "test gamepad rumble stopped controller=ordinal:0",
                           }));
}

TEST(LauncherWatch, OneCallPerBackPress) {
    Script script;
    // Back held over two frames, released, pressed again on another pad;
    // other buttons do not count.
    script.write(R"({"frames": [
        {"pads": [{"id": 0}, {"id": 1}]},
        {"after_ms": 20, "pads": [{"id": 0, "buttons": ["back"]}, {"id": 1, "buttons": ["a", "start"]}]},
        {"after_ms": 20, "pads": [{"id": 0, "buttons": ["back", "b"]}, {"id": 1}]},
        {"after_ms": 20, "pads": [{"id": 0}, {"id": 1}]},
        {"after_ms": 20, "pads": [{"id": 0}, {"id": 1, "buttons": ["back"]}]}
    ]})");
    auto pads = platform::open_scripted_gamepads(script.path);
    ASSERT_TRUE(pads) << pads.error();
    int presses = 0;
    auto started = std::chrono::steady_clock::now();
    // The callback's result decides whether watching goes on: the first press gives 1 < 2 and
    // continues, the second gives 2 < 2 and ends the call.
    watch_back_presses(**pads, [&] { return ++presses < 2; });
    EXPECT_EQ(presses, 2);
    // The second press sits in the last frame, four steps of 20 ms after the first frame, so
    // returning earlier would mean the script's delays were skipped.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(80));
    // No third press is pending.
    while (auto e = (*pads)->next_event(std::chrono::milliseconds(0))) {
        EXPECT_FALSE(e->kind == platform::PadEventKind::pressed && e->button == platform::PadButton::back);
    }
}

}  // namespace
}  // namespace velvary::daemon
