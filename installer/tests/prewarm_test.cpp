// The prewarm queue: its order for the party's size, bumps, the pass's
// reports and waits, and retries of failed games.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "support.hpp"
#include "velvary/installer/prewarm.hpp"

using namespace velvary;
using namespace velvary::installer;
using namespace velvary::installer::test;
using protocol::InstallState;

namespace {

// Every line logged, from any thread.
class Lines {
public:
    // The returned function keeps a pointer to this object, so the object must outlive whatever
    // logs through it. A line becomes "target: message" followed by " key=value" for each field in
    // order, for example "velvary_installer: prewarming eligible games count=3".
    InstallerLog log() {
        return [this](const LogLine& line) {
            std::lock_guard g(mutex_);
            std::string text = std::string(line.target) + ": " + std::string(line.message);
            for (const auto& f : line.fields) text += " " + f.key + "=" + f.value;
            seen_.push_back(std::move(text));
        };
    }
    // Returns a copy taken under the lock, so a test can look at it while another thread may still
    // be logging.
    std::vector<std::string> seen() const {
        std::lock_guard g(mutex_);
        return seen_;
    }

private:
    // Mutable so that the const reader can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

// Builds an entry for this platform whose player range and optional best size decide its place in
// the queue. The URL is put together before the id is moved into the entry; the other way round it
// would read a moved-from string.
catalog::CatalogEntry queued_entry(std::string id, std::uint8_t min, std::uint8_t max,
                                   std::optional<std::uint8_t> best = std::nullopt) {
    catalog::Download d;
    d.url = "https://127.0.0.1/" + id + ".zip";
    d.sha256 = std::string(64, 'a');
    d.entrypoint = "game.exe";
    auto e = entry_with(std::move(id), std::move(d));
    e.players.min = min;
    e.players.max = max;
    e.players.best = best;
    return e;
}

std::vector<std::string> ids_of(const std::deque<catalog::CatalogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// Fills only the waiting list, in the order given; a test that needs failed games adds them
// itself.
PrewarmQueue queue_of(std::vector<catalog::CatalogEntry> entries) {
    PrewarmQueue q;
    q.waiting.assign(entries.begin(), entries.end());
    return q;
}

PrewarmCommand size(std::uint8_t players) { return PrewarmCommand{PrewarmCommand::PartySize{players}}; }

// The key sorts ascending. For a party of 4, a game that is best with 4 gets 0, one whose range
// holds 4 but whose best is another size or unset gets 1, and one whose range misses 4 gets 2,
// whether it needs more players (5 to 8) or allows fewer (1 to 3).
TEST(PrewarmOrder, SortKeyForTheParty) {
    EXPECT_EQ(prewarm_sort_key(queued_entry("a", 2, 6, 4).players, 4), 0);
    EXPECT_EQ(prewarm_sort_key(queued_entry("a", 2, 6, 3).players, 4), 1);
    EXPECT_EQ(prewarm_sort_key(queued_entry("a", 4, 4).players, 4), 1);
    EXPECT_EQ(prewarm_sort_key(queued_entry("a", 5, 8).players, 4), 2);
    EXPECT_EQ(prewarm_sort_key(queued_entry("a", 1, 3).players, 4), 2);
}

TEST(PrewarmOrder, BatchesOfCommands) {
    // Keys for a party of 4: y is out of range and gets 2, x gets 1, z and w are best with 4 and
    // get 0. That sorts to z, w, x, y, with z still ahead of w because it stood ahead before. For
    // a party of 5, z and w get 1 while y and x get 2, which gives z, w, y, x.
    const std::vector<catalog::CatalogEntry> four = {queued_entry("y", 6, 10), queued_entry("x", 2, 4),
                                                     queued_entry("z", 3, 8, 4), queued_entry("w", 2, 6, 4)};
    // A case is one batch: a command already taken off the channel, if there is one, plus those
    // still queued in it. The order and log lines are what the whole batch leaves behind, not one
    // step of it.
    struct Case {
        const char* name;
        std::optional<PrewarmCommand> pending;
        std::vector<PrewarmCommand> queued;
        std::vector<std::string> order;
        std::vector<std::string> lines;
    };
    const auto bump = [](std::string id) { return PrewarmCommand{PrewarmCommand::Prioritize{std::move(id)}}; };
    // Sizes apply before bumps, whatever order they were sent in. With y bumped first and size 4
    // sent after, the sort gives z, w, x, y and the bump then lifts y to the front. Several bumps
    // run in sending order, each going to the very front, so z then x ends as x, z.
    const std::vector<Case> cases = {
        {"size 4: equal keys keep their order", size(4), {}, {"z", "w", "x", "y"},
         {"velvary_installer: prewarm: reordered for the party's size players=4"}},
        {"size 0 changes nothing and says nothing", size(0), {}, {"y", "x", "z", "w"}, {}},
        {"only the last size of a batch counts", size(3), {size(5)}, {"z", "w", "y", "x"},
         {"velvary_installer: prewarm: reordered for the party's size players=5"}},
        {"the last bump ends up first", std::nullopt, {bump("z"), bump("x")}, {"x", "z", "y", "w"},
         {"velvary_installer: prewarm: bumped to the front of the queue game=z",
          "velvary_installer: prewarm: bumped to the front of the queue game=x"}},
        {"a bump beats the sort of the same batch", bump("y"), {size(4)}, {"y", "z", "w", "x"},
         {"velvary_installer: prewarm: reordered for the party's size players=4",
          "velvary_installer: prewarm: bumped to the front of the queue game=y"}},
        {"an unknown id does nothing", bump("nope"), {}, {"y", "x", "z", "w"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A channel of its own for each case, so no command is left over from the one before.
        auto [handle, receiver] = prewarm_queue_channel();
        for (const auto& command : c.queued) {
            // Sends each command through the handle's own methods, as a real caller would. An
            // added kind of command without a players member would fail to compile in the else
            // branch.
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, PrewarmCommand::Prioritize>) handle.prioritize(v.game);
                    else handle.set_party_size(v.players);
                },
                command.command);
        }
        auto queue = queue_of(four);
        Lines lines;
        // The handle is still open here, so the call has to return once the channel is empty
        // instead of waiting for more commands.
        reorder_prewarm_queue(queue, c.pending, receiver, lines.log());
        EXPECT_EQ(ids_of(queue.waiting), c.order);
        EXPECT_EQ(lines.seen(), c.lines);
    }
}

// Sorting one entry cannot move anything, yet the size is logged all the same; only size 0 stays
// silent.
TEST(PrewarmOrder, OneWaitingEntryStillLogsTheSize) {
    auto [handle, receiver] = prewarm_queue_channel();
    auto queue = queue_of({queued_entry("a", 1, 2)});
    Lines lines;
    reorder_prewarm_queue(queue, size(7), receiver, lines.log());
    EXPECT_EQ(lines.seen(), std::vector<std::string>{"velvary_installer: prewarm: reordered for the party's size players=7"});
}

// A bump also looks among the failed games, which are kept by id. The entry moves from there to
// the front of the waiting list, so it cannot be in both places. The empty log function shows that
// logging is optional.
TEST(PrewarmOrder, BumpedFailureReturnsToTheFront) {
    auto [handle, receiver] = prewarm_queue_channel();
    auto queue = queue_of({queued_entry("a", 1, 2), queued_entry("b", 1, 2)});
    queue.failed_entries.emplace("c", queued_entry("c", 1, 2));
    handle.prioritize("c");
    reorder_prewarm_queue(queue, std::nullopt, receiver, {});
    EXPECT_EQ(ids_of(queue.waiting), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(queue.failed_entries.empty());
}

// A catalogue directory with one valid entry file per game.
struct Catalogue {
    // Declared first because the two paths below are built from it, and members are initialised in
    // order of declaration.
    TempDir tmp;
    fs::path dir = tmp.path() / "catalog";
    fs::path install = tmp.path() / "games";

    Catalogue() { fs::create_directories(dir); }
    // The file takes its name from the entry's id, which is how the problem lines for bad files
    // can be told apart.
    void add(const catalog::CatalogEntry& entry) { write_file(dir / (entry.id + ".json"), entry.to_json()); }
};

// The parts of a status report the tests compare; the defaulted equality lets whole vectors of
// them be compared at once.
struct Seen {
    std::string game;
    InstallState state;
    std::optional<std::string> label;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Reads until the channel ends, which needs every sender to be gone. Called while a pass is still
// running, it would block until that pass finished.
std::vector<Seen> drain(StatusReceiver& receiver) {
    std::vector<Seen> out;
    while (auto s = receiver.receive()) out.push_back({s->game, s->state, s->label});
    return out;
}

// Installs by name: each call is recorded and fails while the game is in `failing`.
struct FakeInstalls {
    // Guards both members below: the pass may run on a thread of its own while the test changes
    // which games fail.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::set<std::string> failing;

    // The function captures this object, so it must outlive the pass. Nothing is downloaded or
    // written; the paths it returns are made up from the root and the id.
    EntryInstaller installer() {
        return [this](const catalog::CatalogEntry& entry, const fs::path& root, StatusSink sink) -> std::expected<InstalledGame, InstallError> {
            bool fails = false;
            {
                // Held only to record the call and read the outcome, and released before the sink
                // is called.
                std::lock_guard g(mutex);
                calls.push_back(entry.id);
                fails = failing.contains(entry.id);
            }
            InstallReporter reporter{entry.id, entry.title, std::move(sink)};
            if (fails) {
                // The label is the same text the returned error displays as, and the failure tests
                // expect it in both the report and the log.
                reporter.report(InstallState::failed, std::nullopt, "download failed: no");
                return std::unexpected(InstallError::download_failed("no"));
            }
            reporter.report(InstallState::installed);
            return InstalledGame{root / entry.id, root / entry.id / "game.exe", std::nullopt};
        };
    }
};

// The games are added as b, a, c but announced as a, b, c, before any reordering. For a party of
// 3, c is best and gets key 0 while a and b get 1, so the installs run c, a, b. Each game
// therefore reads queued twice: once when announced, once when its turn comes.
TEST(PrewarmPass, ReportsEachCandidateAndEndsWhenAllInstalled) {
    Catalogue cat;
    cat.add(queued_entry("b", 1, 4));
    cat.add(queued_entry("a", 1, 4));
    cat.add(queued_entry("c", 2, 3, 3));
    auto other_only = queued_entry("d", 1, 4);
    // Only the other platform has a download, so d is neither announced nor counted: the log says
    // 3, not 4.
    other_only.downloads = {{kOtherPlatform, other_only.downloads.at(kOwnPlatform)}};
    cat.add(other_only);

    auto [handle, commands] = prewarm_queue_channel();
    auto [status, reports] = install_status_channel();
    // Sent before the pass takes its first game: it decides what comes first.
    handle.set_party_size(3);
    FakeInstalls installs;
    Lines lines;
    PrewarmPass pass{cat.dir, std::nullopt, cat.install, std::move(commands), std::move(status), lines.log(),
                     installs.installer(), {}, {}};
    // Runs on this thread and returns although the handle is still open, because no game failed
    // and so none could be bumped. The status sender goes into the pass; drain below relies on it
    // being gone by then.
    prewarm_eligible_games(std::move(pass));

    EXPECT_EQ(installs.calls, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(drain(reports), (std::vector<Seen>{
                                  {"a", InstallState::queued, {}},
                                  {"b", InstallState::queued, {}},
                                  {"c", InstallState::queued, {}},
                                  {"c", InstallState::queued, {}},
                                  {"c", InstallState::installed, {}},
                                  {"a", InstallState::queued, {}},
                                  {"a", InstallState::installed, {}},
                                  {"b", InstallState::queued, {}},
                                  {"b", InstallState::installed, {}},
                              }));
    EXPECT_EQ(lines.seen(), (std::vector<std::string>{
                                "velvary_installer: prewarming eligible games count=3",
                                "velvary_installer: prewarm: reordered for the party's size players=3",
                            }));
    // The pass is over: later commands go nowhere.
    handle.prioritize("a");
}

TEST(PrewarmPass, FailedGameWaitsForItsBump) {
    Catalogue cat;
    cat.add(queued_entry("a", 1, 4));
    cat.add(queued_entry("b", 1, 4));
    auto [handle, commands] = prewarm_queue_channel();
    auto [status, reports] = install_status_channel();
    FakeInstalls installs;
    installs.failing = {"a"};
    Lines lines;
    // A thread of its own, because the pass will block waiting for a command. The lambda is
    // mutable so that the captured channel ends can be moved on into the pass.
    std::thread runner([&, commands = std::move(commands), status = std::move(status)]() mutable {
        prewarm_eligible_games(PrewarmPass{cat.dir, std::nullopt, cat.install, std::move(commands), std::move(status),
                                           lines.log(), installs.installer(), {}, {}});
    });
    // Blocks for one report. An ended channel becomes a made-up game name, so a pass that stops
    // too soon fails the comparison instead of dereferencing nothing.
    auto next = [&] {
        auto s = reports.receive();
        return s ? Seen{s->game, s->state, s->label} : Seen{"<ended>", InstallState::queued, {}};
    };
    // Announced, then a fails and b installs.
    for (const auto& expected : std::vector<Seen>{{"a", InstallState::queued, {}},
                                                  {"b", InstallState::queued, {}},
                                                  {"a", InstallState::queued, {}},
                                                  {"a", InstallState::failed, "download failed: no"},
                                                  {"b", InstallState::queued, {}},
                                                  {"b", InstallState::installed, {}}}) {
        EXPECT_EQ(next(), expected);
    }
    // Nothing waits, a failed game could be bumped: the pass waits. A size
    // alone starts nothing; the bump installs a again.
    {
        std::lock_guard g(installs.mutex);
        // Must come before the bump, or the second attempt at a would fail as well and the pass
        // would go on waiting.
        installs.failing.clear();
    }
    handle.set_party_size(2);
    handle.prioritize("a");
    EXPECT_EQ(next(), (Seen{"a", InstallState::queued, {}}));
    EXPECT_EQ(next(), (Seen{"a", InstallState::installed, {}}));
    // With a installed nothing is waiting or failed, so the pass ends by itself while the handle
    // is still open.
    runner.join();
    EXPECT_EQ(next().game, "<ended>");
    EXPECT_EQ(installs.calls, (std::vector<std::string>{"a", "b", "a"}));
    // Picks out two lines instead of comparing the whole list, so other lines logged along the way
    // do not matter.
    const auto seen = lines.seen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "velvary_installer: prewarm failed game=a error=download failed: no"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "velvary_installer: prewarm: bumped to the front of the queue game=a"), seen.end());
}

TEST(PrewarmPass, WaitingPassEndsWhenTheDaemonLetsGo) {
    Catalogue cat;
    cat.add(queued_entry("a", 1, 4));
    // Kept in an optional so the test can destroy it at a chosen moment. The binding h is moved
    // from here; were it still a live handle, the pass would never see the channel close and the
    // join would hang.
    std::optional<PrewarmHandle> handle;
    auto [h, commands] = prewarm_queue_channel();
    handle.emplace(std::move(h));
    auto [status, reports] = install_status_channel();
    FakeInstalls installs;
    installs.failing = {"a"};
    std::thread runner([&, commands = std::move(commands), status = std::move(status)]() mutable {
        prewarm_eligible_games(PrewarmPass{cat.dir, std::nullopt, cat.install, std::move(commands), std::move(status),
                                           {}, installs.installer(), {}, {}});
    });
    // Reads up to the failure, so a has been tried before the handle goes.
    while (auto s = reports.receive()) {
        if (s->state == InstallState::failed) break;
    }
    // Drops the last handle. With no one left to send a bump the wait has no purpose, and the pass
    // ends with a still failed.
    handle.reset();
    runner.join();
    EXPECT_EQ(installs.calls, std::vector<std::string>{"a"});
}

// With no command channel a failed game can never be bumped, so the pass returns instead of
// waiting; run on this thread, a wait would hang the test. Status sender and log are left out too,
// which the pass must accept.
TEST(PrewarmPass, WithoutCommandsFailuresAreLeftBehind) {
    Catalogue cat;
    cat.add(queued_entry("a", 1, 4));
    cat.add(queued_entry("b", 1, 4));
    FakeInstalls installs;
    installs.failing = {"a"};
    prewarm_eligible_games(PrewarmPass{cat.dir, std::nullopt, cat.install, std::nullopt, std::nullopt, {},
                                       installs.installer(), {}, {}});
    EXPECT_EQ(installs.calls, (std::vector<std::string>{"a", "b"}));
}

TEST(PrewarmPass, BadOrEmptyCatalogueEndsAtOnce) {
    {
        // One unreadable file is enough to skip the whole pass. All problems go into one log line
        // as "file: text", joined by "; ", with bad.json ahead of worse.json.
        Catalogue cat;
        write_file(cat.dir / "bad.json", R"({"id":"Bad"})");
        write_file(cat.dir / "worse.json", "[");
        auto [handle, commands] = prewarm_queue_channel();
        auto [status, reports] = install_status_channel();
        Lines lines;
        FakeInstalls installs;
        prewarm_eligible_games(PrewarmPass{cat.dir, std::nullopt, cat.install, std::move(commands), std::move(status),
                                           lines.log(), installs.installer(), {}, {}});
        const auto seen = lines.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].starts_with("velvary_installer: catalogue invalid, skipping prewarm problems=bad.json: "))
            << seen[0];
        EXPECT_NE(seen[0].find("; worse.json: "), std::string::npos) << seen[0];
        EXPECT_TRUE(drain(reports).empty());
        EXPECT_TRUE(installs.calls.empty());
        // The pass has already returned, so nobody takes these commands; sending them must still
        // do no harm.
        handle.prioritize("a");
        handle.set_party_size(3);
    }
    {
        // A valid catalogue with nothing for this platform: the pass ends without even a line
        // saying count=0.
        Catalogue cat;
        auto other_only = queued_entry("d", 1, 4);
        other_only.downloads = {{kOtherPlatform, other_only.downloads.at(kOwnPlatform)}};
        cat.add(other_only);
        auto [status, reports] = install_status_channel();
        Lines lines;
        FakeInstalls installs;
        prewarm_eligible_games(PrewarmPass{cat.dir, std::nullopt, cat.install, std::nullopt, std::move(status),
                                           lines.log(), installs.installer(), {}, {}});
        EXPECT_TRUE(lines.seen().empty());
        EXPECT_TRUE(drain(reports).empty());
    }
}

// Tells an empty channel from an ended one. While a sender lives, an empty channel may still fill;
// once the last is gone, what was sent can still be read and then the end is reported.
TEST(StatusChannel, EndsOnceEverySenderIsGone) {
    auto [sender, receiver] = install_status_channel();
    std::optional<StatusSender> copy(sender);
    copy->send(protocol::InstallStatus{"a", "A", InstallState::queued, std::nullopt, std::nullopt});
    {
        // Moving hands over the sender's share instead of adding one, so when this variable leaves
        // its scope only the copy keeps the channel open.
        auto moved = std::move(sender);
        (void)moved;
    }
    std::optional<protocol::InstallStatus> out;
    EXPECT_EQ(receiver.try_receive(out), StatusReceiver::Poll::item);
    EXPECT_EQ(receiver.try_receive(out), StatusReceiver::Poll::empty);
    copy.reset();
    EXPECT_EQ(receiver.try_receive(out), StatusReceiver::Poll::ended);
    // The blocking call returns empty at once here; it would hang if an ended channel were treated
    // as merely empty.
    EXPECT_FALSE(receiver.receive());
}

// The closer is a separate function, so one thread can end the wait of another that is blocked in
// the receiver. The close may land before or after the waiter starts to receive, and both must
// give it nothing.
TEST(StatusChannel, CloserWakesAWaitingReceiver) {
    auto [sender, receiver] = install_status_channel();
    auto close = receiver.closer();
    std::thread waiter([&] { EXPECT_FALSE(receiver.receive()); });
    close();
    waiter.join();
    // Sent after the close: dropped, not an error.
    sender.send(protocol::InstallStatus{"a", "A", InstallState::queued, std::nullopt, std::nullopt});
}

}  // namespace
