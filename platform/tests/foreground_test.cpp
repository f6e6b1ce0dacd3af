/*
 * Checks how the process in front is found and how its line of parents is read, mostly against
 * made-up folders so that the results do not depend on the host. Single stat lines are parsed
 * first, then the chain walk follows such lines from one process folder to the next. The file
 * probe joins the two: it takes a pid from a text file and looks up the exe link and the parents
 * in the same look-alike tree. One test uses the real /proc, with the running test as its subject.
 */
#include "velvary/platform/foreground.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the unique name over the X characters in place, so it needs a writable
        // string and not a literal.
        std::string templ = (fs::temp_directory_path() / "velvary-fg-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& path, std::string_view text) {
    // Making the parent folders first lets a test name a pid that has no folder yet. Opening the
    // stream truncates, so a second write to the same path replaces the text.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One process of a /proc look-alike, with the stat line the kernel writes.
void add_process(const fs::path& root, pid_t pid, std::string_view name, pid_t parent) {
    write_file(root / std::to_string(pid) / "stat",
               std::to_string(pid) + " (" + std::string(name) + ") S " + std::to_string(parent) +
                   " 1 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 100 1000 10\n");
}

TEST(ProcessChain, ParentFromStatLines) {
    // A name may itself hold spaces and brackets, so the fields start after the last closing
    // bracket: "42 (odd) name) S 3 1" gives 3, not a failure at "name)".
    const std::pair<std::string_view, std::optional<pid_t>> table[] = {
        {"42 (game) S 7 42 42 0", 7},
        {"42 (a game (copy)) R 9 1", 9},
        {"42 (odd) name) S 3 1", 3},
        {"1 (init) S 0 1 1", 0},
        {"42 (trunc) S", std::nullopt},
        {"42 game S 7", std::nullopt},
        {"42 (g) S x7 1", std::nullopt},
        {"42 (g) S -1 1", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [stat, parent] : table) {
        EXPECT_EQ(parent_from_stat(stat), parent) << stat;
    }
}

TEST(ProcessChain, WalksAFakeProcTree) {
    TempDir proc;
    add_process(proc.path, 1, "init", 0);
    add_process(proc.path, 100, "shell", 1);
    add_process(proc.path, 200, "velvary-daemon", 100);
    add_process(proc.path, 300, "launch wrapper", 200);
    add_process(proc.path, 400, "game (x)", 300);
    // A loop, and a parent that has gone.
    add_process(proc.path, 500, "a", 501);
    // 500 and 501 name each other as parent, so the walk from 500 must stop before it adds 500 a
    // second time.
    add_process(proc.path, 501, "b", 500);
    // 650 has no folder, yet it belongs to the chain: its pid is known from the line of 600, and
    // the walk ends on failing to read further.
    add_process(proc.path, 600, "orphan", 650);
    write_file(proc.path / "700" / "stat", "garbage");

    struct Case {
        pid_t start;
        std::vector<pid_t> chain;
    };
    // The start pid is in the chain even when nothing can be read for it, as with 999. Parent 0 is
    // not added, so 1 gives just itself.
    const Case cases[] = {
        {400, {400, 300, 200, 100, 1}},
        {1, {1}},
        {500, {500, 501}},
        {600, {600, 650}},
        {700, {700}},
        {999, {999}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process_chain(c.start, proc.path), c.chain) << c.start;
    }
}

TEST(ProcessChain, StopsAfterSixteenAncestors) {
    TempDir proc;
    for (pid_t pid = 2; pid <= 40; ++pid) {
        add_process(proc.path, pid, "p", pid - 1);
    }
    add_process(proc.path, 1, "init", 0);
    auto chain = process_chain(40, proc.path);
    // The limit counts ancestors, not entries: the start plus 16 makes 17, and the last is 40 - 16
    // = 24.
    ASSERT_EQ(chain.size(), 17u);
    EXPECT_EQ(chain.front(), 40);
    EXPECT_EQ(chain.back(), 24);
    EXPECT_EQ(process_chain(40, proc.path, 2), (std::vector<pid_t>{40, 39, 38}));
}

TEST(ProcessChain, OwnProcessOnTheRealProc) {
    auto chain = process_chain(::getpid());
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], ::getpid());
    EXPECT_EQ(chain[1], ::getppid());

    auto image = process_image_path(::getpid());
    auto self = canonical_path("/proc/self/exe");
    ASSERT_TRUE(self);
    EXPECT_EQ(canonical_path(image), self);
    EXPECT_TRUE(process_image_path(::getpid(), "/nonexistent-proc").empty());
}

TEST(CanonicalPath, ResolvesLinksAndDots) {
    TempDir dir;
    write_file(dir.path / "games" / "quiz" / "quiz.bin", "");
    fs::create_symlink(dir.path / "games", dir.path / "link");
    auto real = canonical_path(dir.path / "games" / "quiz" / "quiz.bin");
    ASSERT_TRUE(real);
    EXPECT_EQ(canonical_path(dir.path / "link" / "quiz" / ".." / "quiz" / "quiz.bin"), real);
    EXPECT_EQ(canonical_path(dir.path / "games" / "missing.bin"), std::nullopt);
    EXPECT_EQ(canonical_path(""), std::nullopt);
}

TEST(ForegroundProbe, NullSeesNothing) {
    auto probe = null_foreground_probe();
    EXPECT_EQ(probe->foreground(), std::nullopt);
    EXPECT_EQ(probe->chain(77), std::vector<pid_t>{77});
}

TEST(ForegroundProbe, FileNamesTheForegroundPid) {
    TempDir dir;
    TempDir proc;
    fs::path file = dir.path / "foreground";
    add_process(proc.path, 10, "daemon", 1);
    add_process(proc.path, 20, "game", 10);
    fs::create_symlink("/opt/games/quiz/quiz.bin", proc.path / "20" / "exe");
    // One probe serves the whole table, so each call to foreground must read the file anew.
    auto probe = file_foreground_probe(file, proc.path);

    EXPECT_EQ(probe->foreground(), std::nullopt);  // no file yet
    // Process 10 has no exe link and is still reported, with an empty path. White space around the
    // number is accepted, a second number is not.
    const std::pair<std::string_view, std::optional<ForegroundProcess>> table[] = {
        {"20", ForegroundProcess{20, "/opt/games/quiz/quiz.bin"}},
        {" 20\n", ForegroundProcess{20, "/opt/games/quiz/quiz.bin"}},
        {"10", ForegroundProcess{10, ""}},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"20 21", std::nullopt},
        {"twenty", std::nullopt},
    };
    for (auto [text, expected] : table) {
        write_file(file, text);
        EXPECT_EQ(probe->foreground(), expected) << text;
    }
    EXPECT_EQ(probe->chain(20), (std::vector<pid_t>{20, 10, 1}));
}

}  // namespace
}  // namespace velvary::platform
