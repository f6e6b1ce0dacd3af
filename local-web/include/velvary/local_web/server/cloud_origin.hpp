#pragma once
// Whether the room talks to the cloud lobby service, and at which origin.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/local_web/server/cloud_session.hpp"
#include "velvary/local_web/server/web_settings.hpp"
#include "velvary/local_web/server/http.hpp"

namespace velvary::local_web {

// The product's own cloud lobby service.
inline constexpr std::string_view builtin_cloud_origin = "https://cloud.velvary.example";
inline constexpr std::string_view cloud_origin_warning = "Cloud profile sync requires an HTTPS origin";
inline constexpr std::string_view cloud_target = "velvary_local_web::cloud";

enum class OriginCheck { accepted, unparsable, refused };

// https, a host, the path "/" (or none), no query, fragment, user or
// password.
OriginCheck check_cloud_origin(std::string_view origin);

// The base URL of the configured origin: VELVARY_CLOUD_URL when it is valid
// UTF-8, else the built-in one; none offline, for an origin that is not a
// URL (silently) or one the check refuses (with the warning). Trailing "/"
// are cut off the text as configured.
std::optional<std::string> configured_cloud_base(const WebSettings& settings, const WebLogger& log = {});

// The session for the configured origin, or none when the cloud is off; its
// requests go through `client` (none: every request fails).
std::optional<CloudSession> cloud_base_url(const WebSettings& settings, const WebLogger& log = {},
                                           std::shared_ptr<net::HttpClient> client = {});

}  // namespace velvary::local_web
