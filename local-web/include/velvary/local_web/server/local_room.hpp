#pragma once
// The local room: phones on the host's network join with the room code and
// the id of the profile they play as, and wait as a pending join until a
// seat is claimed for them. Remembered profiles get day-long sessions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "velvary/local_web/requests.hpp"
#include "velvary/local_web/server/profile_session.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

inline constexpr std::uint64_t profile_session_lifetime = 86400;  // seconds
inline constexpr std::uint64_t pending_join_lifetime = 300;       // seconds
inline constexpr std::chrono::seconds join_attempt_window{60};
inline constexpr std::uint32_t join_attempts_per_window = 20;
// A new profile joining while this many joins wait pushes out the oldest.
inline constexpr std::size_t pending_join_threshold = 4;

// Both clocks the room reads, so tests can set them.
struct RoomClock {
    std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
    // Unix time in seconds; before 1970 it may be negative.
    std::function<std::int64_t()> unix_seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };

    // Whole Unix seconds, 0 for a clock before 1970.
    std::uint64_t now() const;
};

// A random version-4 UUID in lower-case hyphenated text.
std::string new_pending_id();

// A fresh day-long entry for the profile, replacing any it had; the
// profile loses its join order number.
void issue_profile_session(AppState& state, std::string_view profile_id, std::uint64_t now);
// profile_session_valid (profile_session.hpp) checks an entry.

// POST /api/local-room/join: 204, 404 (cloud bridge, wrong code, unknown
// profile), 409 (profile already plays), 429 (too many attempts), 500
// (players.json not written). The checks under the lock; the file write
// awaited away from it, the pending join entered once it is written.
boost::asio::awaitable<unsigned> join_local_room(AppStateHandle state, Join join, RoomClock clock);
// POST /api/local-room/cancel/:id: the profile's entry goes; always 204.
unsigned cancel_local_join(SharedAppState& state, std::string_view profile_id);

// The code trimmed of Unicode white space and mapped to Unicode's full upper
// case ("abßcd" gives "ABSSCD"); broken UTF-8 stays as it is and so fails
// the comparison.
std::string normalise_room_code(std::string_view code);

struct LocalRoomRoutes {
    RoomClock clock;
    WebLogger log;
};

// The join, cancel, phone-seat, main-player and remember routes.
void add_local_room_routes(Router& router, const AppStateHandle& state, LocalRoomRoutes options);

}  // namespace velvary::local_web
