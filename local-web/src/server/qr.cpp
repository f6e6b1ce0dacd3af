/*
 * Draws texts as QR codes in SVG for the app address, a session and a room code. All of them go
 * through qr_svg, which has no result when the encoder fails; the web answers turn that into 414,
 * while the room view is simply left as it was.
 */
#include "velvary/local_web/server/qr.hpp"

#include <memory>

#include <fmt/format.h>
#include <qrencode.h>

namespace velvary::local_web {

namespace {

// The library allocates the symbol, so it has to be released with QRcode_free and not with delete.
struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

std::unique_ptr<QRcode, QrFree> encode(std::string_view text) {
    std::string owned(text);
    QRcode* code = nullptr;
    // A C string ends at its first zero byte, so text containing one would be cut short. It goes
    // to the call below that takes a length.
    if (owned.find('\0') == std::string::npos) {
        // Lets the encoder pick numeric, alphanumeric and byte segments.
        code = QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    } else {
        code = QRcode_encodeData(static_cast<int>(owned.size()), reinterpret_cast<const unsigned char*>(owned.data()), 0,
                                 QR_ECLEVEL_M);
    }
    return std::unique_ptr<QRcode, QrFree>(code);
}

WebResponse svg_answer(std::optional<std::string> svg) {
    // Too long for any symbol: the request asks for more than a QR code holds.
    if (!svg) return empty_response(414);
    return content_response("image/svg+xml", std::move(*svg));
}

// Only ASCII letters and digits pass, so the code can go into the address without escaping.
bool plain_code(std::string_view code) {
    if (code.empty()) return false;
    for (char c : code) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// Replaces an existing member in place, so setting the same name again never leaves two.
void set_member(json::Object& object, std::string_view key, json::Value value) {
    for (auto& [name, existing] : object) {
        if (name == key) {
            existing = std::move(value);
            return;
        }
    }
    object.emplace_back(std::string(key), std::move(value));
}

}  // namespace

std::optional<std::string> qr_svg(std::string_view text, unsigned min_side, std::string_view dark, std::string_view light) {
    auto code = encode(text);
    if (!code) return std::nullopt;
    const unsigned n = static_cast<unsigned>(code->width);
    // Four empty modules on each side form the quiet zone that scanners need, which is also why 4
    // is added to the positions below.
    const unsigned span = n + 8;
    // Rounds up to whole pixels per module so the side is at least min_side. A 29 module code has
    // span 37, and with min_side 200 that gives 236 / 37 = 6 and a side of 222. The lower bound of
    // 1 matters for a min_side of 0.
    const unsigned u = std::max(1u, (min_side + span - 1) / span);
    const unsigned w = span * u;
    std::string out = fmt::format(
        R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{0}" height="{0}" viewBox="0 0 {0} {0}" shape-rendering="crispEdges"><rect x="0" y="0" width="{0}" height="{0}" fill="{1}"/><path fill="{2}" d=")",
        w, light, dark);
    for (unsigned row = 0; row < n; ++row) {
        for (unsigned col = 0; col < n; ++col) {
            // Only the lowest bit of a module says whether it is dark; the others hold flags of
            // the library.
            if ((code->data[row * n + col] & 1) == 0) continue;
            unsigned x = (col + 4) * u;
            unsigned y = (row + 4) * u;
            // Goes right, down, back to x and up to y, which closes one square for each dark
            // module.
            fmt::format_to(std::back_inserter(out), "M{} {}h{}v{}H{}V{}", x, y, u, u, x, y);
        }
    }
    out += "\"/></svg>";
    return out;
}

WebResponse app_qr_svg(std::string_view lan_base) {
    return svg_answer(qr_svg(std::string(lan_base) + "/mobile", 200, "#6366f1", "#0f172a"));
}

WebResponse AppQrCache::get(const std::string& lan_base) {
    std::lock_guard guard(lock_);
    // Keeps one answer, for the latest base. The lock is held while drawing, so callers arriving
    // together wait for a single drawing. base_ is set last, so if drawing throws, the old pair
    // still matches.
    if (!answer_ || base_ != lan_base) {
        answer_ = draw_(lan_base);
        base_ = lan_base;
    }
    return *answer_;
}

WebResponse session_qr_svg(std::string_view lan_base, std::string_view session_id) {
    return svg_answer(qr_svg(std::string(lan_base) + "/session/" + std::string(session_id), 220, "#6366f1", "#0f172a"));
}

void room_code_qr_svg(json::Value& view, std::string_view base) {
    if (!view.is_object()) return;
    const json::Value* code = view.find("room_code");
    if (!code || !code->is_string() || !plain_code(code->as_string())) return;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // The code pointer leads into the view, so the address is finished before set_member, which
    // may move the members when it adds one.
    std::string join_url = std::string(base) + "/?r=" + code->as_string();
    auto svg = qr_svg(join_url, 256, "#000", "#fff");
    if (!svg) return;
    // Both members are added only once the drawing exists, so a code that can't be drawn leaves
    // the view as it was.
    auto& object = view.as_object();
    set_member(object, "join_url", json::Value(std::move(join_url)));
    set_member(object, "qr_svg", json::Value(std::move(*svg)));
}

}  // namespace velvary::local_web
