/*
 * Runs catalogue installs against loopback test servers and compares three results: the sequence
 * of status reports, the exact error text, and the tree left on disk. The first test shows the
 * usual path: build an archive, serve it, make a catalogue entry carrying its digest, call
 * install_catalog_entry with a sink that collects reports, then look under the install root.
 * Responses can be sent in pieces with a hook after each, and the hooks wait on the collected
 * reports or on a gate, so a test decides how far a download has got. Locks and an atomic guard
 * what the hooks share with the installing thread. The later HTTPS tests add certificate checks
 * and launch what was installed.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <atomic>
#include <future>
#include <regex>

#include <boost/asio/ip/tcp.hpp>

#include "archive_builder.hpp"
#include "support.hpp"
#include "test_server.hpp"
#include "velvary/installer/install.hpp"
#include "velvary/installer/layout.hpp"
#include "velvary/installer/shelf_entry.hpp"
#include "velvary/platform/fd_wait.hpp"
#include "velvary/platform/process.hpp"

using namespace velvary;
using namespace velvary::installer;
using namespace velvary::installer::test;
using protocol::InstallState;
using protocol::InstallStatus;

namespace {

// The reports of one install, in order; a test can wait for one to arrive.
class Reports {
public:
    // The returned function holds a bare pointer to this object, so a Reports has to outlive the
    // install it was handed to.
    StatusSink sink() {
        return [this](InstallStatus s) {
            std::lock_guard g(mutex_);
            seen_.push_back(std::move(s));
            changed_.notify_all();
        };
    }
    // Returns a copy taken under the lock, so a test can compare it while an install on another
    // thread may still be adding reports.
    std::vector<InstallStatus> all() const {
        std::lock_guard g(mutex_);
        return seen_;
    }
    // Waits (bounded) until a `downloading` report with this percent arrived.
    bool wait_percent(std::uint8_t percent) {
        std::unique_lock g(mutex_);
        // The predicate scans the whole list and not just the newest report, so a percentage that
        // arrived before the call, or was already followed by others, counts at once. After ten
        // seconds without a match the result is false.
        return changed_.wait_for(g, std::chrono::seconds(10), [&] {
            for (const auto& s : seen_) {
                if (s.state == InstallState::downloading && s.percent == percent) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<InstallStatus> seen_;
};

// A gate a response waits at until the test opens it (bounded, so a failing
// test cannot hang).
class Gate {
public:
    // An opened gate stays open: later waits return at once, and opening it twice does no harm.
    // The fixture's destructor relies on this, as some tests have opened it by then.
    void open() {
        std::lock_guard g(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock g(mutex_);
        // The result is dropped on purpose of the bound: after ten seconds the response goes on as
        // if the gate had been opened.
        changed_.wait_for(g, std::chrono::seconds(10), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A loopback port that was free a moment ago and has no listener now.
unsigned short closed_port() {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. It is read while the acceptor is still open; the
    // acceptor then closes on return, which leaves the port without a listener.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// A steady clock that stands still until told to move: the start is read once at construction and
// just the offset changes. The offset is atomic because a response hook advances it while the
// download reads the time.
class FakeClock {
public:
    std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::milliseconds(offset_.load()); }
    void advance(std::chrono::milliseconds by) { offset_ += by.count(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset_{0};
};

// Builds an expected report. Reports are compared whole, so the title made here has to equal the
// one entry_with gives to an entry of the same id.
InstallStatus status(const std::string& id, InstallState state, std::optional<std::uint8_t> percent = std::nullopt,
                     std::optional<std::string> label = std::nullopt) {
    return InstallStatus{id, "Title of " + id, state, percent, std::move(label)};
}

// Leaves `runtime` unset; a test that needs one assigns it to the finished entry before
// installing.
catalog::Download download_of(std::string url, std::string sha256, std::optional<std::string> entrypoint = std::nullopt) {
    catalog::Download d;
    d.url = std::move(url);
    d.sha256 = std::move(sha256);
    d.entrypoint = std::move(entrypoint);
    return d;
}

// The list names bin/ as a directory but data/ only through the file in it, and the tree check of
// the first test expects both after unpacking.
const std::vector<ArchiveItem> kGameFiles = {dir_item("bin/"), file_item("bin/Game.exe", "MZ-game", 0755),
                                             file_item("data/level.txt", std::string(3000, 'L'))};

// Members are destroyed in reverse order, so moving `server` above the gate, the clock or the
// reports would let a response still running touch an object that is already gone.
class Install : public ::testing::Test {
protected:
    // What the server's responses wait on outlives the server, which ends
    // (and joins its connections) first.
    TempDir tmp;
    // Just a path: nothing creates it here, which lets a test check that a refused install did not
    // create it either.
    fs::path root = tmp.path() / "games";
    Reports reports;
    Gate gate;
    FakeClock clock;
    TestServer server;

    // Runs before any member is destroyed. A response still held at the gate is let go here;
    // otherwise the server's end, which joins its connections, could take until the gate's ten
    // seconds are over.
    ~Install() override { gate.open(); }

    // Serves the bytes at `target` and gives a catalogue entry for them.
    catalog::CatalogEntry serve_game(const std::string& id, const std::string& target, const std::string& bytes,
                                     std::optional<std::string> entrypoint, Response response = {}) {
        // Replaces whatever body the caller set, so `response` just carries the manner of sending.
        // The digest is taken from the same bytes, so an entry made here matches what is served
        // unless the test changes it afterwards.
        response.body = bytes;
        server.serve(target, std::move(response));
        return entry_with(id, download_of(server.url(target), sha256_hex(bytes), std::move(entrypoint)));
    }

    // Names under the install root other than finished version directories.
    std::set<std::string> working_names() {
        // Holds paths relative to the root, not bare names, so comparing two results also shows
        // whether a file is still in the same directory.
        std::set<std::string> out;
        for (const auto& p : tree_of(root)) {
            const auto name = fs::path(p).filename().string();
            if (name.starts_with(".download-") || name.starts_with(".staging-")) out.insert(p);
        }
        return out;
    }
};

TEST_F(Install, ZipGameFromTheLoopbackServer) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    Response pieces;
    // Rounds up, so there are at most four pieces. With 401 bytes a piece is 101 bytes, and the
    // running totals 101, 202, 303 and 401 give 25, 50, 75 and 100 percent.
    pieces.piece = (zip.size() + 3) / 4;
    // One piece at a time: the next goes out once the last one's report is in.
    pieces.after_piece = [this, size = zip.size()](std::size_t sent) {
        // Uses the same rounding down as the expected list below. Without the wait, the client
        // could receive two pieces in one read and skip a percentage, and the exact comparison
        // would then depend on timing.
        reports.wait_percent(static_cast<std::uint8_t>(sent * 100 / size));
    };
    const auto entry = serve_game("quiz", "/dl/Quiz.zip", zip, "bin/Game.exe", pieces);
    const auto& download = entry.downloads.at(kOwnPlatform);

    const auto installed = install_catalog_entry(entry, root, reports.sink(), with_http());
    ASSERT_TRUE(installed) << install_error_display(installed.error());
    const fs::path version = root / "quiz" / download.sha256;
    EXPECT_EQ(*installed, (InstalledGame{version, version / "bin/Game.exe", std::nullopt}));

    std::vector<InstallStatus> expected = {status("quiz", InstallState::downloading, 0)};
    std::uint8_t last = 0;
    // Replays the server's pieces to derive the expected percentages. The total is capped at the
    // archive's size because the last piece may be shorter: for 401 bytes the fourth step would be
    // 404, and without the cap the loop would use that.
    for (std::size_t sent = pieces.piece;; sent += pieces.piece) {
        const auto percent = static_cast<std::uint8_t>(std::min(sent, zip.size()) * 100 / zip.size());
        // A percentage is expected only when it has grown, so pieces that round to the same number
        // would give one report, not two.
        if (percent > last) expected.push_back(status("quiz", InstallState::downloading, last = percent));
        if (sent >= zip.size()) break;
    }
    expected.push_back(status("quiz", InstallState::verifying));
    expected.push_back(status("quiz", InstallState::extracting));
    expected.push_back(status("quiz", InstallState::installed));
    EXPECT_EQ(reports.all(), expected);

    // Exactly the unpacked files and the two records, nothing else anywhere.
    EXPECT_EQ(tree_of(root), (std::set<std::string>{"quiz", "quiz/" + download.sha256, "quiz/" + download.sha256 + "/bin",
                                                    "quiz/" + download.sha256 + "/bin/Game.exe",
                                                    "quiz/" + download.sha256 + "/data",
                                                    "quiz/" + download.sha256 + "/data/level.txt",
                                                    "quiz/" + download.sha256 + "/.velvary-install.json",
                                                    "quiz/" + download.sha256 + "/.velvary-entry.json"}));
    // Compared as text, so the order of the keys and the lack of spaces are part of what is
    // checked.
    EXPECT_EQ(read_file(version / ".velvary-install.json"),
              R"({"sha256":")" + download.sha256 + R"(","url":")" + download.url + R"("})");
    EXPECT_EQ(read_file(version / ".velvary-entry.json"), entry.to_json());
    EXPECT_EQ(read_install_record(version, download), version / "bin/Game.exe");
    // The lookup that takes just the entry and the root has to give the same result as the install
    // that has just run.
    EXPECT_EQ(find_installed_catalog_game(entry, root), *installed);

    // Installed already: no request, no progress, only the final report.
    Reports again;
    ASSERT_TRUE(install_catalog_entry(entry, root, again.sink(), with_http()));
    EXPECT_EQ(server.requests("/dl/Quiz.zip"), 1);
    EXPECT_EQ(again.all(), (std::vector<InstallStatus>{status("quiz", InstallState::installed)}));
}

// Covers a game that needs a second download to run. The runtime is installed first, into a
// directory of its own under .runtimes, where other games can share it.
TEST_F(Install, TarGzGameWithItsRuntime) {
    const std::string runtime_zip = build_archive(ArchiveKind::zip, {file_item("love.exe", "MZ-runtime", 0755)});
    server.serve("/rt/love.zip", Response{.body = runtime_zip});
    const std::string tgz = build_archive(ArchiveKind::tar_gz, {file_item("main.lua", "print(1)")});
    // The catalogue's digest in upper case still matches.
    std::string upper = sha256_hex(tgz);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto entry = serve_game("quiz", "/dl/quiz.tgz", tgz, "main.lua");
    // A reference into the entry, so the digest and the runtime set below are part of what gets
    // installed.
    auto& download = entry.downloads.at(kOwnPlatform);
    download.sha256 = upper;
    download.runtime = catalog::RuntimeDownload{"love", server.url("/rt/love.zip"), sha256_hex(runtime_zip), "love.exe",
                                                catalog::RuntimeArgument::game_directory};

    const auto installed = install_catalog_entry(entry, root, reports.sink(), with_http());
    ASSERT_TRUE(installed) << install_error_display(installed.error());
    // The directory carries the digest in lower case although the entry spells it in upper case,
    // so both spellings lead to one installed version.
    const fs::path version = root / "quiz" / sha256_hex(tgz);
    const fs::path runtime_dir = root / ".runtimes" / "love" / sha256_hex(runtime_zip);
    EXPECT_EQ(*installed, (InstalledGame{version, version / "main.lua",
                                         InstalledRuntime{runtime_dir / "love.exe", catalog::RuntimeArgument::game_directory}}));
    EXPECT_EQ(read_file(runtime_dir / ".velvary-install.json"),
              R"({"sha256":")" + sha256_hex(runtime_zip) + R"(","url":")" + server.url("/rt/love.zip") + R"("})");
    // The runtime keeps just the install record; the copy of the catalogue entry belongs to the
    // game's version directory.
    EXPECT_FALSE(fs::exists(runtime_dir / ".velvary-entry.json"));
    // Unlike the directory name, the record repeats the digest as the catalogue spelled it, here
    // in upper case.
    EXPECT_EQ(read_file(version / ".velvary-install.json"), R"({"sha256":")" + upper + R"(","url":")" + download.url + R"("})");

    // Runtime and game both go through downloading under the game's name.
    std::vector<InstallState> states;
    for (const auto& s : reports.all()) {
        EXPECT_EQ(s.game, "quiz");
        // Folds neighbouring reports with the same state into one, because how many percentages a
        // transfer yields is not fixed here. Downloading at 0, downloading at 100, verifying
        // becomes downloading, verifying.
        if (states.empty() || states.back() != s.state) states.push_back(s.state);
    }
    EXPECT_EQ(states, (std::vector<InstallState>{InstallState::downloading, InstallState::verifying, InstallState::extracting,
                                                  InstallState::downloading, InstallState::verifying, InstallState::extracting,
                                                  InstallState::installed}));

    // A second game on the same runtime finds it installed.
    const std::string other = build_archive(ArchiveKind::tar_gz, {file_item("main.lua", "print(2)")});
    auto second = serve_game("trivia", "/dl/trivia.tar.gz", other, "main.lua");
    second.downloads.at(kOwnPlatform).runtime = download.runtime;
    ASSERT_TRUE(install_catalog_entry(second, root, nullptr, with_http()));
    // Still one request after two games: the second install took the runtime from disk.
    EXPECT_EQ(server.requests("/rt/love.zip"), 1);
}

TEST_F(Install, SingleFileDownloads) {
    const auto entry = serve_game("quiz", "/dl/Quiz.exe", "MZ-single", std::nullopt);
    const auto installed = install_catalog_entry(entry, root, reports.sink(), with_http());
    ASSERT_TRUE(installed);
    // With no entrypoint declared, the file keeps the last part of its address as its name and is
    // itself the entry.
    EXPECT_EQ(installed->entry, installed->dir / "Quiz.exe");
    EXPECT_EQ(read_file(installed->entry), "MZ-single");

    // A name with a query is kept whole and is no archive.
    const auto queried = serve_game("trivia", "/dl/run.zip?v=2", "MZ-query", std::nullopt);
    const auto with_query = install_catalog_entry(queried, root, nullptr, with_http());
    ASSERT_TRUE(with_query);
    EXPECT_EQ(with_query->entry.filename(), "run.zip?v=2");
}

TEST_F(Install, NoStatedLengthAndEmptyBody) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    const auto entry = serve_game("quiz", "/dl/quiz.zip", zip, "bin/Game.exe", Response{.state_length = false});
    ASSERT_TRUE(install_catalog_entry(entry, root, reports.sink(), with_http()));
    // Without a stated length there is no total to take a percentage of, so the whole transfer
    // gives one downloading report with no percent.
    EXPECT_EQ(reports.all(), (std::vector<InstallStatus>{status("quiz", InstallState::downloading), status("quiz", InstallState::verifying),
                                                          status("quiz", InstallState::extracting), status("quiz", InstallState::installed)}));

    Reports empty;
    const auto nothing = serve_game("blank", "/dl/blank", "", std::nullopt);
    const auto installed = install_catalog_entry(nothing, root, empty.sink(), with_http());
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->entry.filename(), "blank");
    // An empty body with its length stated gives 0 percent once and no 100. The later states
    // follow as usual, extracting included, although this is a single file and no archive.
    EXPECT_EQ(empty.all(), (std::vector<InstallStatus>{status("blank", InstallState::downloading, 0), status("blank", InstallState::verifying),
                                                        status("blank", InstallState::extracting), status("blank", InstallState::installed)}));
}

TEST_F(Install, FailuresLeaveTheInstallDirectoryClean) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    const std::string digest = sha256_hex(zip);
    server.serve("/dl/quiz.zip", Response{.body = zip});
    // The entry for this target carries the digest of the full archive, and the failure has to
    // come from the missing bytes rather than from a mismatch.
    server.serve("/dl/cut.zip", Response{.body = zip, .cut_after = zip.size() / 2});
    server.serve("/dl/evil.zip", Response{.body = build_archive(ArchiveKind::zip, {file_item("ok", "ok"), file_item("../evil", "x")})});
    server.serve("/dl/Quiz.exe", Response{.body = "MZ"});
    // Redirects to itself, so following it can end only at the client's limit.
    server.serve("/dl/redirect-loop", redirect_to("/dl/redirect-loop"));
    // Still 64 hex digits, so it gets as far as the comparison with the downloaded file. Being in
    // upper case, it also shows that the message quotes the catalogue's spelling unchanged.
    const std::string wrong = std::string(63, 'A') + "B";

    struct Case {
        std::string what;
        std::string target;
        std::string sha256;
        std::optional<std::string> entrypoint;
        std::string label;  // the exact text, or a regular expression when `pattern`
        bool pattern = false;
        // False where the failure comes before any progress: the failed report is then the one
        // report of the whole install.
        bool downloaded = true;
    } cases[] = {
        {"not found", "/dl/missing.zip", digest, "bin/Game.exe",
         "download failed: HTTP 404 Not Found fetching " + server.url("/dl/missing.zip"), false, false},
        {"wrong hash", "/dl/quiz.zip", wrong, "bin/Game.exe",
         "sha256 mismatch: catalogue says " + wrong + ", downloaded file is " + digest},
        {"body cut short", "/dl/cut.zip", digest, "bin/Game.exe", "download failed: transfer closed with [0-9]+ bytes remaining to read", true},
        {"entrypoint missing", "/dl/quiz.zip", digest, "bin/Other.exe", "could not extract archive: Declared entrypoint is missing"},
        {"entrypoint is a directory", "/dl/quiz.zip", digest, "bin", "could not extract archive: Declared entrypoint is missing"},
        {"entrypoint outside", "/dl/quiz.zip", digest, "../quiz.zip",
         "could not extract archive: Declared entrypoint is outside the install directory"},
        {"single file under another name", "/dl/Quiz.exe", sha256_hex("MZ"), "Game.exe",
         "could not extract archive: Declared entrypoint is missing"},
        {"hostile archive", "/dl/evil.zip", sha256_hex(build_archive(ArchiveKind::zip, {file_item("ok", "ok"), file_item("../evil", "x")})),
         "ok", "could not extract archive: entry path leaves the staging directory: ../evil"},
        {"too many redirects", "/dl/redirect-loop", digest, std::nullopt, "download failed: Maximum \\(10\\) redirects followed", true, false},
    };
    // The cases share one root and run in turn, so something left behind by one would also show up
    // in the tree check of the next.
    for (const auto& c : cases) {
        Reports seen;
        const auto entry = entry_with("quiz", download_of(server.url(c.target), c.sha256, c.entrypoint));
        const auto result = install_catalog_entry(entry, root, seen.sink(), with_http());
        ASSERT_FALSE(result) << c.what;
        const std::string label = install_error_display(result.error());
        if (c.pattern) {
            // The expression has to match the whole label, not a part of it.
            EXPECT_TRUE(std::regex_match(label, std::regex(c.label))) << c.what << ": " << label;
        } else {
            EXPECT_EQ(label, c.label) << c.what;
        }
        const auto all = seen.all();
        ASSERT_FALSE(all.empty()) << c.what;
        // The failed report carries the same text as the returned error and no percentage, so a
        // caller that follows just the reports learns the same reason.
        EXPECT_EQ(all.back(), status("quiz", InstallState::failed, std::nullopt, label)) << c.what;
        // A refused status comes before anything is reported or created.
        if (!c.downloaded) EXPECT_EQ(all.size(), 1u) << c.what;
        // The game's directory stays, even after the 404, but it has to be empty: no download
        // file, no staging directory, no version. Staging directories sit inside it, so an
        // unpacked "../evil" would appear here as quiz/evil.
        EXPECT_EQ(tree_of(root), (std::set<std::string>{"quiz"})) << c.what;
        EXPECT_FALSE(fs::exists(tmp.path() / "evil")) << c.what;
    }
    // Ten followed redirects and the first request make eleven at the most.
    EXPECT_LE(server.requests("/dl/redirect-loop"), 11);

    // Nobody listens: the client's own text.
    const auto closed = entry_with("quiz", download_of("http://127.0.0.1:" + std::to_string(closed_port()) + "/x.zip", digest, "bin/Game.exe"));
    const auto refused = install_catalog_entry(closed, root, nullptr, with_http());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, InstallError::Kind::DownloadFailed);
    // Leaves out the first letter so that both "Connect" and "connect" match; the rest of the text
    // is the client's own and is not pinned.
    EXPECT_NE(install_error_display(refused.error()).find("onnect"), std::string::npos) << install_error_display(refused.error());
    EXPECT_EQ(tree_of(root), (std::set<std::string>{"quiz"}));
}

TEST_F(Install, RefusedBeforeAnyRequest) {
    const auto other_only = [&] {
        auto e = entry_with("quiz", download_of(server.url("/dl/quiz.zip"), std::string(64, 'a')));
        // Moves the one download to another platform's key. The entry stays complete, and this
        // host finds nothing under its own key.
        e.downloads = {{kOtherPlatform, e.downloads.at(kOwnPlatform)}};
        return e;
    }();
    // The id and the digest both become directory names under the root, so each has to be a plain
    // name before a path is built from it.
    const auto escaping = entry_with("../../escape", download_of(server.url("/dl/quiz.zip"), std::string(64, 'a')));
    const auto bad_digest = entry_with("quiz", download_of(server.url("/dl/quiz.zip"), "../../x"));
    struct Case {
        std::string what;
        catalog::CatalogEntry entry;
        std::string label;
    } cases[] = {
        {"no download for this host", other_only,
         "not eligible for background install: the entry has no direct download for this platform"},
        {"id with steps", escaping, "io error: Not a plain directory name: ../../escape"},
        {"digest with steps", bad_digest, "io error: Not a plain directory name: ../../x"},
    };
    for (const auto& c : cases) {
        Reports seen;
        const auto result = install_catalog_entry(c.entry, root, seen.sink(), with_http());
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(install_error_display(result.error()), c.label) << c.what;
        EXPECT_EQ(seen.all(), (std::vector<InstallStatus>{InstallStatus{c.entry.id, c.entry.title, InstallState::failed, std::nullopt, c.label}}));
    }
    EXPECT_EQ(server.requests("/dl/quiz.zip"), 0);
    // Not even the root was made, unlike a download that fails, which leaves the game's directory
    // behind.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(tmp.path() / "escape"));

    // A target without a parent, and a parent that cannot be made.
    const auto d = download_of(server.url("/dl/quiz.zip"), std::string(64, 'a'));
    EXPECT_EQ(install_error_display(install_catalog_game(d, "target", InstallReporter{}).error()), "io error: Missing install parent");
    // A plain file where the path needs a directory: creating "file/quiz/v" then fails with the
    // system's own error, number 20 on Linux, whose text becomes the label.
    write_file(tmp.path() / "file", "x");
    EXPECT_EQ(install_error_display(install_catalog_game(d, tmp.path() / "file" / "quiz" / "v", InstallReporter{}).error()),
              "io error: Not a directory (os error 20)");
}

// The runtime is fetched before the game, so its failure ends the install with one report under
// the game's id and without any request for the game's own archive.
TEST_F(Install, RuntimeFailureStopsTheGame) {
    const std::string tgz = build_archive(ArchiveKind::tar_gz, {file_item("main.lua", "x")});
    auto entry = serve_game("quiz", "/dl/quiz.tgz", tgz, "main.lua");
    // No response is registered for this address, so the server answers 404.
    entry.downloads.at(kOwnPlatform).runtime =
        catalog::RuntimeDownload{"love", server.url("/rt/gone.zip"), std::string(64, 'c'), "love.exe", catalog::RuntimeArgument::entry_point};
    const auto result = install_catalog_entry(entry, root, reports.sink(), with_http());
    ASSERT_FALSE(result);
    const std::string label = "download failed: HTTP 404 Not Found fetching " + server.url("/rt/gone.zip");
    EXPECT_EQ(reports.all(), (std::vector<InstallStatus>{status("quiz", InstallState::failed, std::nullopt, label)}));
    EXPECT_EQ(server.requests("/dl/quiz.tgz"), 0);
    // The runtime's parent directories remain, but there is no "quiz" directory, because the
    // game's own part had not begun.
    EXPECT_EQ(tree_of(root), (std::set<std::string>{".runtimes", ".runtimes/love"}));
}

TEST_F(Install, DamagedVersionsAreMovedAsideAndKept) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    const auto entry = serve_game("quiz", "/dl/quiz.zip", zip, "bin/Game.exe");
    const fs::path version = root / "quiz" / sha256_hex(zip);
    // A version directory without an install record does not count as installed. The next install
    // has to set it aside, file and all, rather than unpack over it or delete it.
    write_file(version / "left-by-hand.txt", "mine");

    ASSERT_TRUE(install_catalog_entry(entry, root, nullptr, with_http()));
    // Damage the good install too: its record goes missing.
    fs::remove(version / ".velvary-install.json");
    ASSERT_TRUE(install_catalog_entry(entry, root, nullptr, with_http()));
    // Both calls downloaded: the first found a directory without a record, the second found one
    // whose record had been removed.
    EXPECT_EQ(server.requests("/dl/quiz.zip"), 2);

    std::vector<fs::path> damaged;
    // The suffix has the form of a random UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b. Being random, it lets several damaged copies lie side by side.
    const std::regex name(R"(\.damaged-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
    for (const auto& item : fs::directory_iterator(root / "quiz")) {
        if (item.path() == version) continue;
        EXPECT_TRUE(std::regex_match(item.path().filename().string(), name)) << item.path();
        damaged.push_back(item.path());
    }
    ASSERT_EQ(damaged.size(), 2u);
    std::set<std::string> kept;
    // The order of a directory listing is not defined, so each copy is recognised by its contents
    // and the findings are collected in a set.
    for (const auto& d : damaged) {
        if (fs::exists(d / "left-by-hand.txt")) kept.insert(read_file(d / "left-by-hand.txt"));
        if (fs::exists(d / "bin/Game.exe")) kept.insert("earlier install");
    }
    EXPECT_EQ(kept, (std::set<std::string>{"mine", "earlier install"}));
    EXPECT_TRUE(read_install_record(version, entry.downloads.at(kOwnPlatform)));
}

TEST_F(Install, LeftoversOfAnEarlierRunGoButARunningInstallKeepsItsFiles) {
    const std::string v1 = build_archive(ArchiveKind::zip, {file_item("Game.exe", "v1")});
    const std::string v2 = build_archive(ArchiveKind::zip, {file_item("Game.exe", "v2")});
    Response held;
    // A little more than half, so there are exactly two pieces. With 200 bytes the first is 101,
    // reported as 50 percent, and the second is 99.
    held.piece = v1.size() / 2 + 1;
    held.after_piece = [this, size = v1.size()](std::size_t sent) {
        // Holds after the first piece but not after the last, when `sent` equals the size and
        // there is nothing more to hold back.
        if (sent < size) gate.wait();
    };
    const auto first = serve_game("quiz", "/dl/v1.zip", v1, "Game.exe", held);
    const auto second = serve_game("quiz", "/dl/v2.zip", v2, "Game.exe");
    // Names in the form the installer uses for its own work, with no running install behind them,
    // as a run that ended early would leave them.
    write_file(root / "quiz" / ".download-0dd5e7b0-0000-4000-8000-000000000000", "old");
    write_file(root / "quiz" / ".staging-0dd5e7b0-0000-4000-8000-000000000001" / "Game.exe", "old");

    // If an assertion below returns early, the future's destructor still waits for this install,
    // and that happens before the fixture opens the gate. The gate's own bound is what ends the
    // wait then.
    auto running = std::async(std::launch::async, [&] { return install_catalog_entry(first, root, reports.sink(), with_http()); });
    // The first install is half way: its download file holds the first piece.
    ASSERT_TRUE(reports.wait_percent(static_cast<std::uint8_t>(held.piece * 100 / v1.size())));
    const auto live = working_names();
    // One name means two things: the running install has its download file, and both planted
    // leftovers are already gone.
    ASSERT_EQ(live.size(), 1u);

    ASSERT_TRUE(install_catalog_entry(second, root, nullptr, with_http()));
    // The second install ran to its end in the same directory as the first and cleaned up after
    // itself, yet the first one's file is still there.
    EXPECT_EQ(working_names(), live);
    gate.open();
    const auto finished = running.get();
    ASSERT_TRUE(finished) << install_error_display(finished.error());
    EXPECT_EQ(read_file(finished->entry), "v1");
    EXPECT_EQ(working_names(), std::set<std::string>{});
    EXPECT_EQ(names_in(root / "quiz"), (std::set<std::string>{sha256_hex(v1), sha256_hex(v2)}));
}

TEST_F(Install, TwoInstallsOfOneDirectoryDownloadOnce) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    Response held;
    held.piece = zip.size() / 2 + 1;
    held.after_piece = [this, size = zip.size()](std::size_t sent) {
        if (sent < size) gate.wait();
    };
    const auto entry = serve_game("quiz", "/dl/quiz.zip", zip, "bin/Game.exe", held);
    auto first = std::async(std::launch::async, [&] { return install_catalog_entry(entry, root, reports.sink(), with_http()); });
    // Makes sure that the first install is the one downloading. Started together, either could
    // win, and the progress reports might land in `waiting`.
    ASSERT_TRUE(reports.wait_percent(static_cast<std::uint8_t>(held.piece * 100 / zip.size())));
    Reports waiting;
    // Nothing ensures that this install has begun before the gate opens. Whether it waits for the
    // first one or finds it finished, it has to send no request and give just the final report.
    auto second = std::async(std::launch::async, [&] { return install_catalog_entry(entry, root, waiting.sink(), with_http()); });
    gate.open();
    ASSERT_TRUE(first.get());
    const auto result = second.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(server.requests("/dl/quiz.zip"), 1);
    EXPECT_EQ(waiting.all(), (std::vector<InstallStatus>{status("quiz", InstallState::installed)}));
}

TEST_F(Install, TotalTimeLimitOnTheInjectedClock) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    Response slow;
    // Gives at most ten pieces. With 400 bytes a piece is 41, so the first two totals, 41 and 82,
    // are reported as 10 and 20 percent.
    slow.piece = zip.size() / 10 + 1;
    // Every piece takes two simulated minutes: the third one is past 300 s.
    // The first two are let through one at a time.
    slow.after_piece = [this, size = zip.size(), pieces = 0](std::size_t sent) mutable {
        clock.advance(std::chrono::minutes(2));
        // After the third piece the clock stands at six minutes, past the limit, so its report may
        // not come at all. Waiting for it could cost the full ten seconds.
        if (++pieces < 3) reports.wait_percent(static_cast<std::uint8_t>(sent * 100 / size));
    };
    const auto entry = serve_game("quiz", "/dl/slow.zip", zip, "bin/Game.exe", slow);
    DownloadLimits limits = with_http();
    // Replaces just the source of time; the limit itself stays the one from with_http, which is
    // why the message below speaks of 300000 milliseconds and not of the 360 simulated seconds.
    limits.now = [&] { return clock.now(); };
    const auto result = install_catalog_entry(entry, root, reports.sink(), limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, InstallError::Kind::DownloadFailed);
    EXPECT_TRUE(install_error_display(result.error()).starts_with("download failed: Operation timed out after 300000 milliseconds with "))
        << install_error_display(result.error());
    EXPECT_EQ(tree_of(root), (std::set<std::string>{"quiz"}));
}

TEST_F(Install, StalledBodyEndsAtTheClientsOwnLimit) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    Response stalled;
    stalled.piece = 100;
    // Sends 100 bytes and then falls silent until the gate opens, so no further piece arrives on
    // which the install could notice the time.
    stalled.after_piece = [this](std::size_t) { gate.wait(); };
    const auto entry = serve_game("quiz", "/dl/stalled.zip", zip, "bin/Game.exe", stalled);
    DownloadLimits limits = with_http();
    // Real time here, as the injected clock is not used. The message is therefore checked just up
    // to the number, which varies from run to run.
    limits.total_timeout = std::chrono::milliseconds(200);
    const auto result = install_catalog_entry(entry, root, reports.sink(), limits);
    // Comes before the assertions, so the held response is let go whether or not they pass.
    gate.open();
    ASSERT_FALSE(result);
    EXPECT_TRUE(install_error_display(result.error()).starts_with("download failed: Operation timed out after "))
        << install_error_display(result.error());
    EXPECT_EQ(tree_of(root), (std::set<std::string>{"quiz"}));
}

// The run's end reaches a download that waits on a silent server at once,
// through the client it runs on, and one that receives at its next piece.
TEST_F(Install, TheRunsEndCancelsDownloads) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    Response stalled;
    stalled.piece = 100;
    stalled.after_piece = [this](std::size_t) { gate.wait(); };
    const auto entry = serve_game("quiz", "/dl/stalled.zip", zip, "bin/Game.exe", stalled);
    const auto first_piece = static_cast<std::uint8_t>(stalled.piece * 100 / zip.size());
    {
        // A client of this block's own, since the test stops it. It is declared before the future,
        // whose destructor waits for the install, so the client outlives the download that runs on
        // it.
        net::HttpRuntime http;
        DownloadLimits limits;
        limits.http = &http;
        auto running = std::async(std::launch::async, [&] { return install_catalog_entry(entry, root, reports.sink(), limits); });
        ASSERT_TRUE(reports.wait_percent(first_piece));
        http.stop();
        // The gate is still closed, so the end has to come from stop() and not from the server.
        // The bounded wait makes a missed stop fail here, where get() alone would just block.
        ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto result = running.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(install_error_display(result.error()), "download failed: download cancelled");
    }
    gate.open();

    Response paced;
    paced.piece = 100;
    std::atomic<bool> ended = false;
    paced.after_piece = [&](std::size_t sent) {
        if (sent == 100) ended = true;
    };
    const auto other = serve_game("trivia", "/dl/paced.zip", zip, "bin/Game.exe", paced);
    DownloadLimits limits = with_http();
    // This condition is asked for rather than signalled. It turns true after the first 100 bytes,
    // on the server's side, which is why the flag is atomic; the server itself holds nothing back
    // here.
    limits.cancelled = [&] { return ended.load(); };
    const auto result = install_catalog_entry(other, root, nullptr, limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(install_error_display(result.error()), "download failed: download cancelled");
    // Both cancelled installs leave their game's directory empty, like any other failed download.
    EXPECT_EQ(tree_of(root), (std::set<std::string>{"quiz", "trivia"}));
}

TEST_F(Install, RedirectsOnPlainHttp) {
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    server.serve("/dl/quiz.zip", Response{.body = zip});
    server.serve("/latest.zip", redirect_to(server.url("/dl/quiz.zip")));
    const auto entry = entry_with("quiz", download_of(server.url("/latest.zip"), sha256_hex(zip), "bin/Game.exe"));
    const auto installed = install_catalog_entry(entry, root, nullptr, with_http());
    ASSERT_TRUE(installed) << install_error_display(installed.error());
    // The record keeps the catalogue's address, not where it led.
    EXPECT_EQ(read_file(installed->dir / ".velvary-install.json"),
              R"({"sha256":")" + sha256_hex(zip) + R"(","url":")" + server.url("/latest.zip") + R"("})");
}

TEST(InstallHttps, VerifiesAgainstTheCaOfSslCertFile) {
    TempDir tmp;
    const TlsMaterial tls = make_tls_material();
    // A second, unrelated authority: its certificate is well formed but did not sign the server's.
    const TlsMaterial stranger = make_tls_material();
    write_file(tmp.path() / "ca.pem", tls.ca_pem);
    write_file(tmp.path() / "other-ca.pem", stranger.ca_pem);
    TestServer https(&tls);
    TestServer http;
    const std::string zip = build_archive(ArchiveKind::zip, kGameFiles);
    https.serve("/dl/quiz.zip", Response{.body = zip});
    http.serve("/dl/quiz.zip", Response{.body = zip});
    https.serve("/down.zip", redirect_to(http.url("/dl/quiz.zip")));
    const auto entry = entry_with("quiz", download_of(https.url("/dl/quiz.zip"), sha256_hex(zip), "bin/Game.exe"));
    const fs::path root = tmp.path() / "games";

    {
        // Another CA: the server's certificate is refused.
        CertFile other(tmp.path() / "other-ca.pem");
        const auto refused = install_catalog_entry(entry, root, nullptr, with_http());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, InstallError::Kind::DownloadFailed);
        EXPECT_NE(install_error_display(refused.error()).find("certificate"), std::string::npos) << install_error_display(refused.error());
    }
    CertFile trusted(tmp.path() / "ca.pem");
    {
        // Begun on https, a redirect to plain http is not followed.
        const auto downgrade = entry_with("down", download_of(https.url("/down.zip"), sha256_hex(zip), "bin/Game.exe"));
        const auto refused = install_catalog_entry(downgrade, root, nullptr, with_http());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, InstallError::Kind::DownloadFailed);
        // The plain server has the very bytes the digest names, so following the redirect would
        // have succeeded. The count shows that the request was not even made.
        EXPECT_EQ(http.requests("/dl/quiz.zip"), 0);
    }
    // The same entry that was refused under the other authority now installs, so the refusal left
    // nothing behind that stands in the way.
    const auto installed = install_catalog_entry(entry, root, nullptr, with_http());
    ASSERT_TRUE(installed) << install_error_display(installed.error());
    EXPECT_EQ(read_file(installed->entry), "MZ-game");
    EXPECT_EQ(find_installed_catalog_game(entry, root), *installed);
}


// Runs a launch spec as a child process, as a launch does; its exit code, or
// the error that kept it from starting.
std::string run_launch(const protocol::LaunchSpec& spec) {
    platform::SpawnOptions options;
    options.program = spec.command;
    options.args = spec.args;
    if (spec.cwd) options.cwd = fs::path(*spec.cwd);
    options.stdin_stream = platform::Stdio::null();
    auto child = platform::spawn(options);
    if (!child) return "not started: " + child.error().message;
    // A pidfd becomes readable when its process ends, which gives a wait with a bound; the default
    // stop token never asks for a stop. wait() is called only after that, so it collects the exit
    // status without blocking.
    if (platform::wait_readable(child->pidfd(), std::stop_token{}, std::chrono::seconds(60)) != platform::FdWait::readable) {
        return "still running";
    }
    auto status = child->wait();
    if (!status) return "not reaped: " + status.error().message;
    return "exit " + std::to_string(status->shell_code());
}

bool owner_may_run(const fs::path& file) {
    // Looks at the owner's bit alone: 0755 has it, 0644 does not.
    return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// A single file is written 0644, a zip entry without a Unix mode unpacks so
// and a tar keeps whatever mode it stored: the entry file a launch runs must
// start all the same, and nothing else gains a mode.
TEST(InstallHttps, EntryFilesStartWhateverModeTheDownloadGaveThem) {
    TempDir tmp;
    TrustedServer https(tmp.path());
    TestServer& server = https.server();
    const fs::path root = tmp.path() / "games";
    // Each script notes that it ran, with its arguments, in its own file.
    const auto script = [&](const std::string& id) {
        // The shell's printf repeats its format for each argument, so a start with arguments a and
        // b writes the lines "ran", "a" and "b". The id in the file name has to equal the case's
        // id, by which the loop finds the file.
        return "#!/bin/sh\nprintf '%s\\n' ran \"$@\" > '" + (tmp.path() / ("ran-" + id)).string() + "'\n";
    };
    const auto served = [&](const std::string& target, const std::string& bytes, std::optional<std::string> entrypoint) {
        server.serve(target, Response{.body = bytes});
        return download_of(server.url(target), sha256_hex(bytes), std::move(entrypoint));
    };

    const std::string zip = build_zip_bytes({zip_file("bin/start", script("zipped")), zip_file("data/level.txt", "L")});
    // The script is stored as 0644, so unpacking alone would leave it without the right to run.
    const std::string tgz = build_archive(ArchiveKind::tar_gz, {file_item("bin/start", script("tarred"), 0644),
                                                               file_item("data/level.txt", "L", 0644)});
    auto with_runtime = served("/dl/main.tgz", build_archive(ArchiveKind::tar_gz, {file_item("main.lua", "print(1)")}), "main.lua");
    const std::string runtime_zip = build_zip_bytes({zip_file("bin/run", script("runtime")), zip_file("lib/core.txt", "C")});
    // With entry_point the launched command is the runtime's bin/run, which is why the script that
    // notes its run sits in the runtime and the game has just a main.lua.
    with_runtime.runtime = catalog::RuntimeDownload{"love", server.url("/rt/love.zip"), sha256_hex(runtime_zip), "bin/run",
                                                    catalog::RuntimeArgument::entry_point};
    server.serve("/rt/love.zip", Response{.body = runtime_zip});

    const struct {
        std::string id;
        catalog::Download download;
        std::vector<std::string> others;  // files whose mode stays as unpacked
    } cases[] = {
        {"single", served("/dl/start", script("single"), std::nullopt), {}},
        {"zipped", served("/dl/zipped.zip", zip, "bin/start"), {"data/level.txt"}},
        {"tarred", served("/dl/tarred.tar.gz", tgz, "bin/start"), {"data/level.txt"}},
        {"runtime", with_runtime, {}},
    };
    for (const auto& c : cases) {
        const auto installed = install_catalog_entry(entry_with(c.id, c.download), root, nullptr, with_http());
        ASSERT_TRUE(installed) << c.id << ": " << install_error_display(installed.error());
        const auto spec = launch_spec_for_install(*installed);
        EXPECT_EQ(run_launch(spec), "exit 0") << c.id;
        std::string expected = "ran\n";
        // Takes the arguments from the spec itself, so this checks that they reach the program
        // unchanged, each on its own line, and not what they are.
        for (const auto& arg : spec.args) expected += arg + "\n";
        EXPECT_EQ(read_file(tmp.path() / ("ran-" + c.id)), expected) << c.id;
        EXPECT_TRUE(owner_may_run(spec.command)) << c.id;
        for (const auto& other : c.others) EXPECT_FALSE(owner_may_run(installed->dir / other)) << c.id << " " << other;
    }
    const fs::path runtime_dir = root / ".runtimes" / "love" / sha256_hex(runtime_zip);
    // The list in each case covers just the game's directory, so the runtime's other files are
    // checked here.
    EXPECT_FALSE(owner_may_run(runtime_dir / "lib/core.txt"));
    EXPECT_FALSE(owner_may_run(runtime_dir / ".velvary-install.json"));
}

}  // namespace
