#include "velvary/local_web/server/docs.hpp"

#include <string>

#include "velvary/local_web/server/embedded.hpp"

namespace velvary::local_web {

namespace {

constexpr std::string_view keys[] = {
    "",          "c",           "love",       "rust",       "godot",       "faces",       "engines",
    "lobbies",   "testing",     "playbook",   "settings",   "protocol",    "lifecycle",   "publishing",
    "store-clip", "controllers", "performance", "other-engines", "phone-screens",
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

std::span<const std::string_view> docs_page_keys() { return keys; }

std::optional<std::string_view> docs_page_source(std::string_view key) {
    for (auto k : keys) {
        if (k != key) continue;
        std::string name = "docs/" + std::string(key.empty() ? std::string_view("index") : key) + ".html";
        return embedded_file(name);
    }
    return std::nullopt;
}

WebResponse render_docs_page(std::string_view key) {
    auto source = docs_page_source(key);
    if (!source) return empty_response(404);
    std::string page(*source);
    replace_all(page, "<body>", "<body data-local=\"true\">");
    replace_all(page, "href=\"/developers", std::string("href=\"").append(public_site_origin).append("/developers"));
    return content_response("text/html; charset=utf-8", std::move(page));
}

}  // namespace velvary::local_web
