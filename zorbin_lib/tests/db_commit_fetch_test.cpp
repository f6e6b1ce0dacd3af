// A commit whose checks fetch a resource from another server (here a class
// its resource names, from a plain-HTTP server on 127.0.0.1 that holds its
// answer back): the store's other writes go on while the server is slow,
// the commit is judged on what the store holds once the answer came, and no
// fetch is made twice.
#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "test_server.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using namespace std::chrono_literals;
using db_test::FileStore;
namespace server = velvary::installer::test;

namespace {

const std::string name = property_url("name");
const std::string description = property_url("description");

// The answer for `path` is a class requiring a name, sent one byte and then
// held until release() (or the fixture's end).
class SlowClassServer {
public:
    explicit SlowClassServer(const std::string& path) : path_(path) {
        server::Response response;
        // Without isA: the class of classes is not among the test store's definitions.
        response.body = R"({"@id":")" + http_.url(path) + R"(",")" + property_url("shortname") + R"(":"slow-thing",")" +
                        description + R"(":"a class on a slow server",")" + property_url("requires") + R"(":[")" +
                        name + R"("]})";
        response.piece = 1;
        response.after_piece = [this](std::size_t sent) {
            if (sent != 1 || held_.exchange(true)) return;
            arrived_.set_value();
            released_.wait_for(60s);
        };
        http_.serve(path, std::move(response));
    }
    ~SlowClassServer() { release(); }

    std::string url() const { return http_.url(path_); }
    std::string url(const std::string& path) const { return http_.url(path); }
    int requests() const { return http_.requests(path_); }
    int requests(const std::string& path) const { return http_.requests(path); }
    bool wait_for_request() { return arrived_future_.wait_for(30s) == std::future_status::ready; }
    void release() {
        if (!released_flag_.exchange(true)) release_.set_value();
    }

private:
    std::string path_;
    std::atomic<bool> held_{false};
    std::promise<void> arrived_;
    std::future<void> arrived_future_ = arrived_.get_future();
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::atomic<bool> released_flag_{false};
    // Last, so that it is gone (its threads joined) before what they use.
    server::TestServer http_;
};

class DbCommitFetch : public ::testing::Test {
protected:
    void SetUp() override {
        s.db->set_fetcher(std::make_shared<CurlFetcher>(std::make_shared<velvary::net::HttpRuntime>()));
        options.rights_agent = agent.subject.fmt();
        options.check_signature = false;
        options.check_timestamp = false;
        options.enforce_rights = false;
        options.causality_guard = false;
    }
    // A signed commit making the resource with these values.
    Commit commit_for(const std::string& subject, std::vector<std::pair<std::string, Value>> values) {
        Resource resource(subject);
        for (auto& [property, value] : values) EXPECT_TRUE(resource.set(property, value));
        MillisClock clock = [this] { return s.now; };
        auto commit = sign_at(resource.commit_builder(), agent, *s.db, resource, clock);
        EXPECT_TRUE(commit) << commit.error().message;
        return *commit;
    }
    std::future<Result<AppliedCommit>> save_async(Commit commit) {
        return std::async(std::launch::async,
                          [this, commit = std::move(commit)] { return s.db->save_commit(commit, options); });
    }

    // The write ends while the commit still waits for the server, which
    // holds its answer until released (the fetch itself gives up after 10 s).
    static bool done_while_waiting(std::future<Result<AppliedCommit>>& write,
                                   std::future<Result<AppliedCommit>>& waiting) {
        if (write.wait_for(30s) != std::future_status::ready) return false;
        return waiting.wait_for(0s) != std::future_status::ready;
    }

    FileStore s{std::string("https://home.example")};
    Agent agent = db_test::test_agent(3);
    CommitApplyOptions options;
};

TEST_F(DbCommitFetch, AnotherWriteGoesOnWhileACommitWaitsForASlowServer) {
    SlowClassServer slow("/slow-class");
    const std::string a = "https://home.example/a";
    const std::string b = "https://home.example/b";
    Commit waiting = commit_for(a, {{property_url("isA"), subjects_from_strings({slow.url()})},
                                    {name, Value::string("waits for its class")}});
    Commit other = commit_for(b, {{name, Value::string("goes on")}});

    auto first = save_async(waiting);
    ASSERT_TRUE(slow.wait_for_request());
    auto second = save_async(other);
    EXPECT_TRUE(done_while_waiting(second, first)) << "the other write waited for the slow server";
    slow.release();
    auto saved_other = second.get();
    EXPECT_TRUE(saved_other) << saved_other.error().message;

    auto saved = first.get();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(s.db->get_resource_local(a).value().get(name)->fmt(), "waits for its class");
    EXPECT_TRUE(s.db->has_resource(slow.url())) << "the class fetched is kept";
    EXPECT_EQ(slow.requests(), 1) << "the checks run again on the stored class";
}

// A write of the same resource while the commit waited is what the commit
// then applies to: nothing of it is lost.
TEST_F(DbCommitFetch, AWriteMadeWhileTheCommitWaitedIsBuiltOn) {
    SlowClassServer slow("/slow-class");
    const std::string a = "https://home.example/a";
    Commit waiting = commit_for(a, {{property_url("isA"), subjects_from_strings({slow.url()})},
                                    {name, Value::string("from the waiting commit")}});
    Commit meanwhile = commit_for(a, {{description, Value::string("written meanwhile")}});

    auto first = save_async(waiting);
    ASSERT_TRUE(slow.wait_for_request());
    auto second = save_async(meanwhile);
    ASSERT_TRUE(done_while_waiting(second, first));
    slow.release();
    auto saved_meanwhile = second.get();
    ASSERT_TRUE(saved_meanwhile) << saved_meanwhile.error().message;

    auto saved = first.get();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(saved->old_resource) << "applied to the resource written meanwhile";
    Resource stored = s.db->get_resource_local(a).value();
    ASSERT_TRUE(stored.find(name));
    EXPECT_EQ(stored.find(name)->fmt(), "from the waiting commit");
    ASSERT_TRUE(stored.find(description)) << "the write made meanwhile was lost";
    EXPECT_EQ(stored.find(description)->fmt(), "written meanwhile");
}

// A class that cannot be fetched leaves the resource unchecked against it;
// the checks that run again take the failure as it was instead of asking
// the server again.
TEST_F(DbCommitFetch, AFailedFetchIsNotRepeated) {
    SlowClassServer slow("/slow-class");
    const std::string missing = slow.url("/no-such-class");
    const std::string c = "https://home.example/c";
    Commit commit = commit_for(c, {{property_url("isA"), subjects_from_strings({missing})}});
    auto saved = s.db->save_commit(commit, options);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(slow.requests("/no-such-class"), 1);
    EXPECT_TRUE(s.db->get_resource_local(c));
}

}  // namespace
