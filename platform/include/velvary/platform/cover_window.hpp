#pragma once
// The update cover's window: full screen over every display, dark, one line
// of text in the middle, closed on a 250 ms timer once its marker file is
// gone or 120 s have passed. SDL2 draws it; the text is set in the font built
// into the program.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::platform {

inline constexpr std::chrono::milliseconds cover_tick{250};
inline constexpr std::chrono::seconds cover_limit{120};

struct Rgb {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb cover_background{11, 11, 18};
inline constexpr Rgb cover_text_colour{242, 241, 248};

// The text's height in pixels on a primary screen of that height.
constexpr int cover_font_height(int primary_screen_height) { return primary_screen_height / 18; }

// When the cover closes: no marker was given, the marker's metadata cannot be
// read, or more than the limit has passed since the start.
struct CoverWatch {
    std::optional<std::filesystem::path> marker;
    std::chrono::steady_clock::time_point start;

    bool should_close(std::chrono::steady_clock::time_point now) const;
};

// The title as the window draws it: coverage (0 to 255) per pixel, row by row.
struct TextImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};
std::expected<TextImage, std::string> render_cover_text(std::string_view title, int font_height);

// The font the cover's text is set in (built into the program).
std::span<const std::uint8_t> cover_font();

struct CoverClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Shows the window until it closes. An error when no window could be made
// (no display, for one).
std::expected<void, std::string> run_cover_window(const std::optional<std::filesystem::path>& marker,
                                                  std::string_view title, const CoverClock& clock = {});

}  // namespace velvary::platform
