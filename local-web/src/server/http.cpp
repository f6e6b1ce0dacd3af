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

}  // namespace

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
