/*
 * Checks the rules that turn pad states into presses, overlay toggles, seats and activity reports,
 * mostly through tables of inputs and expected results. The current time is passed in as an
 * argument, so limits are tested to the millisecond without waiting. The press and activity
 * trackers remember earlier calls, which makes the order of their steps part of the test; the
 * toggle and seating cases are independent of one another.
 */
#include "velvary/daemon/devices/controller_rules.hpp"

#include <gtest/gtest.h>

namespace velvary::daemon {
namespace {

using platform::bit_a;
using platform::bit_back;
using platform::bit_start;
using platform::EncodedPad;
using std::chrono::milliseconds;

// The rules receive plain masks, so these values must agree with the button layout the tested code
// uses.
constexpr std::uint32_t bit_b = 0x0002, bit_x = 0x0004, bit_y = 0x0008, bit_lb = 0x0010, dpad_up = 0x0400;

// Lies far enough above the clock's zero that an opening time 5000 ms earlier is still a positive
// time.
const InputInstant t0 = InputInstant{} + std::chrono::hours(3);

EncodedPad pad(std::string token, std::uint32_t buttons, std::array<std::int16_t, 6> axes = {}) {
    return EncodedPad{std::move(token), axes, buttons};
}

// A press is a bit set now that was clear for the same token in the previous frame, and results
// follow the order of the current frame. In the second step pad 0 goes from a to a and b, so b
// alone is reported. In the fourth the pads swap places, and a is still credited to pad 0, now
// second.
TEST(PressTracker, NewPressesAgainstThePreviousFrame) {
    struct Step {
        std::vector<EncodedPad> frame;
        std::vector<std::uint32_t> pressed;
    };
    const Step steps[] = {
        {{pad("ordinal:0", bit_a), pad("ordinal:1", 0)}, {bit_a, 0}},
        {{pad("ordinal:0", bit_a | bit_b), pad("ordinal:1", bit_back)}, {bit_b, bit_back}},
        {{pad("ordinal:0", bit_b), pad("ordinal:1", bit_back)}, {0, 0}},
        // Order changes do not matter; released and pressed again counts.
        {{pad("ordinal:1", 0), pad("ordinal:0", bit_a | bit_b)}, {0, bit_a}},
        {{pad("ordinal:1", bit_back)}, {bit_back}},
        // A controller that left and came back holding buttons presses them all.
        {{pad("ordinal:1", bit_back), pad("ordinal:0", bit_a | bit_b)}, {0, bit_a | bit_b}},
        {{}, {}},
        {{pad("ordinal:1", bit_back)}, {bit_back}},
    };
    PressTracker tracker;
    int index = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(tracker.step(s.frame), s.pressed) << "step " << index;
        ++index;
    }
}

// Back closes an open overlay only once it has been open for 600 ms: at 599 the press does
// nothing, at 600 it closes. An open overlay with no known opening time closes at once, and a
// closed one opens whatever the recorded time.
TEST(OverlayToggle, BackOpensClosesAndHonoursTheGuard) {
    struct Case {
        bool open;
        std::optional<int> opened_ms_ago;
        OverlayToggle expected;
    };
    const Case cases[] = {
        {false, std::nullopt, OverlayToggle::open},
        {false, 10, OverlayToggle::open},
        {true, std::nullopt, OverlayToggle::close},
        {true, 0, OverlayToggle::none},
        {true, 599, OverlayToggle::none},
        {true, 600, OverlayToggle::close},
        {true, 5000, OverlayToggle::close},
    };
    for (const Case& c : cases) {
        std::optional<InputInstant> opened;
        if (c.opened_ms_ago) {
            opened = t0 - milliseconds(*c.opened_ms_ago);
        }
        EXPECT_EQ(back_toggle(c.open, opened, t0), c.expected)
            << c.open << " " << c.opened_ms_ago.value_or(-1);
    }
    // The answer is a position in the frame. Entries 1 and 2 both hold back, so the lower one
    // wins, and the extra a on it makes no difference.
    const std::uint32_t frame[] = {bit_a, bit_back | bit_a, bit_back};
    EXPECT_EQ(first_back_press(frame), 1u);
    const std::uint32_t none[] = {bit_a, bit_start};
    EXPECT_EQ(first_back_press(none), std::nullopt);
}

TEST(Seating, PressesThatSeat) {
    struct Case {
        std::uint32_t pressed;
        bool overlay_open;
        bool active_session;
        bool seats;
    };
    const Case cases[] = {
        {bit_a, false, false, true},     {bit_b, false, false, true},   {bit_x, false, false, true},
        {bit_y, false, false, true},     {bit_start, false, false, true}, {bit_lb, false, false, false},
        {dpad_up | bit_back, false, false, false}, {0, true, false, false},
        // During a game only with the overlay open.
        {bit_a, false, true, false},     {bit_a, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(seating_press(c.pressed, c.overlay_open, c.active_session), c.seats)
            << c.pressed << " " << c.overlay_open << " " << c.active_session;
    }
}

// Differs in the first byte alone, which is enough for ids that are merely compared.
json::Uuid id(std::uint8_t n) {
    json::Uuid u;
    u.bytes[0] = n;
    return u;
}

// A controller that already belongs to a player, local or remote, changes nothing. Otherwise it
// goes to the first player without one, and if there is none it joins as a new player. A seat held
// by an ai counts as room to join, while a party full of bound players leaves the choice empty.
TEST(Seating, ChoosesASeatForAController) {
    using K = SeatingChoice::Kind;
    SeatView empty{SeatKind::empty, std::nullopt, std::nullopt};
    SeatView ai{SeatKind::ai, std::nullopt, std::nullopt};
    auto local = [](std::uint8_t n, std::optional<std::string> c) { return SeatView{SeatKind::local, id(n), std::move(c)}; };
    auto remote = [](std::uint8_t n, std::optional<std::string> c) { return SeatView{SeatKind::remote, id(n), std::move(c)}; };
    struct Case {
        std::string_view name;
        std::vector<SeatView> seats;
        SeatingChoice expected;
    };
    const Case cases[] = {
        {"empty party", {empty, empty}, {K::join, std::nullopt}},
        {"first player without controller",
         {local(1, "ordinal:5"), remote(2, std::nullopt), local(3, std::nullopt), empty},
         {K::bind, id(2)}},
        {"already bound", {local(1, "ordinal:0"), local(2, std::nullopt), empty}, {}},
        {"already bound to a remote player", {remote(1, "ordinal:0"), empty}, {}},
        {"full and all bound", {local(1, "ordinal:1"), remote(2, "ordinal:2")}, {}},
        {"full but one unbound", {local(1, "ordinal:1"), local(2, std::nullopt)}, {K::bind, id(2)}},
        {"ai seats take no controller", {ai, local(1, "ordinal:1")}, {K::join, std::nullopt}},
        {"all seated have controllers", {local(1, "ordinal:1"), empty}, {K::join, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_seating(c.seats, "ordinal:0"), c.expected) << c.name;
    }
    EXPECT_EQ(new_player_name(0), "Player 1");
    EXPECT_EQ(new_player_name(2), "Player 3");
}

// An axis counts from 8001 in either direction; 8000 does not. The one-second limit is kept per
// token: pad 1 reports at 1000 although pad 0 has just done so. The first step shows that an
// unreported state does not start the second, since pad 0 reports at the same instant right after
// it.
TEST(Activity, ButtonsOrAxesBeyondTheDeadZoneOncePerSecond) {
    struct Step {
        int ms;
        EncodedPad pad;
        bool reported;
    };
    const Step steps[] = {
        {0, pad("ordinal:0", 0, {8000, -8000, 8000, -8000, 8000, 8000}), false},
        {0, pad("ordinal:0", 0, {9000, 0, 0, 0, 0, 0}), true},
        {16, pad("ordinal:0", 0, {9000, 0, 0, 0, 0, 0}), false},
        {999, pad("ordinal:0", bit_a), false},
        {1000, pad("ordinal:0", 0, {0, 0, 0, 0, 0, 8001}), true},
        {1000, pad("ordinal:1", 0, {0, -8001, 0, 0, 0, 0}), true},
        {1500, pad("ordinal:1", 0), false},
        {2000, pad("ordinal:1", bit_start), true},
        {2500, pad("ordinal:0", 0, {0, 0, 0, 0, -32767, 0}), true},
    };
    ActivityTracker tracker;
    int index = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(tracker.should_report(s.pad, t0 + milliseconds(s.ms)), s.reported) << "step " << index;
        ++index;
    }
}

// Polls come at multiples of 16 ms up to 2992. Reports fall at 0, at 1008 (the first poll at least
// 1000 ms later) and at 2016; the next would be due after the loop has ended, hence three.
TEST(Activity, SteadyStickReportsOncePerSecond) {
    ActivityTracker at9000;
    ActivityTracker at8000;
    int reports9000 = 0;
    int reports8000 = 0;
    for (int ms = 0; ms < 3000; ms += 16) {
        reports9000 += at9000.should_report(pad("ordinal:0", 0, {0, 9000, 0, 0, 0, 0}), t0 + milliseconds(ms));
        reports8000 += at8000.should_report(pad("ordinal:0", 0, {0, 8000, 0, 0, 0, 0}), t0 + milliseconds(ms));
    }
    EXPECT_EQ(reports9000, 3);
    EXPECT_EQ(reports8000, 0);
}

}  // namespace
}  // namespace velvary::daemon
