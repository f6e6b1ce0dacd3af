/*
 * Starts real children through spawn() and compares what their Child handles report with what the
 * kernel says about the same pids. The usual path is: shell() or a plain SpawnOptions describes
 * the child, spawn() returns a handle or an error, and wait(), try_wait() or async_wait() yields
 * the exit status. Where the handle cannot show a state, such as a zombie or an open descriptor,
 * the tests read /proc or call waitpid themselves. All children belong to the one test process,
 * and some checks count them, so a test has to leave no child behind for the next.
 */
#include "velvary/platform/async_process.hpp"
#include "velvary/platform/job.hpp"
#include "velvary/platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a named,
        // writable string.
        std::string templ = (fs::temp_directory_path() / "velvary-process-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened gives an empty string and no failure, so a caller polling /proc for
// a process that has gone just finds no match. Copying the stream buffer to its end also suits
// /proc files, whose reported size is zero.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program is a bare name, so these tests go through the PATH search as well. Arguments a
// caller pushes afterwards reach the script as $0, $1 and so on, because they follow the script
// text of -c.
SpawnOptions shell(std::string script) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", std::move(script)};
    return o;
}

// A status holds either a code or a signal, and the other stays empty. shell_code() folds both
// into one number: exit 3 stays 3, while SIGTERM, 15, becomes 128 + 15 = 143. In the kill scripts
// $$ is the shell's own pid, so the shell dies of the signal instead of exiting with a code.
TEST(Process, ExitStatusOfExitAndSignal) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
        int shell_code;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt, 0},
        {"exit 3", 3, std::nullopt, 3},
        {"exit 255", 255, std::nullopt, 255},
        {"kill -TERM $$", std::nullopt, SIGTERM, 128 + SIGTERM},
        {"kill -KILL $$", std::nullopt, SIGKILL, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        auto child = spawn(shell(c.script));
        ASSERT_TRUE(child) << c.script << ": " << child.error().describe();
        auto status = child->wait();
        ASSERT_TRUE(status) << c.script;
        EXPECT_EQ(status->code(), c.code) << c.script;
        EXPECT_EQ(status->signal(), c.signal) << c.script;
        EXPECT_EQ(status->shell_code(), c.shell_code) << c.script;
    }
}

TEST(Process, ArgumentsEnvironmentCwdAndStreams) {
    TempDir dir;
    // printf repeats its format for each argument, so five arguments give five fields ending in a
    // bar. The form ${HOME-unset} prints "unset" only when the variable is absent; an empty HOME
    // would print nothing and the test would notice.
    SpawnOptions o = shell("printf '%s|' \"$0\" \"$1\" \"$VELVARY_X\" \"${HOME-unset}\" \"$(pwd)\"; cat; echo err >&2");
    o.args.push_back("first arg");
    o.args.push_back("x y");
    // The same name twice: the later entry has to win, so the script prints "new".
    o.env = {{"VELVARY_X", "old"}, {"VELVARY_X", "new"}};
    o.env_remove = {"HOME"};
    o.cwd = dir.path;
    o.stdin_stream = Stdio::pipe();
    // Both streams append to one file, so the earlier "before|" survives and neither stream
    // overwrites the other. The script runs its commands one after another, which fixes the order
    // of the text.
    o.stdout_stream = Stdio::append_to(dir.path / "out.txt");
    o.stderr_stream = Stdio::append_to(dir.path / "out.txt");
    {
        // The unnamed stream closes at the end of the statement, so its text is in the file before
        // the child appends.
        std::ofstream(dir.path / "out.txt") << "before|";
    }
    auto child = spawn(o);
    ASSERT_TRUE(child) << child.error().describe();
    ASSERT_GE(child->stdin_fd(), 0);
    ASSERT_EQ(::write(child->stdin_fd(), "piped", 5), 5);
    // cat reads until end of input. With the write end still open it would not finish, and the
    // wait below would block with it.
    child->close_stdin();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
    EXPECT_EQ(read_file(dir.path / "out.txt"),
              "before|first arg|x y|new|unset|" + fs::canonical(dir.path).string() + "|piped" + "err\n");
}

// The descriptors a process holds, by number, from /proc.
std::vector<int> open_descriptors(pid_t pid) {
    std::vector<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        fds.push_back(std::stoi(entry.path().filename().string()));
    }
    // A directory listing has no promised order, and callers compare the result with a sorted
    // list.
    std::sort(fds.begin(), fds.end());
    return fds;
}

TEST(Process, ChildrenGetOnlyTheirStandardStreams) {
    TempDir dir;
    // Descriptors the parent holds without close-on-exec: a file, a pipe, a
    // listening socket, and one far up the table.
    const int file = ::open((dir.path / "held").c_str(), O_WRONLY | O_CREAT, 0600);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Listening on a socket that was never bound makes the system pick a free port, so no port
    // number can clash.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // dup2 leaves close-on-exec off on the copy. Number 900 lies far above the others, so closing
    // only the first few descriptors would not pass.
    const int high = ::dup2(file, 900);
    ASSERT_TRUE(file >= 0 && listener >= 0 && high == 900);
    // The first round lets spawn() open the output file and inherit standard error; the second
    // hands over descriptors the parent already holds. In that round the originals must be gone
    // from the child too, leaving just their copies at 1 and 2.
    for (const bool from_descriptor : {false, true}) {
        SCOPED_TRACE(from_descriptor);
        SpawnOptions o;
        o.program = "sleep";
        o.args = {"30"};
        o.stdin_stream = Stdio::null();
        o.stdout_stream = from_descriptor ? Stdio::from_fd(file) : Stdio::append_to(dir.path / "out");
        o.stderr_stream = from_descriptor ? Stdio::from_fd(ends[1]) : Stdio::inherit();
        auto child = spawn(o);
        ASSERT_TRUE(child) << child.error().describe();
        // The program's loader opens its libraries for a moment: look once
        // it sleeps.
        const fs::path wchan = "/proc/" + std::to_string(child->pid()) + "/wchan";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // wchan names the kernel function a process sleeps in, and it contains "nanosleep" once
        // sleep is waiting. If that never shows, the loop gives up after ten seconds and the check
        // below still runs.
        while (read_file(wchan).find("nanosleep") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(open_descriptors(child->pid()), (std::vector<int>{0, 1, 2}));
    }
    for (int fd : {file, ends[0], ends[1], listener, high}) ::close(fd);
}

TEST(Process, NullStdinReadsNothing) {
    // The script exits with 0 only if cat read nothing at all.
    SpawnOptions o = shell("test -z \"$(cat)\"");
    o.stdin_stream = Stdio::null();
    auto child = spawn(o);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait()->code(), 0);
}

// A start that fails is reported by spawn() itself with the system's errno, not by a child that
// starts and then exits with a code. A missing working directory gives ENOENT just as a missing
// program does, although sh exists.
TEST(Process, SpawnFailuresAreOsErrors) {
    TempDir dir;
    struct Case {
        const char* name;
        SpawnOptions options;
        int errno_value;
    };
    SpawnOptions missing_program;
    missing_program.program = "velvary-no-such-program";
    SpawnOptions missing_path;
    missing_path.program = (dir.path / "nothing").string();
    SpawnOptions bad_cwd = shell("exit 0");
    bad_cwd.cwd = dir.path / "no-such-dir";
    SpawnOptions not_executable;
    {
        // A file made this way has no execute permission, which is what gives EACCES below.
        std::ofstream(dir.path / "plain") << "data";
    }
    not_executable.program = (dir.path / "plain").string();
    Case cases[] = {
        {"program not on PATH", missing_program, ENOENT},
        {"absolute path missing", missing_path, ENOENT},
        {"working directory missing", bad_cwd, ENOENT},
        {"not executable", not_executable, EACCES},
    };
    for (auto& c : cases) {
        auto child = spawn(c.options);
        ASSERT_FALSE(child) << c.name;
        EXPECT_EQ(child.error().kind, ErrorKind::os) << c.name;
        EXPECT_EQ(child.error().os_code, c.errno_value) << c.name;
    }
}

TEST(Process, TryWaitKillAndDrop) {
    // exec replaces the shell, so the handle's pid is the sleeper itself and the signal leaves no
    // grandchild running.
    auto child = spawn(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    pid_t pid = child->pid();
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    // The call succeeded, and the empty optional inside it means the child is still running.
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->kill(SIGTERM));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGTERM);
    // Once reaped, a second wait answers from the record and kill is a no-op.
    EXPECT_EQ(child->try_wait()->value(), *status);
    EXPECT_TRUE(child->kill());
    (void)pid;

    // Dropping a running handle kills and reaps: the pid is gone entirely.
    pid_t dropped_pid;
    {
        auto dropped = spawn(shell("exec sleep 30"));
        ASSERT_TRUE(dropped);
        dropped_pid = dropped->pid();
        ASSERT_TRUE(process_alive(dropped_pid));
    }
    // ECHILD means the pid is no longer a child at all. A child that was killed but not reaped
    // would be returned by this call instead.
    EXPECT_EQ(::waitpid(dropped_pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(process_alive(dropped_pid));

    // Moving a handle keeps one owner.
    auto first = spawn(shell("exit 4"));
    ASSERT_TRUE(first);
    Child moved = std::move(*first);
    EXPECT_FALSE(first->valid());
    EXPECT_EQ(moved.wait()->code(), 4);
}

// Whether a process is a zombie now, from /proc.
bool is_zombie(pid_t pid) {
    // The line reads: pid, name in parentheses, state. The name may hold spaces and parentheses
    // itself, so the search is for the last closing one, and the state stands two characters on.
    // In "42 (a) b) Z 1" that parenthesis is at 8 and the Z at 10. A pid that is gone reads as
    // empty text and counts as no zombie.
    const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// What a subreaper reaps for the children it is handed: never a child whose
// handle still waits for it, so that handle's exit status stays whole.
TEST(Process, ReapingUnownedChildrenLeavesOwnedOnes) {
    auto owned = spawn(shell("exit 3"));
    ASSERT_TRUE(owned);
    auto given_up = spawn(shell("exit 0"));
    ASSERT_TRUE(given_up);
    // The pid is saved first, since release() gives up the handle's hold on the child.
    const pid_t released = given_up->pid();
    given_up->release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both children must have exited and still be unreaped before the call under test, or it would
    // have nothing to choose between. Reading /proc leaves them as they are, where a waitpid would
    // collect them.
    while (!(is_zombie(owned->pid()) && is_zombie(released)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(is_zombie(owned->pid()));
    ASSERT_TRUE(is_zombie(released));
    // At least one, not exactly one, as the process may have been handed other children. The last
    // line of the test then expects zero, because everything unowned has been collected.
    EXPECT_GE(reap_unowned_children(), 1u);
    EXPECT_FALSE(is_zombie(released));
    EXPECT_EQ(::waitpid(released, nullptr, WNOHANG), -1);
    // Still there for its handle, with its code.
    EXPECT_TRUE(is_zombie(owned->pid()));
    auto status = owned->wait();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->code(), 3);
    EXPECT_EQ(reap_unowned_children(), 0u);
}

TEST(Process, AsyncWaitThroughPidfd) {
    boost::asio::io_context io;
    std::vector<int> codes;
    // Three waits run at once on a single io_context. They finish in the order the scripts end, so
    // the codes are sorted before comparing: 5, 7 and 128 + 2 = 130 for SIGINT. A failed wait
    // would show up as -1.
    for (const char* script : {"sleep 0.2; exit 7", "exit 5", "kill -INT $$"}) {
        auto child = spawn(shell(script));
        ASSERT_TRUE(child);
        boost::asio::co_spawn(
            io,
            [c = std::move(*child), &codes]() mutable -> boost::asio::awaitable<void> {
                auto status = co_await async_wait(c);
                codes.push_back(status ? status->shell_code() : -1);
            },
            boost::asio::detached);
    }
    io.run();
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{5, 7, 128 + SIGINT}));
}

TEST(Process, NewProcessGroupAndLivingChildren) {
    SpawnOptions o = shell("sleep 30 & wait");
    o.new_process_group = true;
    auto child = spawn(o);
    ASSERT_TRUE(child);
    // A new group takes its leader's pid as its number, and the sleeper started by the shell
    // inherits it.
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    std::vector<pid_t> grandchildren;
    // The shell needs a moment to start its sleeper: up to 200 looks, 10 ms apart, about two
    // seconds.
    for (int i = 0; i < 200 && grandchildren.empty(); ++i) {
        grandchildren = living_children(child->pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(grandchildren.size(), 1u);
    EXPECT_EQ(::getpgid(grandchildren[0]), child->pid());
    // Only direct children count, so the test process sees the shell and not the sleeper beneath
    // it.
    EXPECT_EQ(living_children(::getpid()).size(), 1u);
    ::kill(-child->pid(), SIGKILL);
    // The negative pid above addressed the whole group, so the sleeper ended along with the shell.
    EXPECT_EQ(child->wait()->signal(), SIGKILL);
}

}  // namespace
}  // namespace velvary::platform
