#pragma once
// The platform key of the machine this build runs on, as catalogue downloads
// and playtest versions name platforms. Everything that asks for "the host's
// own download" asks with this key.

#include <string_view>

namespace velvary::platform {

#if defined(_WIN32)
inline constexpr std::string_view own_platform_key = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view own_platform_key = "mac";
#else
inline constexpr std::string_view own_platform_key = "linux";
#endif

}  // namespace velvary::platform
