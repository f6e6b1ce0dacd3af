// Fetching a subject from the server that owns it: what the request carries,
// which answers fail with which texts, and that a server's answer changes
// nothing in the store but the one subject asked for.
#include <gtest/gtest.h>

#include <algorithm>

#include "db_test_store.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/query/search_index.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

const std::string name = property_url("name");

std::string resource_json(const std::string& subject, const std::string& value) {
    return R"({"@id":")" + subject + R"(",")" + name + R"(":")" + value + R"("})";
}

std::string name_of(Db& db, const std::string& subject) {
    auto r = db.load_resource(subject);
    return r ? r->get(name)->fmt() : "<missing>";
}

bool has_header(const FetchRequest& request, std::string_view header) {
    for (const auto& [n, v] : request.headers)
        if (n == header) return true;
    return false;
}

}  // namespace

// A server speaks for its own resources: beside the one asked for, the
// store keeps the others of the answer on that server, and nothing else.
TEST(DbRemoteFetch, AnAnswerChangesOnlyWhatItsServerOwns) {
    FileStore s(std::string("https://home.example"));
    const std::string own = "https://home.example/mine";
    Resource mine(own);
    ASSERT_TRUE(mine.set(name, Value::string("local")));
    ASSERT_TRUE(s.db->add_resource_opts(mine, false, true, true));
    Agent local = db_test::test_agent(3);
    ASSERT_TRUE(s.db->add_resource_opts(local.to_resource().value(), false, true, true));
    ASSERT_TRUE(s.db->flush());
    auto before = s.everything();

    const std::string wanted = "https://remote.example/a";
    // Beside the subject asked for: a sibling on its server, a resource of
    // another server, one of this store's own, an agent, and a property
    // definition of the ontology.
    s.fetcher->answer(wanted, "[" + resource_json(wanted, "remote a") + "," +
                                  resource_json("https://remote.example/b", "sibling") + "," +
                                  resource_json("https://third.example/c", "foreign") + "," +
                                  resource_json(own, "overwritten") + "," +
                                  resource_json(local.subject.fmt(), "taken over") + "," +
                                  resource_json(name, "renamed property") + "]");
    auto read = s.db->get_resource(Subject::parse(wanted));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->get(name)->fmt(), "remote a");
    ASSERT_EQ(s.fetcher->requests.size(), 1u);
    EXPECT_EQ(s.fetcher->requests[0].url, wanted);
    EXPECT_EQ(s.fetcher->requests[0].max_body_bytes, max_fetch_body_bytes);

    ASSERT_TRUE(s.db->flush());
    // Only the two remote subjects' own rows and index entries are new; their
    // full-text entries are keyed by their document ids.
    const std::string sibling = "https://remote.example/b";
    std::vector<std::string> doc_keys;
    for (const auto& subject : {wanted, sibling}) {
        const Bytes doc_id = search_id_bytes(search_document_id(subject));
        doc_keys.emplace_back(doc_id.begin(), doc_id.end());
    }
    for (const auto& changed : db_test::differences(before, s.everything())) {
        EXPECT_TRUE(changed.find(wanted) != std::string::npos || changed.find(sibling) != std::string::npos ||
                    changed.find(doc_keys[0]) != std::string::npos || changed.find(doc_keys[1]) != std::string::npos)
            << changed;
    }
    EXPECT_EQ(name_of(*s.db, own), "local");
    EXPECT_EQ(name_of(*s.db, sibling), "sibling");
    EXPECT_EQ(name_of(*s.db, "https://third.example/c"), "<missing>");
    EXPECT_FALSE(s.db->load_resource(local.subject.fmt())->find(name));
    EXPECT_EQ(s.db->get_property(name)->shortname, "name");
}

TEST(DbRemoteFetch, AnswersThatFail) {
    struct Case {
        const char* what;
        std::string subject;
        std::optional<std::string> body;  // none: the fetcher fails
        long status;
        std::string message;
    };
    const std::string a = "https://remote.example/a";
    const Case cases[] = {
        {"not found", a, "gone", 404, "Could not fetch url 'https://remote.example/a'. Status: 404 Not Found. Body: gone"},
        {"unknown status", a, "odd", 599,
         "Could not fetch url 'https://remote.example/a'. Status: 599 <unknown status code>. Body: odd"},
        {"transport", a, std::nullopt, 0, "Error when fetching https://remote.example/a: connection refused"},
        {"one resource of another subject", a, resource_json("https://remote.example/z", "z"), 200,
         "Requested subject not found in returned resources: https://remote.example/a"},
        {"none of several", a, "[" + resource_json("https://remote.example/y", "y") + "," +
                                   resource_json("https://remote.example/z", "z") + "]",
         200, "Requested subject not found in returned resources: https://remote.example/a"},
        {"not JSON-QV", a, "<html>", 200, "Error parsing body of https://remote.example/a. "},
    };
    for (const auto& c : cases) {
        FileStore s(std::string("https://home.example"));
        if (c.body) s.fetcher->answer(c.subject, *c.body, c.status);
        ASSERT_TRUE(s.db->flush());
        auto before = s.everything();
        auto fetched = s.db->fetch_remote_resource(c.subject, std::nullopt);
        ASSERT_FALSE(fetched) << c.what;
        EXPECT_TRUE(fetched.error().message.starts_with(c.message)) << c.what << ": " << fetched.error().message;
        ASSERT_TRUE(s.db->flush());
        EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{}) << c.what;
    }
    FileStore s;
    auto ftp = s.db->fetch_resource("ftp://remote.example/a", std::nullopt);
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().message, "Could not fetch url 'ftp://remote.example/a', must start with http.");
    // An agent's signature never travels over plain http.
    auto signed_http = fetch_body(*s.fetcher, "http://remote.example/a", linked_data_media_type,
                                  {{"x-zorbin-signature", "sig"}});
    ASSERT_FALSE(signed_http);
    EXPECT_EQ(signed_http.error().message,
              "Could not fetch url 'http://remote.example/a', signed requests go only over https.");
    EXPECT_TRUE(s.fetcher->requests.empty());
}

// A public read may go over plain http; an agent signs only over https to
// the server its data lives on, so over http it goes unsigned.
TEST(DbRemoteFetch, PlainHttpGoesUnsigned) {
    FileStore s(std::string("http://home.example"));
    const std::string a = "http://remote.example/a";
    s.fetcher->answer(a, resource_json(a, "plain"));
    auto fetched = s.db->fetch_remote_resource(a, std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(name_of(*s.db, a), "plain");
    ASSERT_EQ(s.fetcher->requests.size(), 1u);
    EXPECT_TRUE(s.fetcher->requests[0].allow_plain_http);

    // A did agent's own server is http here: the request carries no signature.
    s.fetcher->answer("http://home.example/zorbin:abc", resource_json("zorbin:abc", "did"));
    ASSERT_TRUE(s.db->fetch_resource("zorbin:abc", db_test::test_agent(9)));
    EXPECT_FALSE(has_header(s.fetcher->requests.back(), "x-zorbin-signature"));
    EXPECT_TRUE(s.fetcher->requests.back().allow_plain_http);
}

TEST(DbRemoteFetch, WhereTheRequestGoesAndWhatItCarries) {
    FileStore s(std::string("https://home.example/"));
    s.fetcher->answer("https://home.example/zorbin:abc", resource_json("zorbin:abc", "did"));
    auto did = s.db->fetch_resource("zorbin:abc", std::nullopt);
    ASSERT_TRUE(did) << did.error().message;
    ASSERT_EQ(s.fetcher->requests.size(), 1u);
    EXPECT_EQ(s.fetcher->requests[0].url, "https://home.example/zorbin:abc");
    EXPECT_EQ(s.fetcher->requests[0].headers[0], (Header{"Accept", "application/qv+json"}));

    // A did agent signs only for this store's own server, silently otherwise.
    std::vector<std::string> logged;
    LogSink old = set_log_sink([&](spdlog::level::level_enum, std::string_view, std::string_view line) {
        logged.emplace_back(line);
    });
    Agent agent = db_test::test_agent(9);
    ASSERT_EQ(agent.subject.kind(), Subject::Kind::Did);
    const std::string foreign = "https://remote.example/a";
    s.fetcher->answer(foreign, resource_json(foreign, "a"));
    ASSERT_TRUE(s.db->fetch_resource(foreign, agent));
    EXPECT_FALSE(has_header(s.fetcher->requests.back(), "x-zorbin-signature"));
    ASSERT_TRUE(s.db->fetch_resource("zorbin:abc", agent));
    for (const char* header : {"x-zorbin-public-key", "x-zorbin-signature", "x-zorbin-timestamp", "x-zorbin-agent"}) {
        EXPECT_TRUE(has_header(s.fetcher->requests.back(), header)) << header;
    }
    EXPECT_EQ(s.fetcher->requests.back().headers[4], (Header{"x-zorbin-agent", agent.subject.fmt()}));
    for (const auto& line : logged) EXPECT_EQ(line.find("Skipping signed auth headers"), std::string::npos) << line;
    set_log_sink(old);

    // A document of one resource about the did subject asked for, in did:qv: form.
    s.fetcher->answer("https://home.example/did:qv:xyz", resource_json("did:qv:xyz", "other spelling"));
    auto spelled = s.db->fetch_resource("did:qv:xyz", std::nullopt);
    ASSERT_TRUE(spelled) << spelled.error().message;
}

// An agent named by a URL signs for the server of that URL only, ports
// defaulting by scheme, and says so when it does not.
TEST(DbRemoteFetch, AUrlAgentSignsOnlyOnItsOwnServer) {
    FileStore s(std::string("https://home.example/"));
    Agent agent = db_test::test_agent(9);
    agent.subject = Subject::parse("https://remote.example:443/agents/me");
    std::vector<std::string> logged;
    LogSink old = set_log_sink([&](spdlog::level::level_enum, std::string_view, std::string_view line) {
        logged.emplace_back(line);
    });
    struct Case {
        std::string url;
        bool signed_request;
    };
    const Case cases[] = {
        {"https://remote.example/a", true},
        {"https://REMOTE.example/b", true},
        {"https://remote.example:8443/c", false},
        {"https://other.example/d", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        logged.clear();
        s.fetcher->answer(c.url, resource_json(c.url, "x"));
        auto fetched = s.db->fetch_resource(c.url, agent);
        ASSERT_TRUE(fetched) << fetched.error().message;
        EXPECT_EQ(has_header(s.fetcher->requests.back(), "x-zorbin-signature"), c.signed_request);
        const bool warned = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find("Skipping signed auth headers for cross-origin fetch") != std::string::npos;
        });
        EXPECT_EQ(warned, !c.signed_request);
    }
    set_log_sink(old);
}

TEST(DbRemoteFetch, AFetchedCopyIsIndexedAndRefreshed) {
    FileStore s;
    const std::string a = "https://remote.example/a";
    s.fetcher->answer(a, resource_json(a, "first"));
    ASSERT_TRUE(s.db->fetch_remote_resource(a, std::nullopt));
    s.fetcher->answer(a, resource_json(a, "second"));
    ASSERT_TRUE(s.db->fetch_remote_resource(a, std::nullopt));
    EXPECT_EQ(name_of(*s.db, a), "second");
    std::vector<std::string> keys;
    for (auto& kv : s.file->scan_table(id(StorageTable::prop_val_sub_index))) {
        std::string k(kv->first.begin(), kv->first.end());
        if (k.ends_with(a)) keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"\x01name\xFFsecond\xFF\xFF" + a}));
}
