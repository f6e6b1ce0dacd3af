#pragma once
// Game controllers: a small gamepad layer (the real one over SDL2's game
// controller API, a null one that cannot be opened, and a scripted one for
// tests), the wire encoding of a pad's state, the filter that hides lobby
// gestures from games, and the player of rumble requests.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velvary::platform {

// ---------------------------------------------------------------- notes

// What a test backend reports about calls it took instead of acting
// (a rumble, a media key); the daemon routes these into its log.
struct NoteField {
    std::string key;
    std::string value;
};
using NoteSink = std::function<void(std::string_view message, std::span<const NoteField> fields)>;

// ---------------------------------------------------------------- buttons

// The fourteen buttons a pad reports, by their bit in the wire bit set.
enum class PadButton : std::uint8_t {
    a,
    b,
    x,
    y,
    left_shoulder,
    right_shoulder,
    back,
    start,
    left_stick,
    right_stick,
    dpad_up,
    dpad_down,
    dpad_left,
    dpad_right,
};
inline constexpr std::size_t pad_button_count = 14;

constexpr std::uint32_t button_bit(PadButton b) { return std::uint32_t{1} << static_cast<unsigned>(b); }

inline constexpr std::uint32_t bit_a = button_bit(PadButton::a);
inline constexpr std::uint32_t bit_back = button_bit(PadButton::back);
inline constexpr std::uint32_t bit_start = button_bit(PadButton::start);
// A, B, X, Y or Start: the presses that seat a player.
inline constexpr std::uint32_t seating_bits = 0x008F;
inline constexpr std::uint32_t all_button_bits = (std::uint32_t{1} << pad_button_count) - 1;

// "a", "b", ..., "dpad_right" (the names the test script uses).
std::string_view pad_button_name(PadButton b);
std::optional<PadButton> pad_button_from_name(std::string_view name);

// ---------------------------------------------------------------- readings

// One pad as the layer reads it: sticks -1.0..1.0 with up positive,
// triggers 0.0..1.0 (absent when the device has no such trigger).
struct PadReading {
    std::uint32_t id = 0;
    double left_x = 0, left_y = 0, right_x = 0, right_y = 0;
    std::optional<double> left_trigger{}, right_trigger{};
    std::uint32_t buttons = 0;  // button_bit() of each pressed button

    friend bool operator==(const PadReading&, const PadReading&) = default;
};

enum class PadEventKind { added, removed, pressed, released };

struct PadEvent {
    PadEventKind kind = PadEventKind::pressed;
    std::uint32_t id = 0;
    PadButton button = PadButton::a;  // pressed and released only

    friend bool operator==(const PadEvent&, const PadEvent&) = default;
};

// ---------------------------------------------------------------- wire form

// A pad as games receive it: token, six axes, button bits.
struct EncodedPad {
    std::string controller;
    std::array<std::int16_t, 6> axes{};
    std::uint32_t buttons = 0;

    friend bool operator==(const EncodedPad&, const EncodedPad&) = default;
};

// "ordinal:<id>".
std::string controller_token(std::uint32_t id);
// The id of an "ordinal:<decimal>" token.
std::optional<std::uint32_t> parse_controller_token(std::string_view token);

// Stick value to axis: at least -1.0; above 1.0 is 32767; else v x 32767
// truncated toward zero. NaN reads as 0.
std::int16_t encode_stick(double value);
// Trigger value to axis: v x 32767 truncated, within 0..32767; absent is 0.
std::int16_t encode_trigger(std::optional<double> value);
// Sticks, with both Y axes negated (up is negative on the wire), triggers,
// and only the fourteen reported buttons.
EncodedPad encode_pad(const PadReading& reading);

// Hides lobby gestures from games: Back never reaches them, and an A held
// when a pad is first seen reaches them only after it was released once.
class GameFrameFilter {
public:
    // Filters one frame in place (the caller passes a copy; the lobby logic
    // keeps the raw frame).
    void apply(std::vector<EncodedPad>& frame);

private:
    std::set<std::string> seen_;
    std::set<std::string> held_at_first_sight_;
};

// Whether the token lists of two frames differ (length or any token, in order).
bool controllers_changed(std::span<const std::string> before, std::span<const EncodedPad> frame);

// ---------------------------------------------------------------- the layer

class Gamepads {
public:
    virtual ~Gamepads() = default;

    // The next pending event, waiting at most `timeout` for one (zero: only
    // what is pending). Taking events also brings the pads' state up to date.
    virtual std::optional<PadEvent> next_event(std::chrono::milliseconds timeout) = 0;
    // Connected pads in the layer's enumeration order.
    virtual std::vector<PadReading> connected() = 0;
    // Both motors for `duration_ms`, replacing whatever the pad plays now.
    virtual std::expected<void, std::string> rumble(std::uint32_t id, std::uint16_t weak, std::uint16_t strong,
                                                    std::uint32_t duration_ms) = 0;
    virtual void stop_rumble(std::uint32_t id) = 0;

    // Drains every pending event without waiting.
    void drain_events();
};

using GamepadsResult = std::expected<std::unique_ptr<Gamepads>, std::string>;

// SDL2's game controller layer. Several instances may be open at once in
// one process; each gets every event. Never blocks when no device exists.
GamepadsResult open_sdl_gamepads();

// Never opens; the text says why.
GamepadsResult open_null_gamepads(std::string reason);

using TestClock = std::function<std::chrono::steady_clock::time_point()>;

// Pads played from a JSON file, reread whenever its text changes:
//   {"frames": [{"after_ms": 0, "pads": [PAD...]}, ...]}  or  {"pads": [PAD...]}
//   PAD: {"id": 0, "left_x": 0.0, "left_y": 0.0, "right_x": 0.0, "right_y": 0.0,
//         "left_trigger": 0.0, "right_trigger": 0.0, "buttons": ["a", ...],
//         "rumble": true}
// (sticks up positive; a trigger given as null is one the pad lacks; rumble
// false makes rumble fail). Each frame shows `after_ms` after the previous
// one; the last stays. {"open_error": "text"} makes opening fail. Button
// and device events come from the changes between frames. Rumble calls go
// to `notes` as "test gamepad rumble" / "test gamepad rumble stopped".
GamepadsResult open_scripted_gamepads(std::filesystem::path script, NoteSink notes = {}, TestClock clock = {});

// ---------------------------------------------------------------- rumble

inline constexpr std::uint32_t rumble_max_ms = 5000;
inline constexpr std::uint32_t rumble_tick_ms = 50;

struct RumbleRequest {
    std::string controller;
    std::uint32_t ms = 0;  // at most rumble_max_ms
    std::uint16_t weak = 0;
    std::uint16_t strong = 0;

    friend bool operator==(const RumbleRequest&, const RumbleRequest&) = default;
};

// A request with its duration limited to 5000 ms.
RumbleRequest rumble_request(std::string controller, std::uint16_t weak, std::uint16_t strong, std::uint32_t ms);
// 50 ms ticks, rounded up: 1..50 ms is one tick, 51 is two.
std::uint32_t rumble_ticks(std::uint32_t ms);

// Plays requests on the thread that owns the layer; a request for a pad
// replaces what it plays.
class RumblePlayer {
public:
    // The layer's error when an effect could not be started; nothing for
    // played, silenced or unknown pads.
    std::optional<std::string> play(Gamepads& pads, const RumbleRequest& request);

private:
    std::set<std::string> playing_;
};

}  // namespace velvary::platform
