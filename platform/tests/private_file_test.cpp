// Owner-only files written through a temporary name and a rename.

#include "velvary/platform/private_file.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velvary::platform;
using namespace velvary::protocol;
namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own, so that listing it shows whatever a write left behind,
// temporary files included.
class PrivateFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velvary-private-XXXXXX";
        // A fatal failure here keeps the test body from running, so no test works with an unset
        // folder.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static unsigned mode_of(const fs::path& p) {
        // The mask drops the file type bits: a regular file with st_mode 0100600 yields 0600.
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 0777;
    }
    // Counts direct entries only; what lies inside a subfolder is not included.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
        return out;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(PrivateFile, WrittenForTheOwnerOnlyWhateverTheUmask) {
    // With a mask of 0 the system takes no permission bits away, so the 0600 checked below has to
    // come from the writer itself. The mask belongs to the whole process and is put back before
    // the first ASSERT, which could leave the test early.
    const mode_t old = ::umask(0);
    const fs::path file = dir_ / "resume.json";
    auto r = write_owner_only_file(file, "{\"a\":1}");
    ::umask(old);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(contents(file), "{\"a\":1}");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(PrivateFile, ReplacesAnOpenFileWholly) {
    const fs::path file = dir_ / "resume.json";
    {
        std::ofstream(file) << "old contents that are longer";
    }
    // Sets 0744 on the old file, so the 0600 expected below shows that the new file does not take
    // over the old permissions.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    std::ifstream held(file);  // a reader that opened the old file keeps reading it
    ASSERT_TRUE(write_owner_only_file(file, "new"));
    EXPECT_EQ(contents(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    std::string old_text;
    // The first read happens after the write. Had the file been overwritten in place, this would
    // give "new"; the old text shows that the name now points to another file.
    std::getline(held, old_text);
    EXPECT_EQ(old_text, "old contents that are longer");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(PrivateFile, FailureLeavesNothingBehind) {
    const fs::path missing = dir_ / "no-such-dir" / "resume.json";
    // The parent folder does not exist, so the very first step, creating the temporary file,
    // fails.
    auto r = write_owner_only_file(missing, "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("cannot write " + missing.string() + ": create: ")) << r.error();
    // a directory in the way: the rename fails and the temporary file goes
    fs::create_directory(dir_ / "taken");
    // The inner folder makes it visible that the directory in the way keeps its contents.
    fs::create_directory(dir_ / "taken" / "inner");
    auto blocked = write_owner_only_file(dir_ / "taken", "x");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().find(": rename: ") != std::string::npos) << blocked.error();
    // Only "taken" is left: the temporary file was removed after the failed rename, and the first
    // attempt added nothing.
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "inner"));
}

// What is logged to standard output while `body` runs.
std::string logged_during(const std::function<void()>& body) {
    // Text still buffered from earlier must go to the real output before the descriptor is
    // switched, or it would land in the capture.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    FILE* capture = std::tmpfile();
    if (saved < 0 || capture == nullptr) {
        ADD_FAILURE() << "cannot capture standard output";
        // The body still runs when nothing can be captured, because callers check its effects as
        // well as its log.
        body();
        return {};
    }
    ::dup2(::fileno(capture), STDOUT_FILENO);
    body();
    // Pushes out what the body printed while descriptor 1 still points to the capture file; after
    // the switch back it would go to the real output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text;
    // Both descriptors share one file position, which the writes have moved to the end, so reading
    // has to start over from the beginning.
    std::rewind(capture);
    // The result is kept as an int so that a byte of value 255 is not mistaken for EOF.
    for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(capture);
    return text;
}

// Once the new name is in place the file is written, whatever the folder's
// sync says after: the write is done, and the sync's failure is a warning.
TEST_F(PrivateFile, AFolderThatCannotBeSyncedAfterTheRenameFailsNoWrite) {
    struct Case {
        std::string name;
        // Reduces the three write functions to a plain success flag, so that one loop can run them
        // all.
        std::function<bool(const fs::path&)> write;
    };
    const std::vector<Case> cases = {
        {"replaced", [](const fs::path& f) { return write_owner_only_file(f, "new").has_value(); }},
        {"through a fresh temporary",
         [](const fs::path& f) { return replace_owner_only_file(f, "new", {f.string() + ".fresh", true}).has_value(); }},
        {"created once", [](const fs::path& f) { return create_owner_only_file(f, "new").has_value(); }},
    };
    std::vector<fs::path> synced;
    // The replacement stays in force until it is reset below, and it refers to the local list
    // `synced`, so it must be removed before this test ends.
    replace_folder_sync([&](const fs::path& folder) {
        synced.push_back(folder);
        return EIO;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "players.json";
        fs::remove(file);
        // The create function refuses an existing file, so its case starts without one; the other
        // two need old contents to replace.
        if (c.name != "created once") std::ofstream(file) << "old";
        synced.clear();
        bool written = false;
        const std::string log = logged_during([&] { written = c.write(file); });
        EXPECT_TRUE(written);
        // Exactly one sync is asked for per write, and it is for the folder that holds the file.
        EXPECT_EQ(synced, std::vector<fs::path>{dir_});
        EXPECT_EQ(contents(file), "new");
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(names(), (std::set<std::string>{"players.json"}));
        EXPECT_NE(log.find(" WARN velvary_daemon: wrote the file but could not sync its folder path=" + file.string() +
                           " error=\"cannot write " + file.string() + ": sync folder: Input/output error\"\n"),
                  std::string::npos)
            << log;
    }
    replace_folder_sync(nullptr);
    // The real sync again: nothing is told.
    const fs::path file = dir_ / "players.json";
    const std::string log = logged_during([&] { EXPECT_TRUE(write_owner_only_file(file, "newer")); });
    EXPECT_EQ(log, "");
    // The list still holds the one entry from the last case: it was not cleared, and the
    // replacement was not called again.
    EXPECT_EQ(synced, std::vector<fs::path>{dir_});
    EXPECT_EQ(contents(file), "newer");
}

TEST_F(PrivateFile, ResumeFileReadsBack) {
    Resume resume;
    // One empty seat makes the party non-empty, so the comparison below also covers an entry in
    // the seat list.
    resume.party.seats.push_back(Seat{0, SeatEmpty{}, std::nullopt});
    resume.lobby = "next";
    const fs::path file = dir_ / "resume.json";
    ASSERT_TRUE(save_resume_file(file, resume));
    EXPECT_EQ(mode_of(file), 0600u);
    auto back = read_resume_text(contents(file));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, resume);
}

TEST_F(PrivateFile, TheTemporaryNameIsOneFixedNameBesideTheFile) {
    const fs::path file = dir_ / "resume.json";
    EXPECT_EQ(temporary_path_for(file), dir_ / "resume.json.tmp");
    // What a write cut short left under that name is replaced, even a link.
    { std::ofstream(dir_ / "resume.json.tmp") << "half a file"; }
    ASSERT_TRUE(write_owner_only_file(file, "first"));
    EXPECT_EQ(names(), (std::set<std::string>{"resume.json"}));
    // The link points to a name that does not exist. Writing through it would create "elsewhere",
    // so its absence below shows that the link itself was replaced.
    fs::create_symlink(dir_ / "elsewhere", dir_ / "resume.json.tmp");
    ASSERT_TRUE(write_owner_only_file(file, "second"));
    EXPECT_EQ(contents(file), "second");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    EXPECT_EQ(names(), (std::set<std::string>{"resume.json"}));
}

// Files whose temporary has a name of its own: a fixed one is replaced like
// the default, a fresh random one must not exist, and what is there stays.
TEST_F(PrivateFile, ATemporaryNamedByTheCaller) {
    const fs::path file = dir_ / "agent.secret";
    { std::ofstream(dir_ / "agent.tmp") << "left by a write cut short"; }
    // Without the second value the temporary name counts as a fixed one, so the leftover file is
    // replaced; passing true demands that the name is not taken yet.
    ASSERT_TRUE(replace_owner_only_file(file, "secret", {dir_ / "agent.tmp"}));
    EXPECT_EQ(contents(file), "secret");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names(), (std::set<std::string>{"agent.secret"}));

    const fs::path published = dir_ / "published.json";
    ASSERT_TRUE(replace_owner_only_file(published, "v1", {dir_ / ".catalog-a", true}));
    EXPECT_EQ(contents(published), "v1");
    { std::ofstream(dir_ / ".catalog-b") << "someone else's"; }
    auto refused = replace_owner_only_file(published, "v2", {dir_ / ".catalog-b", true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, "create");
    EXPECT_EQ(refused.error().code, std::errc::file_exists);
    // `file` is the path the failing step worked on, here the temporary one, while `target` is the
    // file the caller wanted. The text names the target only.
    EXPECT_EQ(refused.error().file, dir_ / ".catalog-b");
    EXPECT_EQ(refused.error().target, published);
    EXPECT_EQ(refused.error().text(), "cannot write " + published.string() + ": create: File exists");
    EXPECT_EQ(contents(dir_ / ".catalog-b"), "someone else's");
    EXPECT_EQ(contents(published), "v1");
}

// A key is written once: the file there stays as it is and no temporary is left.
TEST_F(PrivateFile, ACreatedFileIsNeverReplaced) {
    const fs::path file = dir_ / "agent.secret";
    ASSERT_TRUE(create_owner_only_file(file, "first", {dir_ / "agent.secret.tmp-a", true}));
    EXPECT_EQ(contents(file), "first");
    EXPECT_EQ(mode_of(file), 0600u);
    // The temporary name differs from the first call's and is free, so creating it succeeds and
    // the refusal comes from the later link step. A link fails on a name already in use, where a
    // rename would replace the file.
    auto again = create_owner_only_file(file, "second", {dir_ / "agent.secret.tmp-b", true});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().step, "link");
    EXPECT_EQ(again.error().code, std::errc::file_exists);
    EXPECT_EQ(again.error().file, file);
    EXPECT_EQ(contents(file), "first");
    // The temporary file is gone after the refusal too, not only after a successful create.
    EXPECT_EQ(names(), (std::set<std::string>{"agent.secret"}));
    // The default fixed temporary name works the same way.
    EXPECT_FALSE(create_owner_only_file(file, "third"));
    EXPECT_EQ(contents(file), "first");
    EXPECT_EQ(names(), (std::set<std::string>{"agent.secret"}));
}

// A save killed at any point leaves at most the one temporary name, never a
// file per attempt, and the next save goes through and clears it.
TEST_F(PrivateFile, SavesKilledMidWayLeaveNoStrayFiles) {
    const fs::path file = dir_ / "resume.json";
    const fs::path temp = temporary_path_for(file);
    Resume resume;
    resume.party.seats.push_back(Seat{0, SeatEmpty{}, std::nullopt});
    // 8 << 20 is 8,388,608 characters, which makes each save take long enough to be interrupted.
    resume.lobby = std::string(8 << 20, 'x');  // big enough to be caught mid-write
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                // The child saves in a loop until it is killed. If a save fails it leaves with
                // _exit, which skips the exit handlers and stream buffers copied from the test
                // process.
                if (!save_resume_file(file, resume)) ::_exit(1);
            }
        }
        // Kill it once it is inside a save: its temporary file exists.
        bool caught = false;
        // The limit on rounds keeps the test from hanging if the file never shows up; yielding
        // gives the child a chance to run.
        for (int spins = 0; spins < 10'000'000 && !caught; ++spins) {
            caught = fs::exists(temp);
            if (!caught) ::sched_yield();
        }
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child makes sure it has ended before the folder is listed, so the names
        // cannot change during the check.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that left through _exit was not ended by a signal, so a failed save shows up
        // here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own";
        EXPECT_TRUE(caught) << "round " << round;
        for (const auto& name : names()) EXPECT_TRUE(name == "resume.json" || name == "resume.json.tmp") << name;
    }
    resume.lobby = "after";
    ASSERT_TRUE(save_resume_file(file, resume));
    EXPECT_EQ(names(), (std::set<std::string>{"resume.json"}));
    auto back = read_resume_text(contents(file));
    ASSERT_TRUE(back) << back.error().text();
    // Reading the short value back shows that the last save took effect, and not a large one from
    // a killed child.
    EXPECT_EQ(back->lobby, "after");
}
