#include "velvary/local_web/server/dev_web.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iterator>
#include <sstream>
#include <system_error>

#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/platform/read_file.hpp"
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

}  // namespace

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) {
        const auto& error = bytes.error();
        if (error.kind == platform::ErrorKind::os) return std::unexpected(fmt_error(error.os_code));
        return std::unexpected(std::string("Not a regular file"));
    }
    return std::move(*bytes);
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

namespace {

namespace asio = boost::asio;

WebResponse unavailable_answer() {
    return WebResponse{404, {{"content-type", "text/plain; charset=utf-8"}}, std::string(unavailable)};
}

// One whole file read on the pool; a read that throws there is an I/O error
// like any other (background_task_failed).
asio::awaitable<std::expected<std::string, std::string>> read_on_pool(std::shared_ptr<asio::thread_pool> pool,
                                                                       std::filesystem::path path, DevFileRead read) {
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto work = run_blocking<std::expected<std::string, std::string>>(
        std::move(pool), [path = std::move(path), read = std::move(read)] { return read(path); });
    auto got = co_await std::move(work);
    co_return flatten(std::move(got));
}

asio::awaitable<WebResponse> catalog_list(std::shared_ptr<asio::thread_pool> pool, std::filesystem::path folder,
                                          DevFileRead read) {
    json::Array all;
    for (auto name : {"foss.json", "commercial.json"}) {
        // A list that cannot be read, or is no array, adds nothing.
        auto reading = read_on_pool(pool, folder / name, read);
        auto text = co_await std::move(reading);
        if (!text) continue;
        auto value = json::parse(*text);
        if (!value || !value->is_array()) continue;
        // Entries are free-form values: each is held with its keys sorted,
        // a repeated key keeping its later value, whatever order the file has.
        for (auto& element : value->as_array()) all.push_back(json::sort_keys(std::move(element)));
    }
    co_return content_response("application/json", json::to_string(json::Value(std::move(all))));
}

}  // namespace

asio::awaitable<WebResponse> serve_dev_file(std::shared_ptr<asio::thread_pool> pool, std::filesystem::path folder,
                                            std::string name, std::string content_type, WebLogger log,
                                            DevFileRead read) {
    auto reading = read_on_pool(std::move(pool), folder / std::filesystem::path(name), std::move(read));
    auto bytes = co_await std::move(reading);
    if (!bytes) {
        // The bare name, never the folder it was looked for in.
        if (log) log(spdlog::level::warn, dev_web_target, unavailable, {LogField{"error", bytes.error()}, LogField{"name", name}});
        co_return unavailable_answer();
    }
    co_return WebResponse{200, {{"content-type", content_type}, {"cache-control", "no-store"}}, std::move(*bytes)};
}

asio::awaitable<std::optional<WebResponse>> dev_web_layer(AppStateHandle state, std::string path, WebSettings settings,
                                                          WebLogger log, DevFileRead read) {
    if (!settings.dev_catalog_dir && !settings.dev_web_dir) co_return std::nullopt;
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    if (settings.dev_catalog_dir) {
        const std::filesystem::path folder = *settings.dev_catalog_dir;
        if (path == "/catalog" || path == "/catalog.html") {
            auto reading = read_on_pool(pool, folder / "index.html", read);
            auto text = co_await std::move(reading);
            if (text && protocol::is_valid_utf8(*text)) {
                replace_all(*text, R"(class="discovery-page")", R"(class="discovery-page" data-local="true")");
                co_return WebResponse{200, {{"content-type", std::string(html_type)}, {"cache-control", "no-store"}},
                                      std::move(*text)};
            }
            // Bytes that are not text go out unchanged; a missing page is the 404.
            auto served = serve_dev_file(pool, folder, "index.html", std::string(html_type), log, read);
            co_return co_await std::move(served);
        }
        for (const auto& f : catalog_files) {
            if (f.path != path) continue;
            auto served = serve_dev_file(pool, folder, std::string(f.name), std::string(f.content_type), log, read);
            co_return co_await std::move(served);
        }
        if (path == "/v1/catalog") {
            auto listed = catalog_list(pool, folder, read);
            co_return co_await std::move(listed);
        }
    }
    if (settings.dev_web_dir) {
        std::optional<DevAsset> file;
        if (path == "/" || path == "/index.html") {
            file = DevAsset{"index.html", html_type};
        } else if (path == "/dev.html") {
            file = DevAsset{"dev.html", html_type};
        } else {
            file = dev_asset_for_path(path);
        }
        if (file) {
            auto served = serve_dev_file(pool, *settings.dev_web_dir, std::string(file->name),
                                         std::string(file->content_type), log, read);
            co_return co_await std::move(served);
        }
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<WebResponse>> dev_studio_page(AppStateHandle state, WebSettings settings, WebLogger log) {
    if (!settings.dev_web_dir) co_return std::nullopt;
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    auto served = serve_dev_file(std::move(pool), *settings.dev_web_dir, "studio.html", std::string(html_type),
                                 std::move(log));
    co_return co_await std::move(served);
}

}  // namespace velvary::local_web
