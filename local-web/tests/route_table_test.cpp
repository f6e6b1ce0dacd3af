// The router's matching and the local web server's route table, without a
// socket: methods, HEAD, 404, 405, decoded parameters, assets, docs and the
// development folders.

#include "velvary/local_web/server/assets.hpp"
#include "velvary/local_web/server/dev_web.hpp"
#include "run_now.hpp"
#include "velvary/local_web/server/docs.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/web_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <random>

namespace velvary::local_web {
namespace {

// Feeds in-memory requests to a router and compares the status, headers and body that come back.
// The Router tests use a small table of echo handlers, while the WebRoutes tests and most DevWeb
// tests go through RouteFixture, which builds the real route table and records its log events.
// Requests reach the router through handle_now, which runs its coroutine to the end before the
// test looks at the answer. Tests of the development folders write files to a TempDir, put its
// path in the fixture's settings and rebuild the router before asking for anything from it.
WebRequest request(std::string method, std::string target) {
    WebRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.peer.address = boost::asio::ip::make_address("127.0.0.1");
    return r;
}

// Echoes the pattern and parameters, so a test sees where a request went.
RouteHandler echo(std::string name) {
    // The name is captured by copy because the handler is kept in the router and runs after echo
    // has returned.
    return [name](const RouteCall& call) {
        std::string body = name;
        // Each parameter adds a space, its name, an equals sign and its decoded value:
        // /play/some-game/img/a.png on the play route gives "play game=some-game path=img/a.png".
        // With two parameters the expected text also depends on the order in which values is
        // walked.
        for (const auto& [k, v] : call.params.values) body += " " + k + "=" + v;
        return content_response("text/plain", body);
    };
}

// The patterns overlap on purpose-built edges: /api/profiles takes POST while the path below it
// takes GET, /api/playlist takes both, and /web/:asset stands before the longer font path, which
// still has to reach its own handler. Changing a route here changes the expected rows and the
// Allow header in the tests below.
Router sample_router() {
    Router r;
    r.get("/favicon.ico", echo("icon"));
    r.get("/api/profiles/:id", echo("lookup"));
    r.post("/api/profiles", echo("store"));
    r.get("/api/playlist", echo("playlist-get"));
    r.post("/api/playlist", echo("playlist-post"));
    r.get("/web/:asset", echo("web"));
    r.get("/web/fonts/Bungee-Regular.ttf", echo("font"));
    r.get("/play/:game/*path", echo("play"));
    r.get("/docs", echo("docs-index"));
    r.get("/docs/:page", echo("docs"));
    r.get("/", echo("root"));
    return r;
}

TEST(Router, MatchesMethodsPatternsAndParameters) {
    const Router router = sample_router();
    // A path that fits a pattern under another method gives 405, a path that fits none gives 404,
    // and a parameter that cannot be decoded gives 400. An empty segment does not fill a
    // parameter, hence 404 for /web/ and /docs/. Segments are split before decoding, so a%20b%2Fc
    // stays one id, "a b/c". %C3%A9 is a complete UTF-8 character, while %C3 alone is cut short
    // and refused like the malformed %zz and %4.
    const struct {
        std::string method, target;
        unsigned status;
        std::string body;
    } cases[] = {
        {"GET", "/favicon.ico", 200, "icon"},
        {"POST", "/favicon.ico", 405, ""},
        {"GET", "/api/profiles", 405, ""},
        {"POST", "/api/profiles", 200, "store"},
        {"GET", "/api/profiles/abc", 200, "lookup id=abc"},
        {"GET", "/api/profiles/a%20b%2Fc", 200, "lookup id=a b/c"},
        {"GET", "/api/profiles/%C3%A9", 200, "lookup id=\xC3\xA9"},
        {"GET", "/api/profiles/abc?x=1", 200, "lookup id=abc"},
        {"GET", "/api/playlist", 200, "playlist-get"},
        {"POST", "/api/playlist", 200, "playlist-post"},
        {"PUT", "/api/playlist", 405, ""},
        {"GET", "/web/fonts/Bungee-Regular.ttf", 200, "font"},
        {"GET", "/web/fonts", 200, "web asset=fonts"},
        {"GET", "/web/", 404, ""},
        {"GET", "/play/some-game/img/a.png", 200, "play game=some-game path=img/a.png"},
        {"GET", "/play/some-game/", 404, ""},
        {"GET", "/play/some-game", 404, ""},
        {"GET", "/docs", 200, "docs-index"},
        {"GET", "/docs/phone%2Dscreens", 200, "docs page=phone-screens"},
        {"GET", "/docs/", 404, ""},
        {"GET", "/Docs", 404, ""},
        {"GET", "/nowhere", 404, ""},
        {"GET", "/", 200, "root"},
        {"GET", "//", 404, ""},
        {"GET", "", 404, ""},
        {"GET", "/api/profiles/%zz", 400, "Invalid URL: cannot decode a path parameter"},
        {"GET", "/api/profiles/%C3", 400, "Invalid URL: cannot decode a path parameter"},
        {"GET", "/api/profiles/%4", 400, "Invalid URL: cannot decode a path parameter"},
    };
    for (const auto& c : cases) {
        auto answer = handle_now(router, request(c.method, c.target));
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
    }
}

// HEAD is matched against the GET routes, so it succeeds on /api/profiles/x but gets 405 on
// /api/profiles, where POST is the one registered method.
TEST(Router, HeadRunsTheGetRouteAndOthersNameTheAllowedMethods) {
    const Router router = sample_router();
    auto head = handle_now(router, request("HEAD", "/api/profiles/x"));
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "lookup id=x");  // the server sends its length only
    EXPECT_EQ(handle_now(router, request("HEAD", "/api/profiles")).status, 405u);
    auto refused = handle_now(router, request("DELETE", "/api/playlist"));
    // The methods are joined by a bare comma, and HEAD is not listed even though the GET route
    // would answer it.
    EXPECT_EQ(refused.header("allow"), "GET,POST");
    EXPECT_TRUE(refused.body.empty());
}

// A response from the layer ends the request before any route is matched, so POST /taken is
// answered although the table has no such path. An empty optional lets matching go on, and the
// requests that then end in 404 or 405 have been recorded too.
TEST(Router, TheLayerSeesEveryRequestFirst) {
    Router router = sample_router();
    std::vector<std::string> seen;
    // The return type is spelled out because the two return statements have different types, from
    // which a lambda cannot deduce one. The capture is by reference, so seen has to outlive the
    // requests.
    router.layer([&](const WebRequest& r) -> std::optional<WebResponse> {
        seen.push_back(r.method + " " + r.target);
        if (r.path() == "/taken") return content_response("text/plain", "layer");
        return std::nullopt;
    });
    EXPECT_EQ(handle_now(router, request("POST", "/taken")).body, "layer");
    EXPECT_EQ(handle_now(router, request("GET", "/nowhere")).status, 404u);
    EXPECT_EQ(handle_now(router, request("POST", "/favicon.ico")).status, 405u);
    EXPECT_EQ(seen, (std::vector<std::string>{"POST /taken", "GET /nowhere", "POST /favicon.ico"}));
}

// Owns a folder under the system's temporary directory: created on construction, removed with its
// contents on destruction. Two random numbers in the name keep test processes that run at the same
// time apart.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("velvary-web-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    void write(const std::string& name, const std::string& text) const {
        // The unnamed stream is flushed and closed at the end of this statement, so the next
        // request reads the whole text. Writing an existing name replaces its contents, which the
        // catalogue tests use to change a list between requests. Binary mode keeps line ends as
        // given.
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

// Holds its own strings, since the logger hands over the target and message as views that need not
// last beyond the call. The map lets a test look fields up by key whatever order they were logged
// in.
struct LoggedEvent {
    spdlog::level::level_enum level;
    std::string target, message;
    std::map<std::string, std::string> fields;
};

struct RouteFixture {
    // settings and log must stay declared before router: members are initialised in this order,
    // and the constructor fills router by calling make, which already reads settings.
    WebSettings settings;
    std::vector<LoggedEvent> log;
    Router router;

    RouteFixture() : router(make()) {}
    // Each call creates a fresh application state as well as a fresh router, so nothing held in
    // the earlier state carries over a rebuild. The log is a member of the fixture and does carry
    // over.
    Router make() {
        RouteOptions options;
        options.settings = settings;
        // The callback keeps a pointer to this fixture and appends to its log, so the fixture must
        // not be copied or moved while its router is in use.
        options.log = [this](spdlog::level::level_enum level, std::string_view target, std::string_view message,
                             const std::vector<LogField>& fields) {
            LoggedEvent e{level, std::string(target), std::string(message), {}};
            for (const auto& f : fields) e.fields[f.key] = f.value;
            log.push_back(std::move(e));
        };
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        auto state = std::make_shared<SharedAppState>(app_state_new("127.0.0.1:7912", "http://10.0.0.9:7913"));
        return local_web_router(state, std::move(options));
    }
    // The routes take their settings when they are built.
    void rebuild() { router = make(); }
    // The target may carry a query. The method comes second and defaults to GET, so get("/",
    // "POST") sends a POST despite the function's name.
    WebResponse get(const std::string& target, const std::string& method = "GET") {
        return handle_now(router, request(method, target));
    }
};

TEST(WebRoutes, AssetsCarryTheirTypesAndOnlyThemesAreNotCached) {
    RouteFixture f;
    const struct {
        std::string target;
        std::string type;
        std::optional<std::string> cache;
    } served[] = {
        {"/favicon.ico", "image/x-icon", std::nullopt},
        {"/apple-touch-icon.png", "image/png", std::nullopt},
        {"/web/fonts/Bungee-Regular.ttf", "font/ttf", std::nullopt},
        {"/web/fonts/Outfit-wght.woff2", "font/woff2", std::nullopt},
        {"/web/fonts/ark-pixel-16px-latin.ttf", "font/ttf", std::nullopt},
        {"/assets/jsQR.js", "text/javascript", std::nullopt},
        {"/assets/qr-scanner.js", "text/javascript", std::nullopt},
        {"/web/shell.js", "text/javascript", std::nullopt},
        {"/web/studio.js", "text/javascript", std::nullopt},
        {"/web/storage.js", "text/javascript", std::nullopt},
        {"/web/account.js", "text/javascript", std::nullopt},
        {"/web/docs.js", "text/javascript", std::nullopt},
        {"/web/site.css", "text/css", std::nullopt},
        {"/web/studio.css", "text/css", std::nullopt},
        {"/web/docs.css", "text/css", std::nullopt},
        {"/web/icon.svg", "image/svg+xml", std::nullopt},
        {"/assets/characters/sky", "image/png", "no-cache"},
        {"/assets/characters/school", "image/png", "no-cache"},
        {"/assets/characters/hallvora", "image/png", "no-cache"},
        {"/assets/characters/underwater", "image/png", "no-cache"},
        {"/assets/characters/living-room", "image/png", "no-cache"},
    };
    // An empty cache in a row means the header must be absent, not blank. The header count then
    // rules out extras: two where a cache rule is expected, otherwise the content type alone.
    for (const auto& s : served) {
        auto a = f.get(s.target);
        EXPECT_EQ(a.status, 200u) << s.target;
        EXPECT_EQ(a.header("content-type"), s.type) << s.target;
        EXPECT_EQ(a.header("cache-control"), s.cache) << s.target;
        EXPECT_EQ(a.headers.size(), s.cache ? 2u : 1u) << s.target;
        EXPECT_FALSE(a.body.empty()) << s.target;
        // Asking twice would catch a handler that gave its bytes away with the first answer.
        EXPECT_EQ(f.get(s.target).body, a.body) << s.target;
    }
    // Names match exactly: another letter case, a longer name or an empty one is a plain 404 with
    // neither body nor headers.
    for (auto missing : {"/web/Site.css", "/web/site.css.map", "/assets/characters/Sky", "/web/fonts",
                         "/assets/characters/", "/web/app.html"}) {
        auto a = f.get(missing);
        EXPECT_EQ(a.status, 404u) << missing;
        EXPECT_TRUE(a.body.empty()) << missing;
        EXPECT_TRUE(a.headers.empty()) << missing;
    }
}

TEST(WebRoutes, EmbeddedFilesAreWhatTheirTypesSay) {
    RouteFixture f;
    // compare clips the range to the body's length, so a body shorter than the prefix comes out
    // unequal instead of throwing.
    auto starts = [](const std::string& body, std::string_view magic) { return body.compare(0, magic.size(), magic) == 0; };
    // The length is given because the prefix contains zero bytes. Built from the literal alone,
    // the view would end at the first zero, be empty and match every body.
    EXPECT_TRUE(starts(f.get("/favicon.ico").body, std::string_view("\0\0\1\0", 4)));
    EXPECT_TRUE(starts(f.get("/apple-touch-icon.png").body, "\x89PNG"));
    EXPECT_TRUE(starts(f.get("/assets/characters/sky").body, "\x89PNG"));
    EXPECT_TRUE(starts(f.get("/web/fonts/Outfit-wght.woff2").body, "wOF2"));
    EXPECT_TRUE(starts(f.get("/web/fonts/ark-pixel-16px-latin.ttf").body, std::string_view("\0\1\0\0", 4)));
    EXPECT_NE(f.get("/assets/jsQR.js").body.find("jsQR"), std::string::npos);
    EXPECT_TRUE(starts(f.get("/web/icon.svg").body, "<svg"));
    // Ties the stylesheet to the route table: the font path it names is one that the asset test
    // expects to be served.
    EXPECT_NE(f.get("/web/site.css").body.find("/web/fonts/Outfit-wght.woff2"), std::string::npos);
}

TEST(WebRoutes, AppPageOnEveryPlayerPath) {
    RouteFixture f;
    auto root = f.get("/");
    EXPECT_EQ(root.status, 200u);
    EXPECT_EQ(root.header("content-type"), "text/html; charset=utf-8");
    EXPECT_FALSE(root.header("cache-control"));
    EXPECT_NE(root.body.find("<body class=\"studio-page\">"), std::string::npos);
    EXPECT_NE(root.body.find("<html lang=\"en\">"), std::string::npos);
    // The session segment is never read: one that does not decode gives the
    // page as well.
    for (auto path : {"/studio", "/mobile", "/session/abc", "/session/x%20y", "/session/%zz", "/session/%FF",
                      "/session/%4", "/?seat=3&claim=x", "/mobile?%zz"}) {
        // Comparing with the root page byte for byte shows that neither the path nor the query,
        // even an undecodable one such as ?%zz, alters the page.
        auto a = f.get(path);
        EXPECT_EQ(a.status, 200u) << path;
        EXPECT_EQ(a.body, root.body) << path;
    }
    EXPECT_EQ(f.get("/session/").status, 404u);
    // A route that reads its segment still refuses one that does not decode.
    EXPECT_EQ(f.get("/qr/%zz").status, 400u);
    // This 405 holds for the built-in page. With a development web folder set, the same POST is
    // answered with index.html.
    EXPECT_EQ(f.get("/", "POST").status, 405u);
    EXPECT_EQ(f.get("/", "HEAD").status, 200u);
}

TEST(WebRoutes, DocsPagesAreMarkedLocalWithAbsoluteDeveloperLinks) {
    RouteFixture f;
    // The number has to follow when a docs page is added or removed.
    EXPECT_EQ(docs_page_keys().size(), 19u);
    for (auto key : docs_page_keys()) {
        auto source = docs_page_source(key);
        ASSERT_TRUE(source) << key;
        std::string_view page = *source;
        // Equal first and last positions mean that the plain tag does not occur twice. They are
        // also equal, both npos, when it does not occur at all.
        EXPECT_EQ(page.find("<body>"), page.rfind("<body>")) << key;
        // The empty key is the index page, which lives at /docs without a trailing slash.
        auto a = f.get(key.empty() ? std::string("/docs") : "/docs/" + std::string(key));
        EXPECT_EQ(a.status, 200u) << key;
        EXPECT_EQ(a.header("content-type"), "text/html; charset=utf-8");
        EXPECT_NE(a.body.find("<body data-local=\"true\">"), std::string::npos) << key;
        EXPECT_EQ(a.body.find("<body>"), std::string::npos) << key;
        // No link to the developer pages may stay relative, since it would then point at the local
        // server. Links between docs pages do stay relative, as the protocol link below shows.
        EXPECT_EQ(a.body.find("href=\"/developers"), std::string::npos) << key;
        EXPECT_NE(a.body.find("href=\"https://velvary.example/developers#help/new\""), std::string::npos) << key;
        EXPECT_NE(a.body.find("href=\"/docs/protocol\""), std::string::npos) << key;
    }
    EXPECT_NE(f.get("/docs/protocol").body.find("Protocol reference"), std::string::npos);
    // The segment is decoded before the page is looked up: %2D is a hyphen. For the same reason
    // /docs/%20 below decodes to a space and is an unknown page, 404, not a bad request.
    EXPECT_EQ(f.get("/docs/phone%2Dscreens").body, f.get("/docs/phone-screens").body);
    for (auto missing : {"/docs/Protocol", "/docs/index", "/docs/%20"}) {
        auto a = f.get(missing);
        EXPECT_EQ(a.status, 404u) << missing;
        EXPECT_TRUE(a.body.empty()) << missing;
    }
}

TEST(DevWeb, AssetNamesFromPaths) {
    // /web/, /assets/ and the bare root lead to the same names. The remainder must be a known name
    // in its exact case: a subfolder or a doubled slash after /web/ gives none, and ".." is not
    // resolved, though a doubled slash at the very front is accepted.
    const struct {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {"/web/site.css", "site.css"}, {"/assets/site.css", "site.css"}, {"/site.css", "site.css"},
        {"//site.css", "site.css"},    {"/web//site.css", std::nullopt},  {"/web/sub/site.css", std::nullopt},
        {"/WEB/studio.css", std::nullopt}, {"/web/Studio.css", std::nullopt}, {"/assets/jsQR.js", "jsQR.js"},
        {"/favicon.ico", "favicon.ico"},   {"/web/../site.css", std::nullopt}, {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = dev_asset_for_path(c.path);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(got->name)) : std::nullopt, c.name) << c.path;
    }
}

TEST(DevWeb, WebFolderAnswersItsPathsFromDisk) {
    RouteFixture f;
    // Taken while no development folder is set, to compare with the answer once the folder has
    // been taken away again.
    auto embedded_icon = f.get("/favicon.ico").body;
    TempDir dir;
    dir.write("index.html", "<p>dev index</p>");
    dir.write("studio.css", "b{}");
    dir.write("studio.html", "<p>dev studio</p>");
    f.settings.dev_web_dir = dir.path;
    f.rebuild();

    auto index = f.get("/index.html?x=1");
    EXPECT_EQ(index.body, "<p>dev index</p>");
    // The whole header list is compared, so its order counts and an additional header would fail.
    EXPECT_EQ(index.headers, (HeaderList{{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"}}));
    // The folder answers ahead of the route table, so the method check that refuses a POST to /
    // does not come into play.
    EXPECT_EQ(f.get("/", "POST").body, "<p>dev index</p>");
    for (auto path : {"/web/studio.css", "/studio.css", "/assets/studio.css"}) {
        auto a = f.get(path);
        EXPECT_EQ(a.body, "b{}") << path;
        EXPECT_EQ(a.header("content-type"), "text/css") << path;
    }
    // A path the folder does not claim falls through to the routes, whose 404 has an empty body,
    // unlike the folder's own 404 with its text.
    EXPECT_EQ(f.get("/WEB/studio.css").status, 404u);
    EXPECT_TRUE(f.get("/WEB/studio.css").body.empty());
    auto studio = f.get("/studio");
    EXPECT_EQ(studio.body, "<p>dev studio</p>");
    EXPECT_EQ(studio.header("cache-control"), "no-store");

    // The folder claims every asset name it knows, even when the file is not there. The embedded
    // icon is not used as a fallback; the answer is a 404 and a warning that names the file.
    auto icon = f.get("/favicon.ico");
    EXPECT_EQ(icon.status, 404u);
    EXPECT_EQ(icon.body, "Development web file unavailable");
    EXPECT_EQ(icon.header("content-type"), "text/plain; charset=utf-8");
    // Stops the test here if nothing was logged, since back() on an empty vector is undefined.
    ASSERT_FALSE(f.log.empty());
    EXPECT_EQ(f.log.back().level, spdlog::level::warn);
    EXPECT_EQ(f.log.back().target, "velvary_local_web::dev_web");
    EXPECT_EQ(f.log.back().message, "Development web file unavailable");
    EXPECT_EQ(f.log.back().fields["name"], "favicon.ico");
    EXPECT_FALSE(f.log.back().fields["error"].empty());

    // Files are read per request, so removing one shows without a rebuild. /mobile shares
    // studio.html with /studio and is gone with it.
    std::filesystem::remove(dir.path / "studio.html");
    EXPECT_EQ(f.get("/mobile").status, 404u);
    f.settings.dev_web_dir.reset();
    f.rebuild();
    EXPECT_EQ(f.get("/favicon.ico").body, embedded_icon);
}

TEST(DevWeb, CatalogueFolderMarksThePageAndJoinsTheLists) {
    RouteFixture f;
    TempDir dir;
    f.settings.dev_catalog_dir = dir.path;
    f.rebuild();
    // Written after the rebuild, which works because the router holds the folder's path and not
    // its contents. The mark goes on each element whose class attribute is exactly discovery-page;
    // the third element has a second class and stays as it is.
    dir.write("index.html", R"(<main class="discovery-page"></main><div class="discovery-page"></div><i class="discovery-page x"></i>)");
    dir.write("foss.json", "[1,2] ");
    dir.write("commercial.json", "[3]");
    dir.write("style.css", "a{}");

    auto page = f.get("/catalog");
    EXPECT_EQ(page.body, R"(<main class="discovery-page" data-local="true"></main><div class="discovery-page" data-local="true"></div><i class="discovery-page x"></i>)");
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(f.get("/catalog.html").body, page.body);
    EXPECT_EQ(f.get("/catalog/style.css").header("content-type"), "text/css");
    EXPECT_EQ(f.get("/catalog/app.js").status, 404u);

    // The entries of foss.json come first, then those of commercial.json: [1,2] and [3] give
    // [1,2,3]. The space after the first array does no harm.
    auto list = f.get("/v1/catalog");
    EXPECT_EQ(list.body, "[1,2,3]");
    EXPECT_EQ(list.headers, (HeaderList{{"content-type", "application/json"}}));
    // Valid JSON that is not an array adds nothing, and the other file still counts.
    dir.write("foss.json", R"({"a":1})");
    EXPECT_EQ(f.get("/v1/catalog").body, "[3]");
    // Text after the array spoils the whole file, so its 3 is lost too. foss.json still holds an
    // object, which leaves an empty list and not an error.
    dir.write("commercial.json", "[3] x");
    EXPECT_EQ(f.get("/v1/catalog").body, "[]");

    // The byte \xff cannot occur in UTF-8. Such a page is passed on byte for byte, without the
    // local mark.
    dir.write("index.html", std::string("<p class=\"discovery-page\">\xff</p>"));
    EXPECT_EQ(f.get("/catalog").body, std::string("<p class=\"discovery-page\">\xff</p>"));

    // Only the catalogue folder: the app page still comes from the routes.
    EXPECT_NE(f.get("/").body.find("studio-page"), std::string::npos);
    TempDir web;
    web.write("dev.html", "dev");
    f.settings.dev_web_dir = web.path;
    f.rebuild();
    // With both folders set, each answers its own paths: dev.html comes from the web folder and
    // style.css still from the catalogue.
    EXPECT_EQ(f.get("/dev.html").body, "dev");
    EXPECT_EQ(f.get("/catalog/style.css").body, "a{}");
}

TEST(DevWeb, CatalogueEntriesComeWithTheirKeysSorted) {
    // Whatever order the files write, each entry is listed with its members
    // in ascending byte order at every depth, a repeated key keeping its
    // later value; the order of the entries stays.
    RouteFixture f;
    TempDir dir;
    f.settings.dev_catalog_dir = dir.path;
    f.rebuild();
    // commercial.json does not exist yet, so the list is made of this file alone.
    dir.write("foss.json", R"([{"title":"A","id":"a"},{"z":1,"z":2}])");
    EXPECT_EQ(f.get("/v1/catalog").body, R"([{"id":"a","title":"A"},{"z":2}])");
    // Byte order puts capitals first, so "Kind" comes before "kind" and both are kept as different
    // keys. In the inner object y appears twice: 1 is dropped, 3 stays, and x moves ahead of it.
    dir.write("foss.json", R"([{"title":"A","id":"a","media":[{"url":"u","kind":"clip","Kind":0}],"tags":{"b":1,"a":{"y":1,"x":2,"y":3}}}])");
    // Entries need not be objects: the string passes through unchanged, and the object inside the
    // nested array is sorted as well.
    dir.write("commercial.json", R"([{"id":"c","price":{"eur":5,"cents":true}},"text",[{"b":1,"a":2}]])");
    EXPECT_EQ(f.get("/v1/catalog").body,
              R"([{"id":"a","media":[{"Kind":0,"kind":"clip","url":"u"}],"tags":{"a":{"x":2,"y":3},"b":1},"title":"A"},)"
              R"({"id":"c","price":{"cents":true,"eur":5}},"text",[{"a":2,"b":1}]])");
}

TEST(DevWeb, AReadThatThrowsOnThePoolIsAnsweredLikeAMissingFile) {
    // Work that throws on the server's blocking pool (a failed allocation
    // for a large file, say) is an I/O error: the paths that name one file
    // answer the 404 with a warning naming it; the lists add nothing.
    auto pool = std::make_shared<boost::asio::thread_pool>(1);
    AppState initial = app_state_new("127.0.0.1:7912", "http://10.0.0.9:7913");
    // The pool has to be set before the next line moves this state into the shared one.
    initial.blocking = pool;
    auto state = std::make_shared<SharedAppState>(std::move(initial));
    TempDir web, catalogue;
    WebSettings settings;
    settings.dev_web_dir = web.path;
    settings.dev_catalog_dir = catalogue.path;
    // The return type is written out because a body that just throws would deduce void, which does
    // not fit DevFileRead. The path is ignored, so both folders can stay empty.
    DevFileRead throwing = [](const std::filesystem::path&) -> std::expected<std::string, std::string> {
        throw std::bad_alloc();
    };
    const struct {
        // The expected name is that of the file on disk, not the last part of the path:
        // /catalog/hls.js is reported as hls.light.min.js, and / and /catalog both as index.html.
        std::string path;
        std::optional<std::string> name;  // none: answered without a warning
    } cases[] = {
        {"/", "index.html"},         {"/dev.html", "dev.html"},         {"/web/site.css", "site.css"},
        {"/catalog", "index.html"},  {"/catalog/hls.js", "hls.light.min.js"}, {"/v1/catalog", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new log for each path, so the checks for an empty log and for the last event see
        // nothing from earlier rounds.
        std::vector<LoggedEvent> log;
        WebLogger logger = [&](spdlog::level::level_enum level, std::string_view target, std::string_view message,
                               const std::vector<LogField>& fields) {
            LoggedEvent e{level, std::string(target), std::string(message), {}};
            for (const auto& f : fields) e.fields[f.key] = f.value;
            log.push_back(std::move(e));
        };
        // Calls the layer directly, without a router. An empty result would mean that the path
        // goes on to the routes, so it is ruled out before the answer is read.
        auto answer = run_now(dev_web_layer(state, c.path, settings, logger, throwing));
        ASSERT_TRUE(answer);
        if (!c.name) {
            EXPECT_EQ(answer->status, 200u);
            EXPECT_EQ(answer->body, "[]");
            EXPECT_TRUE(log.empty());
            continue;
        }
        EXPECT_EQ(answer->status, 404u);
        EXPECT_EQ(answer->body, "Development web file unavailable");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().level, spdlog::level::warn);
        EXPECT_EQ(log.back().target, "velvary_local_web::dev_web");
        EXPECT_EQ(log.back().message, "Development web file unavailable");
        // The full map is compared: the warning carries a fixed error text, not the exception's
        // own message, and no further fields.
        EXPECT_EQ(log.back().fields, (std::map<std::string, std::string>{{"error", "background task failed"},
                                                                          {"name", *c.name}}));
    }
    // Paths of neither folder still go on to the routes.
    EXPECT_FALSE(run_now(dev_web_layer(state, "/api/playlist", settings, {}, throwing)));
    // Waits for the pool's thread to finish its work while the state, the settings and the read
    // function are still alive.
    pool->join();
}

}  // namespace
}  // namespace velvary::local_web
