/*
 * Checks two things about a session's figures: which performance samples count as plausible, and
 * that build_session_info carries a live session's values over to the protocol type. Both use
 * good_sample as a known plausible sample. The first test changes it one rule at a time, and the
 * second sends it through the diagnostics unchanged.
 */
#include "support.hpp"

#include "velvary/core/session_info.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velvary::core {
namespace {

using namespace test;

// Describes 600 frames in ten seconds. The values lie well inside the bounds, so a row that fails
// in the table below does so because of its own change.
PerformanceSample good_sample() {
    PerformanceSample s;
    s.frames = 600;
    s.elapsed_us = 10'000'000;
    s.slow_frames = 3;
    s.max_frame_us = 40'000;
    s.cpu = "cpu";
    s.gpu = "gpu";
    s.os = "os";
    s.memory_mib = 512;
    s.width = 1920;
    s.height = 1080;
    return s;
}

// The upper bounds are inclusive, so rows come in pairs: the last accepted value and the one after
// it. Most fields are judged on their own. A longest frame of 60 seconds passes although the
// sample covers only ten, while slow_frames is compared with frames.
TEST(PerformanceSample, Bounds) {
    struct Case {
        const char* name;
        std::function<void(PerformanceSample&)> change;
        bool plausible;
    };
    // The euro sign takes three bytes in UTF-8, so 85 of them make 255 bytes. Adding "x" gives 256
    // and "xy" gives 257, which shows that the limit counts bytes and not characters.
    const std::string euro85 = [] { std::string s; for (int i = 0; i < 85; ++i) s += "\u20ac"; return s; }();
    // The row with no frames also clears slow_frames, since 3 slow frames out of 0 would break a
    // second rule and hide the one being tested. Seven days are 7 * 86,400 * 1,000,000 =
    // 604,800,000,000 microseconds. The text rows refuse control characters, including U+0085,
    // which is the two bytes c2 85 in UTF-8.
    const Case cases[] = {
        {"good", [](auto&) {}, true},
        {"frames 0", [](auto& s) { s.frames = 0; s.slow_frames = 0; }, false},
        {"frames at the bound", [](auto& s) { s.frames = 1'000'000'000; }, true},
        {"frames past the bound", [](auto& s) { s.frames = 1'000'000'001; }, false},
        {"elapsed 0", [](auto& s) { s.elapsed_us = 0; }, false},
        {"elapsed seven days", [](auto& s) { s.elapsed_us = 604'800'000'000; }, true},
        {"elapsed past seven days", [](auto& s) { s.elapsed_us = 604'800'000'001; }, false},
        {"slow equals frames", [](auto& s) { s.slow_frames = s.frames; }, true},
        {"slow above frames", [](auto& s) { s.slow_frames = s.frames + 1; }, false},
        {"max frame one minute", [](auto& s) { s.max_frame_us = 60'000'000; }, true},
        {"max frame past a minute", [](auto& s) { s.max_frame_us = 60'000'001; }, false},
        {"zeros allowed", [](auto& s) { s.slow_frames = s.max_frame_us = s.memory_mib = 0; s.width = s.height = 0; s.cpu.clear(); }, true},
        {"gpu 256 bytes", [](auto& s) { s.gpu = std::string(256, 'g'); }, true},
        {"gpu 256 bytes, mostly three-byte characters", [&](auto& s) { s.gpu = euro85 + "x"; }, true},
        {"gpu 257 bytes, mostly three-byte characters", [&](auto& s) { s.gpu = euro85 + "xy"; }, false},
        {"gpu 257 bytes", [](auto& s) { s.gpu = std::string(257, 'g'); }, false},
        {"tab in os", [](auto& s) { s.os = "Linux\t6"; }, false},
        {"line break in cpu", [](auto& s) { s.cpu = "a\nb"; }, false},
        {"C1 control in gpu", [](auto& s) { s.gpu = "a\xc2\x85"; }, false},
        {"DEL in os", [](auto& s) { s.os = "a\x7f"; }, false},
        {"non-Latin text", [](auto& s) { s.os = "\u30ea\u30ca\u30c3\u30af\u30b9 \U0001F600"; }, true},
        {"memory at the bound", [](auto& s) { s.memory_mib = 16'777'216; }, true},
        {"memory past the bound", [](auto& s) { s.memory_mib = 16'777'217; }, false},
        {"32768 square", [](auto& s) { s.width = s.height = 32'768; }, true},
        {"width past", [](auto& s) { s.width = 32'769; }, false},
        {"height past", [](auto& s) { s.height = 32'769; }, false},
    };
    for (const Case& c : cases) {
        PerformanceSample sample = good_sample();
        c.change(sample);
        EXPECT_EQ(performance_sample_is_plausible(sample), c.plausible) << c.name;
    }
}

TEST(SessionInfo, CopiesEveryField) {
    // A session that has reported nothing yet: progress and label have to stay unset instead of
    // turning into zero or an empty text.
    LiveSession bare = session("quiz", 1, SessionPhase::preparing);
    protocol::SessionInfo info = build_session_info(bare);
    EXPECT_EQ(info.id, bare.id);
    EXPECT_EQ(info.game, "quiz");
    EXPECT_EQ(info.phase, SessionPhase::preparing);
    EXPECT_FALSE(info.progress);
    EXPECT_FALSE(info.progress_label);
    EXPECT_EQ(info.diagnostics, protocol::SessionDiagnostics{});

    LiveSession full = session("race", 2, SessionPhase::paused);
    full.progress = 40;
    full.progress_label = "loading";
    full.performance = good_sample();
    // The three counters differ from each other, so two fields swapped during the copy would make
    // the last comparison fail.
    full.active_ms = 1234;
    full.paused_ms = 56;
    full.rounds_reported = 7;
    info = build_session_info(full);
    EXPECT_EQ(info.phase, SessionPhase::paused);
    EXPECT_EQ(info.progress, 40);
    EXPECT_EQ(info.progress_label, "loading");
    EXPECT_EQ(info.diagnostics, (protocol::SessionDiagnostics{1234, 56, 7, good_sample()}));
}

}  // namespace
}  // namespace velvary::core
