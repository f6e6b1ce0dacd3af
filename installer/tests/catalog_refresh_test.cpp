// The published catalogue refresh against a loopback HTTPS server whose
// certificate comes from a throw-away CA trusted through SSL_CERT_FILE:
// what is stored, every refusal, and the schedule of the task.

#include <gtest/gtest.h>

#include <mutex>

#include "archive_builder.hpp"
#include "support.hpp"
#include "test_server.hpp"
#include "velvary/installer/catalog_refresh.hpp"
#include "velvary/installer/records.hpp"

using namespace velvary;
using namespace velvary::installer;
using namespace velvary::installer::test;
using protocol::InstallState;

namespace {

// Thirty-two letters and thirty-two zeros make 64 hexadecimal digits, the length that is accepted;
// 63 and 65 are refused further down.
const std::string kRevision = std::string(32, 'a') + std::string(32, '0');

// Makes a catalogue entry whose single download is the given URL and digest. Two calls with equal
// arguments describe the same game, which the last test uses to look up what was installed.
catalog::CatalogEntry hosted_game(const std::string& id, const std::string& url, const std::string& sha256) {
    catalog::Download d;
    d.url = url;
    d.sha256 = sha256;
    d.entrypoint = "bin/Game.exe";
    return entry_with(id, d);
}

// Writes a feed document around the games, using the catalogue's own writer for the list. The
// defaults are valid, so a test can spoil just the revision or the schema. The revision is pasted
// in without escaping.
std::string document(const std::vector<catalog::CatalogEntry>& games, std::string revision = kRevision, int schema = 1) {
    std::string list;
    catalog::write_catalog_entries_json(games, list);
    return R"({"schema":)" + std::to_string(schema) + R"(,"revision":")" + revision + R"(","games":)" + list + "}";
}

// Runs a loopback HTTPS server for each test and points refreshes at a published path below a
// "data" directory that the fixture does not create.
class Refresh : public ::testing::Test {
protected:
    TempDir tmp;
    // The server is given a pointer to this. Members are destroyed in reverse order, so tls has to
    // stay declared before server.
    TlsMaterial tls = make_tls_material();
    std::optional<CertFile> trusted;
    std::optional<TestServer> server;
    fs::path published = tmp.path() / "data" / "published-catalog.json";

    void SetUp() override {
        // The certificate file is written before CertFile is given its path, and both are in place
        // before the first request.
        write_file(tmp.path() / "ca.pem", tls.ca_pem);
        trusted.emplace(tmp.path() / "ca.pem");
        server.emplace(&tls);
    }

    std::string feed(const std::string& target = "/v1/game-catalog") { return server->url(target); }
    // The digest belongs to no file and nothing is served at /quiz.zip. A refresh still succeeds,
    // as storing the document does not depend on the games behind it.
    std::string valid_body() { return document({hosted_game("quiz", server->url("/quiz.zip"), std::string(64, 'b'))}); }
    std::expected<RefreshOutcome, std::string> refresh(const std::string& url) { return refresh_published_catalog(url, published, with_http(catalog_feed_limits())); }
    // No temporary file is left beside the published one.
    void expect_no_leftovers() {
        // Names starting with ".catalog-" are those of the temporary files that a replacement goes
        // through.
        for (const auto& name : names_in(published.parent_path())) EXPECT_FALSE(name.starts_with(".catalog-")) << name;
    }
};

TEST_F(Refresh, StoresTheBodyByteForByteAndThenChangesNothing) {
    // White space after the document is part of what is stored.
    const std::string body = valid_body() + " \r\n\t";
    // The query string is part of the address that the server answers, so the refresh has to send
    // it along.
    server->serve("/v1/game-catalog?channel=stable", Response{.body = body});
    ASSERT_EQ(refresh(feed("/v1/game-catalog?channel=stable")), RefreshOutcome::changed);
    EXPECT_EQ(read_file(published), body);
    expect_no_leftovers();

    // Equal contents would not reveal a rewrite with the same bytes; an unmoved write time shows
    // that the file was left alone.
    const auto stamp = fs::last_write_time(published);
    EXPECT_EQ(refresh(feed("/v1/game-catalog?channel=stable")), RefreshOutcome::unchanged);
    EXPECT_EQ(fs::last_write_time(published), stamp);

    // Only white space differs: still a change.
    server->serve("/v1/game-catalog?channel=stable", Response{.body = valid_body()});
    EXPECT_EQ(refresh(feed("/v1/game-catalog?channel=stable")), RefreshOutcome::changed);
    EXPECT_EQ(read_file(published), valid_body());
    expect_no_leftovers();
}

TEST_F(Refresh, FeedAddressesRefusedBeforeAnyRequest) {
    const std::string port = std::to_string(server->port());
    // Addresses that cannot be parsed and those that break the feed's rules get different texts.
    // Port 99999 is above 65535, so it counts as unparsable. A user name alone, a password alone
    // and a fragment are each enough for a refusal.
    const struct {
        std::string feed;
        const char* failure;
    } cases[] = {
        {"", "Invalid catalog URL"},
        {"not a url", "Invalid catalog URL"},
        {"https://127.0.0.1:99999/v1/game-catalog", "Invalid catalog URL"},
        {"http://127.0.0.1:" + port + "/v1/game-catalog", "Catalog feeds require HTTPS without credentials"},
        {"https://user@127.0.0.1:" + port + "/v1/game-catalog", "Catalog feeds require HTTPS without credentials"},
        {"https://:secret@127.0.0.1:" + port + "/v1/game-catalog", "Catalog feeds require HTTPS without credentials"},
        {"https://127.0.0.1:" + port + "/v1/game-catalog#top", "Catalog feeds require HTTPS without credentials"},
        {"file:///etc/passwd", "Catalog feeds require HTTPS without credentials"},
    };
    // A valid document waits at this path, so a case that wrongly got through would succeed or at
    // least be counted.
    server->serve("/v1/game-catalog", Response{.body = valid_body()});
    for (const auto& c : cases) {
        EXPECT_EQ(refresh(c.feed), std::unexpected(std::string(c.failure))) << c.feed;
    }
    EXPECT_EQ(server->requests("/v1/game-catalog"), 0);
    EXPECT_FALSE(fs::exists(published));
}

TEST(CheckPublishedCatalog, AGamesListWrittenOverTheLimitIsRefused) {
    // The list as written again, not the body, is what this limit weighs:
    // exactly the limit passes, one byte more fails with the revision's text.
    catalog::PublishedCatalog document{1, kRevision, {hosted_game("quiz", "https://127.0.0.1/quiz.zip", std::string(64, 'b'))}};
    // An empty tagline, unlike an absent one, already puts its key and quotes into the written
    // list. From here each "x" adds exactly one byte.
    document.games.front().tagline = "";
    std::string written;
    catalog::write_catalog_entries_json(document.games, written);
    // If the list with the empty tagline takes n bytes, limit minus n letters bring it to the
    // limit exactly.
    document.games.front().tagline = std::string(catalog_body_limit - written.size(), 'x');
    EXPECT_EQ(check_published_catalog(document), (std::expected<void, std::string>{}));
    *document.games.front().tagline += "x";
    EXPECT_EQ(check_published_catalog(document), std::unexpected(std::string("Invalid catalog revision")));
}

TEST_F(Refresh, DocumentsRefused) {
    const std::string zip_url = server->url("/quiz.zip");
    // These two games break different rules, one the https rule for downloads and the other the
    // form of an id, so that both can be looked for in a single error.
    auto http_game = hosted_game("plain", "http://127.0.0.1/plain.zip", std::string(64, 'c'));
    auto bad_id = hosted_game("Bad Id", zip_url, std::string(64, 'c'));
    const struct {
        const char* name;
        std::string body;
        // Empty means that the exact wording is left open: the refresh must fail with some text,
        // whatever it says.
        std::string failure;
    } cases[] = {
        {"schema 2", document({hosted_game("quiz", zip_url, std::string(64, 'b'))}, kRevision, 2),
         "Unsupported catalog schema"},
        {"63 digits", document({}, kRevision.substr(1)), "Invalid catalog revision"},
        {"65 digits", document({}, kRevision + "0"), "Invalid catalog revision"},
        {"a g", document({}, "g" + kRevision.substr(1)), "Invalid catalog revision"},
        {"two hosted problems", document({http_game, bad_id}), ""},
        {"not a document", "<html>moved</html>", ""},
        {"trailing text", document({}) + " x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->serve("/v1/game-catalog", Response{.body = c.body});
        const auto outcome = refresh(feed());
        ASSERT_FALSE(outcome);
        if (!c.failure.empty()) {
            EXPECT_EQ(outcome.error(), c.failure);
        } else {
            EXPECT_FALSE(outcome.error().empty());
        }
        // No case stores anything and the test starts without a published file, so its mere
        // existence would show that a refused document was written.
        EXPECT_FALSE(fs::exists(published));
    }
    server->serve("/v1/game-catalog", Response{.body = document({http_game, bad_id})});
    const auto both = refresh(feed());
    ASSERT_FALSE(both);
    // Both problems have to be reported, joined by "; ", rather than just the first.
    EXPECT_NE(both.error().find("; "), std::string::npos) << both.error();
    EXPECT_NE(both.error().find("https"), std::string::npos) << both.error();
    EXPECT_NE(both.error().find("kebab-case"), std::string::npos) << both.error();
    // Upper-case digits are a fine revision.
    server->serve("/v1/game-catalog", Response{.body = document({}, std::string(64, 'F'))});
    EXPECT_EQ(refresh(feed()), RefreshOutcome::changed);
}

TEST_F(Refresh, SizeLimitOfTheBody) {
    const std::string doc = document({});
    // Spaces after the document are accepted, so padding reaches the limit without changing what
    // the document says.
    const std::string exact = doc + std::string(catalog_body_limit - doc.size(), ' ');
    server->serve("/v1/game-catalog", Response{.body = exact, .piece = 1 << 20});
    EXPECT_EQ(refresh(feed()), RefreshOutcome::changed);
    EXPECT_EQ(fs::file_size(published), catalog_body_limit);

    // One byte more, without a stated length, in pieces: refused.
    fs::remove(published);
    // With no stated length, the excess can be noticed only by counting bytes as they arrive.
    server->serve("/v1/game-catalog", Response{.body = exact + " ", .state_length = false, .piece = 1 << 20});
    EXPECT_EQ(refresh(feed()), std::unexpected(std::string("Catalog exceeds 16 MiB")));
    EXPECT_FALSE(fs::exists(published));
}

TEST_F(Refresh, ServerAnswersThatFail) {
    // This text is not a catalogue at all, and it has to survive each failure below unread and
    // unchanged.
    write_file(published, "old");
    // The error answers carry a valid document, so it is the status that makes them fail and not
    // the body.
    server->serve("/gone", Response{.status = "404 Not Found", .body = valid_body()});
    server->serve("/busy", Response{.status = "503 Service Unavailable", .body = valid_body()});
    server->serve("/moved", redirect_to(server->url("/v1/game-catalog"), "301 Moved Permanently"));
    server->serve("/v1/game-catalog", Response{.body = valid_body()});
    const auto gone = refresh(feed("/gone"));
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().find("404"), std::string::npos) << gone.error();
    const auto busy = refresh(feed("/busy"));
    ASSERT_FALSE(busy);
    EXPECT_NE(busy.error().find("503"), std::string::npos) << busy.error();
    // Not followed: the redirect's empty body is what fails.
    EXPECT_FALSE(refresh(feed("/moved")));
    // The redirect points at a valid document on the same server. No request for it proves that
    // the redirect was not followed.
    EXPECT_EQ(server->requests("/v1/game-catalog"), 0);
    EXPECT_EQ(read_file(published), "old");
}

TEST_F(Refresh, UntrustedCertificateFails) {
    // A second, separate CA. The fixture's certificate file still names the first one, so this
    // server's certificate cannot be verified.
    const TlsMaterial stranger = make_tls_material();
    TestServer other(&stranger);
    other.serve("/v1/game-catalog", Response{.body = valid_body()});
    const auto outcome = refresh(other.url("/v1/game-catalog"));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("certificate"), std::string::npos) << outcome.error();
}

TEST_F(Refresh, PublishedPathWithoutParent) {
    server->serve("/v1/game-catalog", Response{.body = valid_body()});
    EXPECT_EQ(refresh_published_catalog(feed(), "", with_http(catalog_feed_limits())), std::unexpected(std::string("Missing catalog parent")));
    // std::filesystem gives "/" as its own parent_path(), so testing for an empty parent would not
    // catch the root.
    EXPECT_EQ(refresh_published_catalog(feed(), "/", with_http(catalog_feed_limits())), std::unexpected(std::string("Missing catalog parent")));
}

// The temporary file must be created new. If the name is taken, the call fails, and it neither
// overwrites nor removes the file it did not create, nor touches the target.
TEST(ReplaceCatalogFile, RefusesAnExistingTemporaryName) {
    TempDir tmp;
    write_file(tmp.path() / ".catalog-x", "someone else's");
    const auto replaced = replace_catalog_file(tmp.path() / ".catalog-x", "new", tmp.path() / "published.json");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(tmp.path() / ".catalog-x"), "someone else's");
    EXPECT_FALSE(fs::exists(tmp.path() / "published.json"));
}

// A clock that jumps: each wait moves now to the due time (unless it is
// past), and each tick may take time of its own.
class JumpingClock final : public RefreshClock {
public:
    // The start is well away from zero; the schedule test looks only at differences from it.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
    // The number of ticks the schedule may still run, as each one is preceded by a wait.
    std::size_t waits_left = 0;

    std::chrono::steady_clock::time_point now() override { return at; }
    bool sleep_until(std::chrono::steady_clock::time_point due) override {
        // False tells the schedule to stop. It is the only way a test ends the loop.
        if (waits_left == 0) return false;
        --waits_left;
        // A due time already past leaves the clock where it is, so time does not run backwards
        // after a slow tick.
        if (due > at) at = due;
        return true;
    }
};

// The period is 900 s, so ticks are due at 0, 900, 1800, 2700 and 3600. The first runs until 2000,
// past two due times; these are caught up at 2000 and, after 10 s of work, at 2010. That tick ends
// at 2020, so the next waits for 2700 and the rhythm is back on the original times.
TEST(RefreshSchedule, TicksKeepToTheStartNotToTheirEnds) {
    using std::chrono::seconds;
    JumpingClock clock;
    const auto start = clock.at;
    clock.waits_left = 5;
    std::vector<seconds> ran_at;
    run_on_schedule(clock, catalog_refresh_period, [&] {
        // The time is noted before the clock moves on, so ran_at holds starts and not ends.
        ran_at.push_back(std::chrono::duration_cast<seconds>(clock.at - start));
        // The first pass takes 2,000 s; the others take 10 s.
        clock.at += ran_at.size() == 1 ? seconds(2000) : seconds(10);
    });
    EXPECT_EQ(ran_at, (std::vector<seconds>{seconds(0), seconds(2000), seconds(2010), seconds(2700), seconds(3600)}));
}

TEST(RefreshTask, ChangedFeedLogsAndInstallsTheNewGame) {
    TempDir tmp;
    TrustedServer https(tmp.path());
    TestServer& server = https.server();
    // The digest in the feed is computed from this archive, since here the game is really
    // downloaded and installed.
    const std::string zip = build_archive(ArchiveKind::zip, {dir_item("bin/"), file_item("bin/Game.exe", "MZ-game", 0755)});
    server.serve("/quiz.zip", Response{.body = zip});
    const std::string body = document({hosted_game("quiz", server.url("/quiz.zip"), sha256_hex(zip))});
    server.serve("/feed", Response{.body = body});
    server.serve("/broken", Response{.body = "nope"});

    std::mutex mutex;
    std::vector<std::string> lines;
    InstallerLog log = [&](const LogLine& line) {
        // The lock keeps the list whole if log calls come from more than one thread.
        std::lock_guard g(mutex);
        std::string text = std::string(line.target) + ": " + std::string(line.message);
        // Fields follow the message as key=value, which gives lines such as "velvary_installer:
        // prewarming eligible games count=1".
        for (const auto& f : line.fields) text += " " + f.key + "=" + f.value;
        lines.push_back(std::move(text));
    };
    RefreshSettings settings;
    settings.feed_limits = with_http(catalog_feed_limits());
    settings.install_limits = with_http();
    settings.published = tmp.path() / "published.json";
    settings.feed = server.url("/feed");
    settings.catalog_dir = tmp.path() / "catalog";
    settings.install_dir = tmp.path() / "games";
    // The directory exists but is empty, so the one game to install can come from the feed alone.
    fs::create_directories(settings.catalog_dir);
    auto [status, reports] = install_status_channel();
    settings.status = std::move(status);
    settings.log = log;

    JumpingClock clock;
    // Two ticks: the first stores the document and installs the game, the second finds the same
    // bytes and must log nothing.
    clock.waits_left = 2;
    catalog_refresh_task(settings, clock);
    // Gives up the sending end, so that the receive loop below comes to an end instead of waiting
    // for further reports.
    settings.status.reset();

    EXPECT_EQ(read_file(settings.published), body);
    // Stops the test before lines[0] and lines[1] are read if there are fewer.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "velvary_daemon: Published game catalog refreshed");
    EXPECT_EQ(lines[1], "velvary_installer: prewarming eligible games count=1");
    // The second tick found the same bytes: nothing more.
    EXPECT_EQ(lines.size(), 2u);
    std::vector<InstallState> states;
    while (auto s = reports.receive()) states.push_back(s->state);
    ASSERT_FALSE(states.empty());
    // Only the first and last states are fixed; how many reports come between them is left open.
    EXPECT_EQ(states.front(), InstallState::queued);
    EXPECT_EQ(states.back(), InstallState::installed);
    // The entry is built afresh from the same URL and digest, so the lookup rests on those values
    // and on what is on disk.
    EXPECT_TRUE(find_installed_catalog_game(hosted_game("quiz", server.url("/quiz.zip"), sha256_hex(zip)), settings.install_dir));

    // A failing feed keeps the file and says so.
    settings.feed = server.url("/broken");
    // The used-up clock is given one more tick. The task runs without a status channel this time.
    clock.waits_left = 1;
    catalog_refresh_task(settings, clock);
    ASSERT_EQ(lines.size(), 3u);
    // The reason after "error=" is left open; the third line has to say that the offline catalogue
    // is kept.
    EXPECT_TRUE(lines[2].starts_with("velvary_daemon: Keeping the offline game catalog error=")) << lines[2];
    EXPECT_EQ(read_file(settings.published), body);
}

}  // namespace
