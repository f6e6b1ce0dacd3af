/*
 * Independent helpers for wall-clock milliseconds, commit timestamp checks, random text and
 * cutting UTF-8 by byte count. The two-argument timestamp check reads now_millis and passes the
 * result to the three-argument one.
 */
#include "velvary/zorbin/utils.hpp"
#include "velvary/protocol/random.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace velvary::zorbin {

// Truncates to whole milliseconds. A clock set before the epoch stops the process, so callers get
// a non-negative result.
std::int64_t now_millis() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        std::fputs("You're a time traveler\n", stderr);
        std::abort();
    }
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    return static_cast<std::int64_t>(secs.count()) * 1000 + static_cast<std::int64_t>(nanos.count()) / 1'000'000;
}

Result<void> check_created_at_not_in_future(std::int64_t created_at, std::int64_t tolerance_ms) {
    return check_created_at_not_in_future(created_at, tolerance_ms, now_millis());
}

Result<void> check_created_at_not_in_future(std::int64_t created_at, std::int64_t tolerance_ms, std::int64_t now) {
    // Saturating: a huge tolerance must not wrap around into the past.
    std::int64_t limit = 0;
    if (__builtin_add_overflow(now, tolerance_ms, &limit)) limit = tolerance_ms > 0 ? INT64_MAX : INT64_MIN;
    // A timestamp equal to the limit passes: with now 1000 and tolerance 10, 1010 is accepted and
    // 1011 refused.
    if (created_at > limit) {
        return fail(fmt::format(
            "Commit CreatedAt timestamp must lie in the past. Check your clock. Timestamp now: {} CreatedAt is: {}", now,
            created_at));
    }
    return {};
}

// Returns lower-case letters and digits, as capitals are folded after the draw. Rejected bytes can
// leave a buffer short, hence the refill loop.
std::string random_string(std::size_t n) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(n);
    unsigned char buf[64];
    while (out.size() < n) {
        protocol::fill_random(buf);
        for (unsigned char b : buf) {
            // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
            if (b >= 248 || out.size() == n) continue;
            char c = alphabet[b % 62];
            out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return out;
}

// n counts bytes. For the bytes 61 C3 A9 and n = 2, byte 2 is a continuation byte, so cut moves to
// 1 and "a" is returned.
std::string truncate_to_char_boundary(std::string_view text, std::size_t n) {
    if (text.size() <= n) return std::string(text);
    std::size_t cut = n;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

}  // namespace velvary::zorbin
