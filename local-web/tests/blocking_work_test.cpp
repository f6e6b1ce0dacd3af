// Work on the server's blocking pool: a throw of the work itself comes back
// as an I/O error and leaves the pool working, and a players.json write that
// has started is finished and taken into the memory even when the request
// that made it stopped waiting.

#include "velvary/local_web/server/memory_writer.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "run_now.hpp"
#include "eventually.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <random>
#include <thread>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("velvary-blocking-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

using testing::eventually;

struct Outcomes {
    Blocking<std::string> thrown;
    std::expected<void, std::string> thrown_write;
    Blocking<std::string> after;
};

asio::awaitable<Outcomes> three_reads(std::shared_ptr<asio::thread_pool> pool) {
    // Made before each await: g++ 12 destroys temporaries of an awaited expression twice.
    auto thrown = run_blocking<std::string>(pool, []() -> std::string { throw std::bad_alloc(); });
    Outcomes out;
    auto got = co_await std::move(thrown);
    out.thrown = std::move(got);
    auto write = run_blocking<std::expected<void, std::string>>(
        pool, []() -> std::expected<void, std::string> { throw std::runtime_error("disk gone"); });
    auto written = co_await std::move(write);
    out.thrown_write = flatten(std::move(written));
    auto after = run_blocking<std::string>(pool, [] { return std::string("bytes"); });
    auto read = co_await std::move(after);
    out.after = std::move(read);
    co_return out;
}

TEST(BlockingWork, AThrowOfTheWorkIsAnIoErrorAndThePoolGoesOn) {
    // On the server's pool, and in place where a state has none.
    for (bool on_pool : {true, false}) {
        SCOPED_TRACE(on_pool ? "on the pool" : "in place");
        auto pool = on_pool ? std::make_shared<asio::thread_pool>(1) : nullptr;
        Outcomes out = run_now(three_reads(pool));
        ASSERT_FALSE(out.thrown);
        EXPECT_EQ(out.thrown.error(), background_task_failed);
        ASSERT_FALSE(out.thrown_write);
        EXPECT_EQ(out.thrown_write.error(), background_task_failed);
        ASSERT_TRUE(out.after);
        EXPECT_EQ(*out.after, "bytes");
        if (pool) pool->join();
    }
}

TEST(BlockingWork, AMemoryWriteOutlivesTheDeadlineOfItsRequest) {
    TempDir dir;
    const fs::path file = dir.path / "players.json";
    asio::thread_pool files(1);
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    AppState initial = app_state_new("127.0.0.1:1", "http://127.0.0.1:7913");
    initial.memory = load_player_memory(file).value();
    auto state = std::make_shared<SharedAppState>(std::move(initial));
    auto writer = MemoryWriter::start(io.get_executor(), state, files, {});

    // The pool is busy until the request has given up, so the write it
    // queued runs after that.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    asio::post(files, [opened] { opened.wait(); });

    const Profile ann{"p-ann", "Ann", "#123456", std::nullopt, "fox"};
    const auto player = protocol::PlayerId::parse("00000000-0000-4000-8000-00000000000a").value();
    MemoryChange step = [ann, player](AppState& s) -> MemoryStep {
        PlayerMemory draft = memory_draft(s);
        (void)remember_profile(draft, ann, true);
        return {0, std::move(draft), [player](AppState& a) { a.bindings.insert_or_assign("p-ann", player); }};
    };
    std::promise<std::optional<unsigned>> answered;
    asio::co_spawn(io, within(change_player_memory(state, std::move(step)), std::chrono::milliseconds(100)),
                   [&](std::exception_ptr, std::optional<unsigned> status) { answered.set_value(status); });
    std::thread runner([&] { io.run(); });

    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(answer.get()) << "the request's deadline passed first";
    gate.set_value();

    // Written, and then the memory and the binding, as if it had waited.
    EXPECT_TRUE(eventually([&] {
        return state->with([](AppState& s) { return s.memory.data.profiles.contains("p-ann") && s.bindings.contains("p-ann"); });
    }));
    std::ifstream in(file);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find(R"("p-ann")"), std::string::npos) << written;

    guard.reset();
    runner.join();
    files.join();
}

}  // namespace
}  // namespace velvary::local_web
