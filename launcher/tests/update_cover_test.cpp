// The update cover: when it closes (its clock in the test's hands), the
// private folder it runs from, the real cover process on a virtual X screen
// and a screenshot of it, and the fatal-error dialog's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velvary/launcher/update_cover.hpp"
#include "velvary/platform/process.hpp"

// SDL's video start-up opens the session bus, and libdbus keeps what it
// allocates there until the process ends: the window test runs with leak
// checks off (weak: a build without the sanitizer has neither).
extern "C" __attribute__((weak)) void __lsan_disable();
extern "C" __attribute__((weak)) void __lsan_enable();

namespace velvary::launcher {
namespace {

using namespace std::chrono_literals;

// The geometry given to Xvfb, the text height in the screenshot test and the pixel offsets into a
// screenshot all come from these two numbers, so they have to change together.
constexpr int screen_width = 1280;
constexpr int screen_height = 720;

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode
// matters for the screenshots, whose raw bytes must arrive unchanged.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The condition is tried before the first sleep, so one that already holds costs no wait. The
// deadline is looked at only between tries: a slow condition, such as one taking a screenshot, can
// run past the limit.
template <typename F>
bool eventually(F condition, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A virtual X screen for the suite; Xvfb picks a free display number.
class VirtualScreen {
public:
    bool start() {
        int fds[2];
        // O_CLOEXEC keeps both ends out of other programs this process starts; Xvfb gets the write
        // end as its stdout. The parent closes its own write end straight after the spawn, since a
        // copy left open here would keep the read below blocked if Xvfb ended without writing.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        platform::SpawnOptions options;
        options.program = "Xvfb";
        // With -displayfd 1 the server writes its display number and a newline to descriptor 1,
        // which is the pipe. With -noreset it does not reset when its last client leaves, which
        // happens between tests.
        options.args = {"-displayfd", "1", "-screen", "0", fmt_geometry(), "-nolisten", "tcp", "-noreset"};
        options.stdin_stream = platform::Stdio::null();
        options.stdout_stream = platform::Stdio::from_fd(fds[1]);
        options.stderr_stream = platform::Stdio::null();
        auto child = platform::spawn(options);
        ::close(fds[1]);
        if (!child) {
            ::close(fds[0]);
            error_ = child.error().message;
            return false;
        }
        server_ = std::move(*child);
        // Reading byte by byte up to the newline means the loop need not wait for the server to
        // close the pipe. If the server writes "99" and a newline, display_ becomes ":99"; end of
        // file before a digit leaves the number empty and counts as a failed start.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            error_ = "Xvfb gave no display number";
            return false;
        }
        display_ = ":" + number;
        return true;
    }
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

    // The whole screen as RGB bytes, through ImageMagick's import.
    std::string screenshot(const fs::path& file) const {
        platform::SpawnOptions options;
        options.program = "import";
        // The "rgb:" prefix makes ImageMagick write samples without a header, and depth 8 makes
        // each sample one byte. A full shot is therefore 1280 * 720 * 3 = 2764800 bytes, the size
        // the caller checks for.
        options.args = {"-display", display_, "-window", "root", "-depth", "8", "rgb:" + file.string()};
        options.stdin_stream = platform::Stdio::null();
        options.stdout_stream = platform::Stdio::null();
        options.stderr_stream = platform::Stdio::null();
        auto child = platform::spawn(options);
        // A failed spawn, wait or exit status gives an empty string, which the polling caller
        // treats as "not drawn yet" and tries again.
        if (!child) return {};
        auto status = child->wait();
        if (!status || !status->success()) return {};
        return read_text(file);
    }

private:
    // Gives "1280x720x24". At 24 bits a pixel every colour channel has a full byte, which the
    // near-exact colour comparison needs.
    static std::string fmt_geometry() {
        return std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24";
    }
    platform::Child server_;
    std::string display_;
    std::string error_;
};

// The X server is started once for the suite, while each test gets folders of its own. The process
// id and test name in the root path keep test processes running side by side apart.
class Cover : public testing::Test {
protected:
    // A failed start leaves this pointer set but the display name empty, so SetUp has to look at
    // both.
    static inline VirtualScreen* screen_ = nullptr;

    static void SetUpTestSuite() {
        screen_ = new VirtualScreen;
        // CI installs Xvfb (scripts/debian-packages.txt): without it these fail.
        ASSERT_TRUE(screen_->start()) << "cannot start Xvfb: " << screen_->error();
    }
    static void TearDownTestSuite() {
        delete screen_;
        screen_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // missing screen.
        ASSERT_TRUE(screen_ && !screen_->display().empty());
        root_ = fs::temp_directory_path() / ("velvary-cover-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        tmp_ = root_ / "tmp";
        package_ = root_ / "package";
        fs::create_directories(tmp_);
        fs::create_directories(package_);
        marker_ = root_ / "update-splash.flag";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Lists whatever lies directly in tmp_, plain files included. An empty result therefore means
    // the covers left nothing behind there, not only that their folders are gone.
    std::vector<fs::path> cover_folders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tmp_)) found.push_back(entry.path());
        return found;
    }

    // The launcher itself in cover mode, on the virtual screen.
    platform::Child start_cover(std::vector<std::string> args) {
        platform::SpawnOptions options;
        options.program = LAUNCHER_PATH;
        options.args = std::move(args);
        // The child sees only the three variables below, so the developer's own display and
        // settings cannot leak in. TMPDIR points its temporary files at this test's tmp_.
        options.clear_env = true;
        options.env = {{"DISPLAY", screen_->display()}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"TMPDIR", tmp_.string()}};
        options.stdin_stream = platform::Stdio::null();
        auto child = platform::spawn(options);
        // An ASSERT returns without a value and cannot be used in a function that returns one. The
        // failure is recorded here, and the caller stops on the empty Child through valid().
        EXPECT_TRUE(child);
        return child ? std::move(*child) : platform::Child{};
    }

    fs::path root_, tmp_, package_, marker_;
};

TEST(CoverWatch, ClosesWithoutMarkerWhenItIsGoneOrAfterTwoMinutes) {
    const fs::path dir = fs::temp_directory_path() / ("velvary-cover-watch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path marker = dir / "update-splash.flag";
    std::ofstream(marker) << "updating";
    // The starting point is arbitrary, as only the time since then counts. The limit itself is
    // still open: at exactly 120 s the cover stays, one millisecond later it closes.
    const auto start = std::chrono::steady_clock::time_point(100s);
    const platform::CoverWatch watch{marker, start};
    EXPECT_FALSE(watch.should_close(start));
    EXPECT_FALSE(watch.should_close(start + 120s));
    EXPECT_TRUE(watch.should_close(start + 120s + 1ms));
    // With no marker to watch there is nothing to wait for, so the answer is yes even at zero
    // elapsed time.
    EXPECT_TRUE((platform::CoverWatch{std::nullopt, start}.should_close(start)));
    fs::remove(marker);
    // A missing marker closes the cover whatever the clock says; here no time has passed at all.
    EXPECT_TRUE(watch.should_close(start));
    fs::remove_all(dir);
    // Both heights are an eighteenth of the screen height: 1080 / 18 = 60 and 720 / 18 = 40.
    EXPECT_EQ(platform::cover_font_height(1080), 60);
    EXPECT_EQ(platform::cover_font_height(720), 40);
    EXPECT_EQ(opening_lobby_title("hallvora"), "Opening hallvora\u2026");
}

TEST(FatalError, DialogTextAndCaption) {
    platform::RecordingErrorDialog dialog;
    show_fatal_error("Missing startup pipe", dialog.dialog());
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0].caption, "Velvary");
    EXPECT_EQ(dialog.shown[0].text, "Velvary could not start or close.\n\nMissing startup pipe");
}

// The window itself, in this process, with a clock that moves 30 s a tick.
TEST_F(Cover, WindowClosesAfterTwoMinutesOfItsClock) {
    // A guard object rather than two plain calls, because a failing ASSERT returns early and the
    // leak checks must come back on then too. The weak functions have a null address when the
    // sanitizer is not linked in, hence the tests before calling.
    struct LeakChecksOff {
        LeakChecksOff() {
            if (__lsan_disable) __lsan_disable();
        }
        ~LeakChecksOff() {
            if (__lsan_enable) __lsan_enable();
        }
    } off;
    ::setenv("DISPLAY", screen_->display().c_str(), 1);
    std::ofstream(marker_) << "updating";
    // Each reading of the clock returns 30 s times this counter and then raises it, so it gives
    // both the time and the number of readings.
    int calls = 0;
    platform::CoverClock clock{[&] { return std::chrono::steady_clock::time_point(30s * calls++); }};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::run_cover_window(marker_, "Updating Velvary\u2026", clock));
    // The start, then ticks at 30, 60, 90, 120 (not yet more than 120) and 150.
    EXPECT_EQ(calls, 6);
    EXPECT_TRUE(fs::exists(marker_));
    // Five ticks of 250 ms, not two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    // The clock holds the counter by reference, so this starts its time again from zero. One
    // reading sets the start and the first tick closes the window, as there is no marker: two in
    // all.
    calls = 0;
    ASSERT_TRUE(platform::run_cover_window(std::nullopt, "x", clock));
    EXPECT_EQ(calls, 2);
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(platform::run_cover_window(marker_, "x", clock));
}

TEST_F(Cover, StartsFromAFreshPrivateFolderAndGoesWithTheMarker) {
    fs::copy_file(LAUNCHER_PATH, package_ / "velvary-launcher");
    // Only a.so should be copied from here. The others each miss in one way: upper-case extension,
    // a suffix after .so, a folder named like a library, and a library one level down.
    std::ofstream(package_ / "a.so") << "a";
    std::ofstream(package_ / "B.SO") << "b";
    std::ofstream(package_ / "c.so.1") << "c";
    fs::create_directories(package_ / "sub.so");
    fs::create_directories(package_ / "lib");
    std::ofstream(package_ / "lib" / "d.so") << "d";

    // The cover inherits this process's environment.
    ::setenv("DISPLAY", screen_->display().c_str(), 1);
    auto folder = show_update_cover(marker_, "Opening hallvora\u2026", {package_ / "velvary-launcher", tmp_});
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->parent_path(), tmp_);
    EXPECT_TRUE(folder->filename().string().starts_with("VelvaryUpdateCover-"));
    struct stat info{};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries. What remains must be access for
    // the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(*folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The launcher is copied under a new name. It comes first because upper-case letters sort
    // before lower-case ones in a byte comparison.
    EXPECT_EQ(names, (std::vector<std::string>{"VelvaryUpdateCover", "a.so"}));
    // The test never wrote this marker, so its content shows that show_update_cover creates it.
    EXPECT_EQ(read_text(marker_), "updating");

    // A second cover never shares the first one's folder.
    auto second = show_update_cover(marker_, "Restarting Velvary\u2026", {package_ / "velvary-launcher", tmp_});
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *folder);

    // Both close once the marker is gone, and take their folders with them.
    fs::remove(marker_);
    EXPECT_TRUE(eventually([&] { return cover_folders().empty(); })) << cover_folders().size();

    // Nothing to copy: no cover, and the marker is not written.
    auto failed = show_update_cover(marker_, "x", {package_ / "missing-launcher", tmp_});
    EXPECT_FALSE(failed);
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_TRUE(cover_folders().empty());
    ::unsetenv("DISPLAY");
}

TEST_F(Cover, ScreenshotShowsTheTitle) {
    // The second case passes no title and expects the cover's default one.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--update-cover", marker_.string(), "Opening hallvora\u2026"}, "Opening hallvora\u2026"},
        {{"--update-cover", marker_.string()}, "Updating Velvary\u2026"},
    };
    for (const auto& [args, title] : cases) {
        SCOPED_TRACE(title);
        std::ofstream(marker_) << "updating";
        platform::Child cover = start_cover(args);
        ASSERT_TRUE(cover.valid());

        // The expected picture comes from the same renderer at the same height, 720 / 18 = 40, so
        // the test holds no stored image and does not depend on which font is installed.
        auto text = platform::render_cover_text(title, platform::cover_font_height(screen_height));
        ASSERT_TRUE(text) << text.error();
        auto other = platform::render_cover_text("Restarting Velvary\u2026", platform::cover_font_height(screen_height));
        ASSERT_TRUE(other);

        // How far the screen at the centre differs from the text drawn in
        // the cover's colours over its background.
        auto mismatch = [&](const std::string& rgb, const platform::TextImage& image) {
            // Centring rounds down: a text 301 pixels wide would start at (1280 - 301) / 2 = 489.
            const int left = (screen_width - image.width) / 2;
            const int top = (screen_height - image.height) / 2;
            int wrong = 0;
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    // Coverage is stored row by row, one value a pixel, from 0 for pure background
                    // to 255 for pure text colour.
                    const int a = image.coverage[static_cast<std::size_t>(y) * image.width + x];
                    const auto at = (static_cast<std::size_t>(top + y) * screen_width + (left + x)) * 3;
                    const platform::Rgb bg = platform::cover_background, fg = platform::cover_text_colour;
                    // Linear blend in whole numbers. With a background of 20, a text colour of 220
                    // and a coverage of 128, the result is (20 * 127 + 220 * 128) / 255 = 120.
                    const int expected[3] = {(bg.r * (255 - a) + fg.r * a) / 255, (bg.g * (255 - a) + fg.g * a) / 255,
                                             (bg.b * (255 - a) + fg.b * a) / 255};
                    for (int c = 0; c < 3; ++c) {
                        // Up to 8 levels of difference are allowed for rounding. The cast is
                        // needed because char may be signed, which would turn bytes above 127
                        // negative. The break counts a pixel once, however many of its channels
                        // are off.
                        if (std::abs(static_cast<unsigned char>(rgb[at + c]) - expected[c]) > 8) {
                            ++wrong;
                            break;
                        }
                    }
                }
            }
            return static_cast<double>(wrong) / (image.width * image.height);
        };

        std::string shot;
        const bool drawn = eventually([&] {
            shot = screen_->screenshot(root_ / "shot.rgb");
            // The size is compared first, so mismatch, which indexes without bounds checks, never
            // sees a short or empty shot here.
            return shot.size() == static_cast<std::size_t>(screen_width) * screen_height * 3 &&
                   mismatch(shot, *text) < 0.01;
        });
        EXPECT_TRUE(drawn) << "mismatch " << (shot.empty() ? 1.0 : mismatch(shot, *text));
        ASSERT_EQ(shot.size(), static_cast<std::size_t>(screen_width) * screen_height * 3);
        // Another title would not match; the corners are the background.
        EXPECT_GT(mismatch(shot, *other), 0.05);
        // Byte offsets of the first and the last pixel: 0 and (1280 * 720 - 1) * 3 = 2764797, the
        // top left and bottom right corners.
        for (std::size_t at : {std::size_t{0}, (static_cast<std::size_t>(screen_width) * screen_height - 1) * 3}) {
            EXPECT_EQ(static_cast<unsigned char>(shot[at]), platform::cover_background.r);
            EXPECT_EQ(static_cast<unsigned char>(shot[at + 1]), platform::cover_background.g);
            EXPECT_EQ(static_cast<unsigned char>(shot[at + 2]), platform::cover_background.b);
        }

        // Gone within a few ticks of the marker.
        fs::remove(marker_);
        const auto removed = std::chrono::steady_clock::now();
        auto status = cover.wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - removed, 5s);
    }
}

TEST_F(Cover, WithoutADisplayTheCoverEndsAtOnce) {
    std::ofstream(marker_) << "updating";
    platform::SpawnOptions options;
    options.program = LAUNCHER_PATH;
    options.args = {"--update-cover", marker_.string(), "x"};
    // Clearing the environment is what takes the display away; a DISPLAY in the test's own
    // environment would otherwise be inherited.
    options.clear_env = true;
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    auto child = platform::spawn(options);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
    EXPECT_TRUE(fs::exists(marker_));
}

}  // namespace
}  // namespace velvary::launcher
