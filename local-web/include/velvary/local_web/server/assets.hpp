#pragma once
// The web app's embedded files as answers: the fixed asset routes, the
// `/web/:asset` names and the theme images. Every answer is the same for
// every request.

#include <optional>
#include <span>
#include <string_view>

#include "velvary/local_web/server/http.hpp"

namespace velvary::local_web {

struct StaticAsset {
    std::string_view path;          // the route, for example "/favicon.ico"
    std::string_view content_type;
    std::string_view file;          // the embedded file's name
};

// The fixed routes, each answered by serve_static_asset.
std::span<const StaticAsset> static_assets();

// 200 with one content-type header and the embedded file.
WebResponse serve_static_asset(const StaticAsset& asset);

// A name of the `/web/` list: 200 with its content type only; else an empty 404.
WebResponse serve_web_asset(std::string_view name);

// A theme image: 200 with image/png and cache-control no-cache; else an empty 404.
WebResponse serve_character_sprite(std::string_view theme);

// The player page, sent as it is for "/", "/studio", "/mobile" and "/session/...".
std::string_view app_page_html();

}  // namespace velvary::local_web
