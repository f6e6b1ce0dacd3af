// Saving with an agent over a real store file: what is signed, what is
// posted to another server (HTTPS on 127.0.0.1 with a throw-away CA) and
// what is stored here.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "support/tls_loopback_server.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/client/commit_post.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resource_save.hpp"

using namespace velvary::zorbin;
using db_test::FileStore;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = velvary::json;
using velvary::net::testing::TlsLoopbackServer;
using velvary::net::testing::TlsStream;

namespace {

const std::string name = property_url("name");

struct Seen {
    std::string method;
    std::string target;
    std::set<std::string> headers;  // lower-case names
    std::string content_type;
    std::string body;
};

// Records every request and answers each with the status and body set last.
class CommitServer {
public:
    // The handler captures this and runs on the server's connection threads, so what it shares
    // with the test goes through mutex_.
    explicit CommitServer(const velvary::installer::test::TlsMaterial& tls)
        : server_([this](TlsStream& stream) { serve(stream); }, tls) {}
    // A held answer is let go, so the connection threads can end.
    ~CommitServer() {
        {
            // A zero delay makes the wait in serve end. It is set under the lock so that a waiting
            // thread cannot check the old delay and then miss the notification; the scope ends
            // first so that the woken thread can take the lock.
            std::lock_guard lock(mutex_);
            delay_ = {};
        }
        released_.notify_all();
    }

    // Applies to answers not yet composed: serve reads status and body after its wait, so a held
    // request gets the newest pair.
    void answer(unsigned status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    // Each answer waits this long after its request came in.
    void answer_after(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    // A copy taken under the lock, so a test can look through it while connections are still being
    // served.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Requests and refused handshakes: anything that reached the server.
    std::size_t contacts() const { return seen().size() + static_cast<std::size_t>(server_.failed_handshakes()); }
    std::string origin() const { return server_.origin(); }
    std::uint16_t port() const { return server_.port(); }

private:
    void serve(TlsStream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(stream, buffer, request, ec);
        if (ec) return;
        Seen s;
        s.method = std::string(request.method_string());
        s.target = std::string(request.target());
        for (const auto& field : request) {
            std::string lower(field.name_string());
            // tolower needs a value in the range of unsigned char; passing a negative char would
            // be undefined behaviour.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            s.headers.insert(lower);
        }
        s.content_type = std::string(request[http::field::content_type]);
        s.body = request.body();
        unsigned status;
        std::string body;
        {
            std::unique_lock lock(mutex_);
            // Recorded before the wait, so a client that gives up early still leaves its request
            // in seen().
            seen_.push_back(std::move(s));
            const auto due = std::chrono::steady_clock::now() + delay_;
            // With no delay the predicate holds at once. Otherwise the wait lets go of the lock,
            // so other connections and the test can go on, and it ends at the due time or when the
            // destructor clears the delay.
            released_.wait_until(lock, due, [&] { return delay_ == std::chrono::milliseconds{}; });
            status = status_;
            body = body_;
        }
        http::response<http::string_body> response{static_cast<http::status>(status), 11};
        response.keep_alive(false);
        response.body() = std::move(body);
        // Sets Content-Length from the body, so the body must be in place by now.
        response.prepare_payload();
        // The error is left unread: a client that has timed out may already be gone.
        http::write(stream, response, ec);
    }

    mutable std::mutex mutex_;
    std::condition_variable released_;
    unsigned status_ = 200;
    std::string body_;
    std::chrono::milliseconds delay_{};
    std::vector<Seen> seen_;
    // Declared last: it is built after the mutex, the condition variable and the answer its
    // handler uses, and destroyed before them.
    TlsLoopbackServer server_;
};

// A commit server over plain HTTP on 127.0.0.1 that answers every request with 200.
class PlainCommitServer {
public:
    // Binding to port 0 lets the system choose a free port. Listening starts before the thread
    // does, so a client that connects right after construction is queued even if accept has not
    // been reached.
    PlainCommitServer() {
        acceptor_.open(endpoint_.protocol());
        acceptor_.bind(endpoint_);
        acceptor_.listen();
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                boost::asio::ip::tcp::socket socket(io_);
                boost::system::error_code ec;
                acceptor_.accept(socket, ec);
                // An accept woken by the destructor ends the loop here, whether it reports an
                // error or a late connection.
                if (ec || stop.stop_requested()) return;
                beast::flat_buffer buffer;
                http::request<http::string_body> request;
                http::read(socket, buffer, request, ec);
                // A connection without a readable request is skipped and the server goes on to the
                // next one.
                if (ec) continue;
                {
                    std::lock_guard lock(mutex_);
                    targets_.emplace_back(request.target());
                }
                http::response<http::string_body> response{http::status::ok, 11};
                response.keep_alive(false);
                response.prepare_payload();
                http::write(socket, response, ec);
            }
        });
    }
    // The stop request alone cannot wake a blocking accept; shutting the listening socket down
    // does. The acceptor is closed only after the join, since the thread uses it until then.
    ~PlainCommitServer() {
        thread_.request_stop();
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        boost::system::error_code ignored;
        thread_.join();
        acceptor_.close(ignored);
    }
    // endpoint_ still says port 0; the acceptor knows the port that was assigned.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::endpoint endpoint_{boost::asio::ip::make_address("127.0.0.1"), 0};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::jthread thread_;
};

// Member order carries the set-up: the certificates come first because both servers need them,
// home_contacts comes before the server that counts in it, and home comes before the store because
// its port is part of the store's address. Resources under remote's origin are foreign to the
// store; those under home's are its own.
class SaveWithAgent : public ::testing::Test {
protected:
    void SetUp() override {
        owner = db_test::test_agent(1);
        stranger = db_test::test_agent(2);
        s.db->set_agent(owner);
        // The test's own client in place of the program's one.
        s.db->set_http_runtime(http);
        // The test CA is accepted while this object holds its file; one test swaps it for an
        // unrelated CA to make the post fail.
        trust.emplace(s.dir.file("ca.pem"), tls.ca_pem);
    }
    Result<AppliedCommit> save(Resource& resource, const Agent& agent) {
        // The clock is read through the lambda, so a test moves time by changing s.now.
        return resource.save_with_agent(agent, *s.db, [this] { return s.now; });
    }
    std::string remote_url(const std::string& rest) const { return remote.origin() + rest; }
    std::string endpoint() const { return remote.origin() + "/commit"; }

    velvary::installer::test::TlsMaterial tls = velvary::installer::test::make_tls_material();
    // The store's own server, named through "localhost" so that a post that
    // wrongly went there would still reach it.
    std::atomic<int> home_contacts{0};
    TlsLoopbackServer home{[this](TlsStream&) { ++home_contacts; }, tls};
    CommitServer remote{tls};
    FileStore s{"https://localhost:" + std::to_string(home.port())};
    std::shared_ptr<velvary::net::HttpRuntime> http = std::make_shared<velvary::net::HttpRuntime>();
    Agent owner, stranger;
    std::optional<db_test::CertFile> trust;
};

}  // namespace

TEST_F(SaveWithAgent, NothingPendingGivesAnEmptyOutcomeAndStoresNothing) {
    // A stored resource, read back with its document loaded: nothing to commit.
    Resource made(remote_url("/things/kept"));
    ASSERT_TRUE(made.set(name, Value::string("kept")));
    ASSERT_TRUE(save(made, owner));
    auto stored = s.db->get_resource(Subject::parse(remote_url("/things/kept")));
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_TRUE(stored->ensure_materialized());
    // Taken after the first save, so the comparison at the end covers only what the second one
    // does.
    const auto before = s.everything();
    const std::size_t posts = remote.seen().size();

    // A new time and a different signer show that the outcome is made from this call's arguments
    // even though no commit is signed, posted or stored.
    s.now += 5000;
    auto saved = save(*stored, stranger);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->commit.signer.fmt(), stranger.subject.fmt());
    EXPECT_EQ(saved->commit.created_at, s.now);
    EXPECT_FALSE(saved->commit.signature);
    ASSERT_TRUE(saved->new_resource);
    EXPECT_EQ(saved->new_resource->subject().fmt(), remote_url("/things/kept"));
    // The new resource carries the subject alone; the stored state is found in old_resource.
    EXPECT_TRUE(saved->new_resource->propvals().empty());
    ASSERT_TRUE(saved->old_resource);
    EXPECT_EQ(saved->old_resource->get(name)->fmt(), "kept");
    EXPECT_TRUE(saved->atoms_to_add.empty());
    EXPECT_TRUE(saved->atoms_to_remove.empty());
    EXPECT_FALSE(stored->commit_builder().crdt_update);
    EXPECT_EQ(remote.seen().size(), posts);
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
}

TEST_F(SaveWithAgent, SubjectsOfThisStoreAreAppliedHereAndNeverPosted) {
    const std::string own = "localhost:" + std::to_string(home.port());
    // The list covers the internal form, a bare path, this store's own address with either scheme,
    // and two kinds of identifier that name no server.
    const std::vector<std::string> subjects = {"internal:/things/a", "/things/b", "https://" + own + "/things/c",
                                               "http://" + own + "/things/d",
                                               "zorbin:" + encode_base64_url(Bytes(64, 5)),
                                               "did:qv:" + encode_base64_url(Bytes(64, 6))};
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject);
        Resource resource(subject);
        ASSERT_TRUE(resource.set(name, Value::string("here")));
        auto saved = save(resource, owner);
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_TRUE(saved->commit.signature);
        EXPECT_TRUE(resource.commit_builder().set.empty());
        auto stored = s.db->get_resource(s.db->parse_subject(subject));
        ASSERT_TRUE(stored) << stored.error().message;
        EXPECT_EQ(stored->get(name)->fmt(), "here");
    }
    // A post sent by mistake could show up as a served connection or as a failed handshake, so
    // both counters must stay at zero.
    EXPECT_EQ(home_contacts.load(), 0);
    EXPECT_EQ(home.failed_handshakes(), 0);
    EXPECT_EQ(remote.contacts(), 0u);
}

TEST_F(SaveWithAgent, ARemoteResourceIsPostedToItsOriginThenStoredHere) {
    const std::string subject = remote_url("/drive/items/one");
    Resource resource(subject);
    ASSERT_TRUE(resource.set(name, Value::string("posted")));
    auto saved = save(resource, owner);
    ASSERT_TRUE(saved) << saved.error().message;

    auto seen = remote.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/commit");
    EXPECT_EQ(seen[0].content_type, "application/json");
    // The full set is compared, so an extra header sent by the client would fail here too.
    EXPECT_EQ(seen[0].headers, (std::set<std::string>{"host", "content-type", "content-length"}));

    auto body = json::parse(seen[0].body);
    ASSERT_TRUE(body && body->is_object()) << seen[0].body;
    std::string sorted;
    // The parsed body is written again with sorted keys and compared with the raw text, which also
    // catches stray spaces that parsing would hide.
    json::write_sorted_keys(sorted, *body);
    EXPECT_EQ(seen[0].body, sorted) << "compact, keys in ascending order";
    EXPECT_EQ(seen[0].body.find("\"@id\""), std::string::npos);
    std::map<std::string, std::string> members;
    // Strings are kept as they are and other values as JSON text, so the isA array can be compared
    // as a string below.
    for (const auto& [key, value] : body->as_object())
        members[key] = value.is_string() ? value.as_string() : json::to_string(value);
    EXPECT_EQ(members[property_url("subject")], subject);
    EXPECT_EQ(members[property_url("signer")], owner.subject.fmt());
    // The posted signature is the one handed back to the caller, so server and store deal with the
    // same signed commit.
    EXPECT_EQ(members[property_url("signature")], *saved->commit.signature);
    EXPECT_TRUE(members.contains(property_url("loroUpdate")));
    EXPECT_EQ(members[property_url("isA")], "[\"" + class_url("Commit") + "\"]");

    auto stored = s.db->get_resource(Subject::parse(subject));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->get(name)->fmt(), "posted");
    // Saving empties the pending changes but keeps the value in the resource, so the caller can go
    // on using it.
    EXPECT_TRUE(resource.commit_builder().set.empty());
    EXPECT_EQ(resource.get(name)->fmt(), "posted");
}

TEST_F(SaveWithAgent, ThePostGoesToTheOriginAloneAndTheServerKeepsWhatThisStoreRefuses) {
    // A port, a path and a query: the commit goes to "/commit" on the same
    // origin. This store refuses subjects with a query, after the post.
    const std::string subject = remote_url("/drive/items/two?view=full");
    Resource resource(subject);
    ASSERT_TRUE(resource.set(name, Value::string("posted")));
    const auto before = s.everything();
    auto saved = save(resource, owner);
    ASSERT_FALSE(saved);
    // This error comes from applying the commit here, after the post: the server has already
    // received its request, while this store is unchanged and the change is still pending.
    EXPECT_EQ(saved.error().message, "Subject URL cannot have query parameters");
    auto seen = remote.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/commit");
    EXPECT_NE(seen[0].body.find("view=full"), std::string::npos) << "the subject goes along whole";
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
    EXPECT_TRUE(resource.commit_builder().set.contains(name));
}

TEST_F(SaveWithAgent, ADestroyCarriesTheLastStateToTheServerAndRemovesTheCopyHere) {
    const std::string subject = remote_url("/things/doomed");
    Resource made(subject);
    ASSERT_TRUE(made.set(name, Value::string("last words")));
    ASSERT_TRUE(save(made, owner));

    auto doomed = s.db->get_resource(Subject::parse(subject));
    ASSERT_TRUE(doomed) << doomed.error().message;
    ASSERT_TRUE(doomed->ensure_materialized());
    ASSERT_TRUE(doomed->crdt_doc());
    // Exported before the save to have something to compare with: the destroy commit has no new
    // property change in it and carries this full snapshot as its update.
    const Bytes last_state = export_crdt_snapshot(*doomed->crdt_doc());
    doomed->commit_builder().destroy = true;
    s.now += 1000;
    auto destroyed = save(*doomed, owner);
    ASSERT_TRUE(destroyed) << destroyed.error().message;
    ASSERT_TRUE(destroyed->commit.loro_update);
    EXPECT_EQ(*destroyed->commit.loro_update, last_state);
    EXPECT_EQ(destroyed->commit.destroy, std::optional<bool>(true));

    auto seen = remote.seen();
    // The first request is the creation above, so the destroy is seen[1].
    ASSERT_EQ(seen.size(), 2u);
    auto body = json::parse(seen[1].body);
    ASSERT_TRUE(body && body->is_object());
    bool destroy_member = false;
    for (const auto& [key, value] : body->as_object())
        if (key == property_url("destroy")) destroy_member = value.is_bool() && value.as_bool();
    EXPECT_TRUE(destroy_member) << seen[1].body;
    EXPECT_FALSE(s.db->has_resource(subject));
}

TEST_F(SaveWithAgent, AnswersOtherThan200FailTheSaveAndStoreNothing) {
    struct Case {
        unsigned status;
        std::string body;
    };
    // 201 and 204 fail the save as well, although HTTP counts them as success, and the 302 is not
    // followed. The four requests counted at the end show that none of the cases tries again.
    for (const Case& c : {Case{201, "made"}, Case{204, ""}, Case{500, "server on fire"}, Case{302, "moved"}}) {
        SCOPED_TRACE(c.status);
        remote.answer(c.status, c.body);
        Resource resource(remote_url("/things/refused-" + std::to_string(c.status)));
        ASSERT_TRUE(resource.set(name, Value::string("refused")));
        const auto before = s.everything();
        auto saved = save(resource, owner);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message,
                  "Failed applying commit to " + endpoint() + ". Status: " + std::to_string(c.status) + " Body: " + c.body);
        EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
        // The change waits for a later save.
        EXPECT_TRUE(resource.commit_builder().set.contains(name));
    }
    EXPECT_EQ(remote.seen().size(), 4u);
}

// The whole post has the library's 10 s: a server that answers only after
// 12 s fails the save, and nothing is applied here.
TEST_F(SaveWithAgent, AServerThatAnswersTooLateFailsTheSave) {
    remote.answer_after(std::chrono::seconds(12));
    Resource resource(remote_url("/things/late"));
    ASSERT_TRUE(resource.set(name, Value::string("late")));
    const auto before = s.everything();
    auto saved = save(resource, owner);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("Error when posting commit to " + endpoint() + ": "))
        << saved.error().message;
    // The request did arrive, so a server may have acted on it even though the save reports a
    // failure.
    EXPECT_EQ(remote.seen().size(), 1u);
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
    EXPECT_TRUE(resource.commit_builder().set.contains(name));
}

// A store given no HTTP client posts nothing and makes no client of its own.
TEST_F(SaveWithAgent, WithoutAClientNothingIsPostedOrStored) {
    s.db->set_http_runtime(nullptr);
    // Reading the runtime must not create one, or the save below would have a client after all.
    ASSERT_EQ(s.db->http_runtime(), nullptr);
    Resource resource(remote_url("/things/unsent"));
    ASSERT_TRUE(resource.set(name, Value::string("x")));
    const auto before = s.everything();
    auto saved = save(resource, owner);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Could not build HTTP client: no HTTP client was given");
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
    EXPECT_EQ(remote.contacts(), 0u);
}

TEST_F(SaveWithAgent, ALongRefusalIsCutAndStillReported) {
    // The body is 1000 bytes over the limit. The error keeps the status and exactly
    // commit_post_max_reply_bytes of the text.
    remote.answer(500, std::string(commit_post_max_reply_bytes + 1000, 'x'));
    Resource resource(remote_url("/things/chatty"));
    ASSERT_TRUE(resource.set(name, Value::string("x")));
    auto saved = save(resource, owner);
    ASSERT_FALSE(saved);
    const std::string prefix = "Failed applying commit to " + endpoint() + ". Status: 500 Body: ";
    EXPECT_EQ(saved.error().message, prefix + std::string(commit_post_max_reply_bytes, 'x'));
}

TEST_F(SaveWithAgent, APlainHttpServerIsUsedAsNamedWithOneWarning) {
    PlainCommitServer plain;
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    // The sink takes a lock so that lines logged from different threads cannot corrupt the vector.
    auto old_sink = set_log_sink([&](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(fmt::format("{} {}: {}", spdlog::level::to_string_view(level), target, line));
    });
    for (const char* path : {"/things/one", "/things/two"}) {
        Resource resource(plain.origin() + path);
        ASSERT_TRUE(resource.set(name, Value::string("x")));
        auto saved = save(resource, owner);
        ASSERT_TRUE(saved) << saved.error().message;
        auto stored = s.db->get_resource(Subject::parse(plain.origin() + path));
        ASSERT_TRUE(stored) << stored.error().message;
    }
    // The sink refers to lines and lines_mutex, so the old one is put back before lines is read
    // without the lock.
    set_log_sink(old_sink);
    EXPECT_EQ(plain.targets(), (std::vector<std::string>{"/commit", "/commit"}));
    const std::string warning =
        "warning zorbin_lib::commit: the server is reached without TLS endpoint=" + plain.origin() + "/commit";
    // Both saves go to the same endpoint, and the second must not repeat the warning.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(SaveWithAgent, AnUntrustedCertificateIsRefused) {
    const auto before = s.everything();
    trust.reset();
    // A second call makes a separate CA, which did not sign the certificate that remote presents.
    trust.emplace(s.dir.file("other.pem"), velvary::installer::test::make_tls_material().ca_pem);
    Resource untrusted(remote_url("/things/untrusted"));
    ASSERT_TRUE(untrusted.set(name, Value::string("x")));
    auto refused = save(untrusted, owner);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Error when posting commit to " + endpoint() + ": "))
        << refused.error().message;
    // The connection is refused before any request is sent, so the commit does not reach the
    // server's handler.
    EXPECT_TRUE(remote.seen().empty());
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
}

TEST_F(SaveWithAgent, APostWithoutAStoreAgentReachesOnlyTheServer) {
    // This store gets the client but no agent. The owner passed to the save is enough to sign and
    // post; applying the commit here needs the store's own agent, so the failure comes after the
    // server has its copy.
    FileStore bare{"https://localhost:" + std::to_string(home.port())};
    bare.db->set_http_runtime(http);
    const std::string subject = remote_url("/things/orphan");
    Resource resource(subject);
    ASSERT_TRUE(resource.set(name, Value::string("orphan")));
    const auto before = bare.everything();
    auto saved = resource.save_with_agent(owner, *bare.db, [&] { return bare.now; });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "No agent set. Call db.setup() or db.load_agent_from_secret() first.");
    EXPECT_EQ(remote.seen().size(), 1u);
    EXPECT_TRUE(db_test::differences(before, bare.everything()).empty());
}

TEST_F(SaveWithAgent, AnotherSignerIsKeptAndTheStoreAgentValidates) {
    // An internal subject keeps the server out of it: the commit is signed by stranger and applied
    // directly by a store whose own agent is owner.
    Resource resource("internal:/things/signed-elsewhere");
    ASSERT_TRUE(resource.set(name, Value::string("theirs")));
    auto saved = save(resource, stranger);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->commit.signer.fmt(), stranger.subject.fmt());
    EXPECT_EQ(saved->commit_resource.get(property_url("signer"))->fmt(), stranger.subject.fmt());
    auto stored = s.db->get_resource(Subject::parse("internal:/things/signed-elsewhere"));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->get(name)->fmt(), "theirs");
    // The store's own checks still hold: a class's required values are wanted.
    Class note;
    note.subject = "internal:/classes/note";
    note.shortname = "note";
    note.description = "A note";
    // The class asks for a description, and the incomplete resource below sets only isA.
    note.requires_ = {property_url("description")};
    ASSERT_TRUE(s.db->add_resource_opts(note.to_resource().value(), false, true, true));
    Resource incomplete("internal:/things/incomplete");
    ASSERT_TRUE(incomplete.set(property_url("isA"), subjects_from_strings({note.subject})));
    const auto before = s.everything();
    auto refused = save(incomplete, stranger);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Property " + property_url("description") + " missing."))
        << refused.error().message;
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
}

TEST(CommitEndpoint, TheServerOfEachKindOfSubject) {
    struct Case {
        std::optional<std::string> base;
        std::string subject;
        std::string expected;
    };
    // An https subject gives its own origin, port included, with path, query and fragment dropped.
    // Identifiers name no server, so the store's base is used, or plain localhost without one, and
    // a trailing slash on the base does not double. A mailto subject has no origin and gives an
    // error.
    const std::vector<Case> cases = {
        {std::nullopt, "https://data.example:8443/a/b?x=1", "https://data.example:8443/commit"},
        {std::nullopt, "https://data.example/a#part", "https://data.example/commit"},
        {std::nullopt, "zorbin:abc", "http://localhost/commit"},
        {std::string("https://home.example"), "did:qv:abc", "https://home.example/commit"},
        {std::string("https://home.example/"), "zorbin:abc", "https://home.example/commit"},
        {std::nullopt, "mailto:someone", "Url mailto:someone is not valid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        FileStore store(c.base, false);
        Commit commit;
        commit.subject = Subject::parse(c.subject);
        auto endpoint = commit_endpoint(commit, *store.db);
        // One column serves both outcomes: the address on success and the message on failure.
        EXPECT_EQ(endpoint ? *endpoint : endpoint.error().message, c.expected);
    }
}
