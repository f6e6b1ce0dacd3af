/*
 * Serves files built into the program as web responses. Requests are matched against fixed tables,
 * which also give the content type, and the bytes then come from embedded_file. A name outside the
 * tables for web files and sprites gets a 404 even if a file of that name is embedded.
 */
#include "velvary/local_web/server/assets.hpp"

#include <string>

#include "velvary/local_web/server/embedded.hpp"

namespace velvary::local_web {

namespace {

// Each row holds the request path, the content type and the embedded file's name.
constexpr StaticAsset fixed[] = {
    {"/favicon.ico", "image/x-icon", "images/favicon.ico"},
    {"/apple-touch-icon.png", "image/png", "images/apple-touch-icon.png"},
    // The display face ships as WOFF2; browsers read the font's own bytes, not the type.
    {"/web/fonts/Bungee-Regular.ttf", "font/ttf", "fonts/Bungee-Regular.ttf"},
    {"/web/fonts/Outfit-wght.woff2", "font/woff2", "fonts/Outfit-wght.woff2"},
    {"/web/fonts/ark-pixel-16px-latin.ttf", "font/ttf", "fonts/ark-pixel-16px-latin.ttf"},
    {"/assets/jsQR.js", "text/javascript", "assets/jsQR.js"},
    {"/assets/qr-scanner.js", "text/javascript", "assets/qr-scanner.js"},
};

struct NamedAsset {
    std::string_view name;
    std::string_view content_type;
};

// The names serve_web_asset answers to, without the "web/" prefix of the embedded files. A new web
// file needs a row here besides being embedded.
constexpr NamedAsset web_names[] = {
    {"shell.js", "text/javascript"},  {"studio.js", "text/javascript"}, {"storage.js", "text/javascript"},
    {"account.js", "text/javascript"}, {"docs.js", "text/javascript"},  {"site.css", "text/css"},
    {"studio.css", "text/css"},        {"docs.css", "text/css"},        {"icon.svg", "image/svg+xml"},
};

constexpr std::string_view themes[] = {"sky", "school", "hallvora", "underwater", "living-room"};

// Copies the bytes, as the response owns its body; a name that is not embedded gives an empty
// string.
std::string file_bytes(std::string_view name) {
    auto bytes = embedded_file(name);
    return bytes ? std::string(*bytes) : std::string{};
}

}  // namespace

// A linear search by exact name. The view returned points at the embedded bytes and copies
// nothing.
std::optional<std::string_view> embedded_file(std::string_view name) {
    for (const auto& f : embedded_files()) {
        if (f.name == name) return f.bytes;
    }
    return std::nullopt;
}

std::span<const StaticAsset> static_assets() { return fixed; }

WebResponse serve_static_asset(const StaticAsset& asset) {
    return content_response(asset.content_type, file_bytes(asset.file));
}

WebResponse serve_web_asset(std::string_view name) {
    for (const auto& a : web_names) {
        // "site.css" is looked up as "web/site.css".
        if (a.name == name) return content_response(a.content_type, file_bytes(std::string("web/").append(name)));
    }
    return empty_response(404);
}

// The theme becomes part of a file name only after it matched the list: "sky" reads
// "images/sky.png".
WebResponse serve_character_sprite(std::string_view theme) {
    for (auto t : themes) {
        if (t != theme) continue;
        WebResponse answer = content_response("image/png", file_bytes(std::string("images/").append(theme).append(".png")));
        // A browser may store the sprite but must check with the server before using it again.
        answer.headers.emplace_back("cache-control", "no-cache");
        return answer;
    }
    return empty_response(404);
}

// Empty when the page is not embedded.
std::string_view app_page_html() { return embedded_file("app.html").value_or(std::string_view{}); }

}  // namespace velvary::local_web
