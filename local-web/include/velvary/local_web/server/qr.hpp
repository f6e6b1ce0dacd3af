#pragma once
// QR codes drawn as one-line SVG: level M, a 4-module quiet zone and square
// modules of u = max(1, ceil(S / (n + 8))) pixels for a minimum side S.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/local_web/server/http.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::local_web {

// None when the text does not fit the largest symbol.
std::optional<std::string> qr_svg(std::string_view text, unsigned min_side, std::string_view dark, std::string_view light);

// The phone app's address: base + "/mobile", drawn at 200 px.
WebResponse app_qr_svg(std::string_view lan_base);
// One session's page: base + "/session/" + the decoded segment, at 220 px.
WebResponse session_qr_svg(std::string_view lan_base, std::string_view session_id);

// The app address's QR code, drawn again only when the LAN address changes.
class AppQrCache {
public:
    using Draw = std::function<WebResponse(std::string_view lan_base)>;
    explicit AppQrCache(Draw draw = app_qr_svg) : draw_(std::move(draw)) {}
    WebResponse get(const std::string& lan_base);

private:
    Draw draw_;
    std::mutex lock_;
    std::string base_;
    std::optional<WebResponse> answer_;
};

// Sets `join_url` and `qr_svg` on a room view whose `room_code` is a text of
// ASCII letters and digits; otherwise, or when encoding fails, the view stays.
void room_code_qr_svg(velvary::json::Value& view, std::string_view base);

}  // namespace velvary::local_web
