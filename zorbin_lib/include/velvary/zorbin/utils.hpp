#pragma once
// Time and text helpers shared by commits, the index and the migrations.
// Time is a signed count of milliseconds since 1970-01-01 00:00 UTC.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velvary/zorbin/error.hpp"

namespace velvary::zorbin {

// Stops the process when the clock reads before 1970.
std::int64_t now_millis();

Result<void> check_created_at_not_in_future(std::int64_t created_at, std::int64_t tolerance_ms);
// The same check against a given current time.
Result<void> check_created_at_not_in_future(std::int64_t created_at, std::int64_t tolerance_ms, std::int64_t now);

// n characters from a-z and 0-9, drawn from a cryptographically secure source.
std::string random_string(std::size_t n);

// The longest prefix of at most n bytes that does not split a UTF-8 character.
std::string truncate_to_char_boundary(std::string_view text, std::size_t n);

}  // namespace velvary::zorbin
