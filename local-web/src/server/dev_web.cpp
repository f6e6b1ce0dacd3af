#include "velvary/local_web/server/dev_web.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::local_web {

namespace {

std::string fmt_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::string_view unavailable = "Development web file unavailable";

constexpr DevAsset dev_assets[] = {
    {"dev.js", "text/javascript"},     {"jsQR.js", "text/javascript"},     {"shell.js", "text/javascript"},
    {"studio.js", "text/javascript"},  {"storage.js", "text/javascript"},  {"account.js", "text/javascript"},
    {"catalog.js", "text/javascript"}, {"qr-scanner.js", "text/javascript"}, {"site.css", "text/css"},
    {"studio.css", "text/css"},        {"account.css", "text/css"},        {"marketing.css", "text/css"},
    {"icon.svg", "image/svg+xml"},     {"favicon.ico", "image/x-icon"},    {"apple-touch-icon.png", "image/png"},
};

struct CatalogPath {
    std::string_view path;
    std::string_view name;
    std::string_view content_type;
};

constexpr CatalogPath catalog_files[] = {
    {"/catalog/app.js", "app.js", "text/javascript"},
    {"/catalog/hls.js", "hls.light.min.js", "text/javascript"},
    {"/catalog/model.mjs", "model.mjs", "text/javascript"},
    {"/catalog/style.css", "style.css", "text/css"},
};


void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

WebResponse catalog_list(const std::filesystem::path& folder) {
    json::Array all;
    for (auto name : {"foss.json", "commercial.json"}) {
        auto text = read_whole(folder / name);
        if (!text) continue;
        auto value = json::parse(*text);
        if (!value || !value->is_array()) continue;
        for (auto& element : value->as_array()) all.push_back(std::move(element));
    }
    return content_response("application/json", json::to_string(json::Value(std::move(all))));
}

}  // namespace

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::string("Is a directory (os error 21)"));
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno;
        return std::unexpected(fmt_error(err));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(std::string("read failed"));
    return bytes;
}

std::optional<DevAsset> dev_asset_for_path(std::string_view path) {
    if (path.starts_with("/web/")) {
        path.remove_prefix(5);
    } else if (path.starts_with("/assets/")) {
        path.remove_prefix(8);
    } else {
        while (path.starts_with('/')) path.remove_prefix(1);
    }
    for (const auto& a : dev_assets) {
        if (a.name == path) return a;
    }
    return std::nullopt;
}

WebResponse serve_dev_file(const std::filesystem::path& folder, std::string_view name, std::string_view content_type,
                            const WebLogger& log) {
    auto bytes = read_whole(folder / std::filesystem::path(std::string(name)));
    if (!bytes) {
        if (log) {
            log(spdlog::level::warn, dev_web_target, unavailable,
                {LogField{"error", bytes.error()}, LogField{"name", std::string(name)}});
        }
        return WebResponse{404, {{"content-type", "text/plain; charset=utf-8"}}, std::string(unavailable)};
    }
    return WebResponse{200, {{"content-type", std::string(content_type)}, {"cache-control", "no-store"}}, std::move(*bytes)};
}

std::optional<WebResponse> dev_web_fallback(std::string_view path, const WebSettings& settings, const WebLogger& log) {
    if (settings.dev_catalog_dir) {
        const std::filesystem::path& folder = *settings.dev_catalog_dir;
        if (path == "/catalog" || path == "/catalog.html") {
            auto text = read_whole(folder / "index.html");
            if (text && protocol::is_valid_utf8(*text)) {
                replace_all(*text, R"(class="discovery-page")", R"(class="discovery-page" data-local="true")");
                return WebResponse{200, {{"content-type", std::string(html_type)}, {"cache-control", "no-store"}},
                                    std::move(*text)};
            }
            return serve_dev_file(folder, "index.html", html_type, log);
        }
        for (const auto& f : catalog_files) {
            if (f.path == path) return serve_dev_file(folder, f.name, f.content_type, log);
        }
        if (path == "/v1/catalog") return catalog_list(folder);
    }
    if (settings.dev_web_dir) {
        const std::filesystem::path& folder = *settings.dev_web_dir;
        if (path == "/" || path == "/index.html") return serve_dev_file(folder, "index.html", html_type, log);
        if (path == "/dev.html") return serve_dev_file(folder, "dev.html", html_type, log);
        if (auto asset = dev_asset_for_path(path)) return serve_dev_file(folder, asset->name, asset->content_type, log);
    }
    return std::nullopt;
}

namespace {

// A read that failed on the pool is answered like a file that is not there.
std::optional<WebResponse> answer_or_unavailable(Blocking<std::optional<WebResponse>> read, const WebLogger& log) {
    if (read) return std::move(*read);
    if (log) log(spdlog::level::warn, dev_web_target, unavailable, {LogField{"error", read.error()}});
    return WebResponse{404, {{"content-type", "text/plain; charset=utf-8"}}, std::string(unavailable)};
}

}  // namespace

boost::asio::awaitable<std::optional<WebResponse>> dev_web_layer(AppStateHandle state, std::string path,
                                                                 WebSettings settings, WebLogger log) {
    if (!settings.dev_catalog_dir && !settings.dev_web_dir) co_return std::nullopt;
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto read = run_blocking<std::optional<WebResponse>>(
        std::move(pool), [path = std::move(path), settings = std::move(settings), log] {
            return dev_web_fallback(path, settings, log);
        });
    auto got = co_await std::move(read);
    co_return answer_or_unavailable(std::move(got), log);
}

boost::asio::awaitable<std::optional<WebResponse>> dev_studio_page(AppStateHandle state, WebSettings settings,
                                                                   WebLogger log) {
    if (!settings.dev_web_dir) co_return std::nullopt;
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    auto read = run_blocking<std::optional<WebResponse>>(
        std::move(pool), [folder = *settings.dev_web_dir, log = std::move(log)]() -> std::optional<WebResponse> {
            return serve_dev_file(folder, "studio.html", html_type, log);
        });
    auto got = co_await std::move(read);
    co_return answer_or_unavailable(std::move(got), log);
}

}  // namespace velvary::local_web
