#include "velvary/local_web/server/http.hpp"

#include "velvary/net/timeouts.hpp"

namespace velvary::local_web {

namespace {

bool same_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (same_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

// Whether a comma-separated header value holds the token, in any case.
bool has_token(std::optional<std::string_view> value, std::string_view token) {
    if (!value) return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (same_ascii_case(item, token)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// A key of 16 bytes in base64: 22 characters of the alphabet and "==".
bool handshake_key(std::optional<std::string_view> key) {
    if (!key || key->size() != 24 || !key->ends_with("==")) return false;
    for (char c : key->substr(0, 22)) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet) return false;
    }
    return true;
}

WebResponse refused_handshake(unsigned status, std::string_view text) {
    return WebResponse{status, {{"content-type", "text/plain; charset=utf-8"}}, std::string(text)};
}

}  // namespace

std::optional<WebResponse> websocket_handshake_refusal(const WebRequest& request) {
    if (request.method != "GET") return refused_handshake(405, "a WebSocket opening handshake is a GET request");
    if (!has_token(request.header("connection"), "upgrade"))
        return refused_handshake(400, "Connection header did not include 'upgrade'");
    if (!has_token(request.header("upgrade"), "websocket"))
        return refused_handshake(400, "`Upgrade` header did not include 'websocket'");
    if (request.header("sec-websocket-version") != std::optional<std::string_view>("13")) {
        WebResponse refused = refused_handshake(426, "`Sec-WebSocket-Version` header did not include '13'");
        refused.headers.emplace_back("sec-websocket-version", "13");
        return refused;
    }
    if (!handshake_key(request.header("sec-websocket-key")))
        return refused_handshake(400, "`Sec-WebSocket-Key` header missing or not a key");
    return std::nullopt;
}

bool PeerAddress::is_loopback() const { return net::is_loopback(address); }

std::string_view WebRequest::path() const {
    std::string_view t = target;
    return t.substr(0, t.find('?'));
}

std::string_view WebRequest::query() const {
    std::string_view t = target;
    auto mark = t.find('?');
    return mark == std::string_view::npos ? std::string_view{} : t.substr(mark + 1);
}

std::optional<std::string_view> WebRequest::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string_view> WebResponse::header(std::string_view name) const { return find_header(headers, name); }

WebResponse empty_response(unsigned status) { return WebResponse{status, {}, {}}; }

WebResponse content_response(std::string_view content_type, std::string body) {
    return WebResponse{200, {{"content-type", std::string(content_type)}}, std::move(body)};
}

}  // namespace velvary::local_web
