/*
 * Turns pad readings into the integer axes and button bits of an EncodedPad, and keeps the state
 * needed around them. encode_pad makes each entry, and GameFrameFilter then edits a whole frame in
 * place, remembering pads between frames. The token text from controller_token is the key that
 * ties encoded pads, the filter's sets and RumblePlayer's requests together.
 */
#include "velvary/platform/controllers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace velvary::platform {

namespace {

// Indexed by the numeric value of PadButton, so the order here must match the enum. Both name
// lookups rely on it.
constexpr std::array<std::string_view, pad_button_count> button_names = {
    "a",          "b",           "x",       "y",         "left_shoulder", "right_shoulder", "back",
    "start",      "left_stick",  "right_stick", "dpad_up", "dpad_down",  "dpad_left",     "dpad_right",
};

// v x 32767 truncated toward zero, kept within [low, 32767]; NaN is 0.
std::int16_t scale_axis(double value, double low) {
    if (std::isnan(value)) {
        return 0;
    }
    // For example 0.5 gives 16383.5 and so 16383, and -0.5 gives -16383. The clamp comes before
    // the cast because casting an out-of-range double to an integer is undefined.
    double scaled = std::trunc(value * 32767.0);
    scaled = std::clamp(scaled, low, 32767.0);
    return static_cast<std::int16_t>(scaled);
}

}  // namespace

std::string_view pad_button_name(PadButton b) { return button_names[static_cast<std::size_t>(b)]; }

std::optional<PadButton> pad_button_from_name(std::string_view name) {
    for (std::size_t i = 0; i < button_names.size(); ++i) {
        if (button_names[i] == name) {
            return static_cast<PadButton>(i);
        }
    }
    return std::nullopt;
}

std::string controller_token(std::uint32_t id) { return fmt::format("ordinal:{}", id); }

std::optional<std::uint32_t> parse_controller_token(std::string_view token) {
    constexpr std::string_view prefix = "ordinal:";
    if (!token.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view digits = token.substr(prefix.size());
    // Refuses an empty number and any sign. Leading zeros pass, so "ordinal:007" reads as 7
    // although controller_token writes "ordinal:7".
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        return std::nullopt;
    }
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // An id above 4294967295 sets ec, and trailing text as in "ordinal:3x" leaves end short of the
    // last character.
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return id;
}

std::int16_t encode_stick(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Full negative becomes -1.0 x 32767 = -32767, so -32768 never comes out. encode_pad depends
    // on this: the negated value still fits in 16 bits.
    value = std::max(value, -1.0);
    if (value > 1.0) {
        return 32767;
    }
    return scale_axis(value, -32768.0);
}

std::int16_t encode_trigger(std::optional<double> value) {
    if (!value) {
        return 0;
    }
    return scale_axis(*value, 0.0);
}

EncodedPad encode_pad(const PadReading& reading) {
    EncodedPad pad;
    pad.controller = controller_token(reading.id);
    pad.axes[0] = encode_stick(reading.left_x);
    // The vertical axes change sign: a left_y of 1.0 is sent as -32767.
    pad.axes[1] = static_cast<std::int16_t>(-encode_stick(reading.left_y));
    pad.axes[2] = encode_stick(reading.right_x);
    pad.axes[3] = static_cast<std::int16_t>(-encode_stick(reading.right_y));
    pad.axes[4] = encode_trigger(reading.left_trigger);
    pad.axes[5] = encode_trigger(reading.right_trigger);
    pad.buttons = reading.buttons & all_button_bits;
    return pad;
}

// Hides the back button, and hides A on a pad that already held it when first seen, until A is
// released once. It must be given the unfiltered frames in order, because the first loop reads the
// real A bit before the second clears it.
void GameFrameFilter::apply(std::vector<EncodedPad>& frame) {
    for (const EncodedPad& pad : frame) {
        bool first_sight = seen_.insert(pad.controller).second;
        if ((pad.buttons & bit_a) == 0) {
            held_at_first_sight_.erase(pad.controller);
        } else if (first_sight) {
            held_at_first_sight_.insert(pad.controller);
        }
    }
    for (EncodedPad& pad : frame) {
        pad.buttons &= ~bit_back;
        if (held_at_first_sight_.contains(pad.controller)) {
            pad.buttons &= ~bit_a;
        }
    }
    auto present = [&](const std::string& token) {
        return std::ranges::any_of(frame, [&](const EncodedPad& p) { return p.controller == token; });
    };
    // A pad that left is forgotten, so if it returns with A held it counts as first seen again.
    std::erase_if(seen_, [&](const std::string& t) { return !present(t); });
    std::erase_if(held_at_first_sight_, [&](const std::string& t) { return !present(t); });
}

// Compares position by position, so the same pads in another order count as a change.
bool controllers_changed(std::span<const std::string> before, std::span<const EncodedPad> frame) {
    if (before.size() != frame.size()) {
        return true;
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != frame[i].controller) {
            return true;
        }
    }
    return false;
}

void Gamepads::drain_events() {
    while (next_event(std::chrono::milliseconds{0})) {
    }
}

// ---------------------------------------------------------------- null layer

GamepadsResult open_null_gamepads(std::string reason) {
    return std::unexpected(std::move(reason));
}

// ---------------------------------------------------------------- rumble

RumbleRequest rumble_request(std::string controller, std::uint16_t weak, std::uint16_t strong, std::uint32_t ms) {
    return RumbleRequest{std::move(controller), std::min(ms, rumble_max_ms), weak, strong};
}

// Rounds up without adding to ms first, so a value near the 32-bit limit cannot wrap.
std::uint32_t rumble_ticks(std::uint32_t ms) { return ms / rumble_tick_ms + (ms % rumble_tick_ms != 0 ? 1 : 0); }

std::optional<std::string> RumblePlayer::play(Gamepads& pads, const RumbleRequest& request) {
    // Any new request ends the pad's earlier rumble first, so a request with zero time or zero
    // strength works as a stop.
    if (playing_.erase(request.controller) != 0) {
        if (auto id = parse_controller_token(request.controller)) {
            pads.stop_rumble(*id);
        }
    }
    if (request.ms == 0 || (request.weak == 0 && request.strong == 0)) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> target;
    for (const PadReading& pad : pads.connected()) {
        if (controller_token(pad.id) == request.controller) {
            target = pad.id;
            break;
        }
    }
    // A pad that is no longer connected is not an error. Text is returned only when the pad layer
    // refuses the rumble.
    if (!target) {
        return std::nullopt;
    }
    // Capped here too, since a request need not come from rumble_request.
    std::uint32_t ms = std::min(request.ms, rumble_max_ms);
    auto started = pads.rumble(*target, request.weak, request.strong, rumble_ticks(ms) * rumble_tick_ms);
    if (!started) {
        return started.error();
    }
    playing_.insert(request.controller);
    return std::nullopt;
}

}  // namespace velvary::platform
