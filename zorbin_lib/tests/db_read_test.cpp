// Reading resources from a store file: stored records, snapshots, agent
// subjects, and the texts of what cannot be found.
#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_genesis.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so a
// capture must stay where it was built, and whatever should be counted has to be logged before it
// goes out of scope.
struct LogCapture {
    std::vector<std::string> lines;
    LogSink old;
    LogCapture() {
        // The call hands back the sink that was in place, which the destructor puts back so later
        // tests log as before. Each line is copied into a string because the view need not outlive
        // the call.
        old = set_log_sink([this](spdlog::level::level_enum, std::string_view, std::string_view line) {
            lines.emplace_back(line);
        });
    }
    ~LogCapture() { set_log_sink(old); }
    int count(std::string_view text) const {
        int n = 0;
        // The comparison adds 0 or 1, so this counts matching lines and not occurrences: a line
        // holding the text twice still adds 1.
        for (const auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
};

Resource named(const std::string& subject, std::string name) {
    Resource r(subject);
    EXPECT_TRUE(r.set(property_url("name"), Value::string(std::move(name))));
    return r;
}

// The lookup is dereferenced without a check, so the resource passed in must have a name.
std::string name_of(const Resource& r) { return r.get(property_url("name"))->fmt(); }

}  // namespace

TEST(DbRead, StoredResourceIsServedAndCounted) {
    FileStore s;
    ASSERT_TRUE(s.db->add_resource_opts(named("https://other.example/a", "alpha"), false, false, true));
    // Taken after the write and just before the read, so the difference of 1 belongs to that read
    // alone.
    auto before = s.db->resource_gets();
    auto read = s.db->get_resource(Subject::parse("https://other.example/a"));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(name_of(*read), "alpha");
    EXPECT_EQ(s.db->resource_gets(), before + 1);
    // The subject lies on another host, yet the stored record answers without a request.
    EXPECT_TRUE(s.fetcher->requests.empty());
    EXPECT_TRUE(s.db->get_resource_local("https://other.example/a"));
}

TEST(DbRead, SnapshotBringsTheValuesUpToDateAndACorruptOneIsSkipped) {
    FileStore s;
    const std::string subject = "https://other.example/doc";
    ASSERT_TRUE(s.db->add_resource_opts(named(subject, "stored"), false, false, true));

    // A snapshot holding a newer name than the stored values.
    CrdtDoc doc = new_crdt_doc();
    ASSERT_TRUE(value_to_crdt(doc, property_url("name"), Value::string("from snapshot")));
    commit_crdt_doc(doc, "");
    // Written straight to the backend under the subject's bytes, past add_resource_opts, so the
    // record still says "stored" and only the snapshot has the newer name.
    ASSERT_TRUE(s.db->backend().put(id(StorageTable::loro_snapshots), db_test::bytes(subject), export_crdt_snapshot(doc)));
    auto read = s.db->get_resource(Subject::parse(subject));
    ASSERT_TRUE(read);
    EXPECT_EQ(name_of(*read), "from snapshot");
    EXPECT_TRUE(read->find(property_url("loroUpdate")));

    // Replaces the snapshot under the same key. That the name then reads "stored" also shows that
    // the earlier read did not write "from snapshot" back into the record.
    ASSERT_TRUE(s.db->backend().put(id(StorageTable::loro_snapshots), db_test::bytes(subject), db_test::bytes("garbage")));
    // Starts after the good read, so the counts below cover only the read that meets the garbage:
    // one line for the failure, and one that names the subject.
    LogCapture logs;
    read = s.db->get_resource(Subject::parse(subject));
    ASSERT_TRUE(read);
    EXPECT_EQ(name_of(*read), "stored");
    EXPECT_EQ(logs.count("stored snapshot could not be read"), 1);
    EXPECT_EQ(logs.count("subject=" + subject), 1);
}

TEST(DbRead, DidResourceGetsItsMappedDriveUnlessOneIsAsked) {
    FileStore s;
    Resource r = named("zorbin:abc?drive=zorbin:drive1", "x");
    ASSERT_TRUE(s.db->add_resource_opts(r, false, false, true));
    // Asked with the other prefix and no drive, the read still finds the record and fills in the
    // drive it was stored with.
    auto plain = s.db->get_resource(Subject::parse("did:qv:abc"));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->subject().drive_hint(), "zorbin:drive1");
    // A drive in the question wins over the mapped one, and a differing drive does not keep the
    // record from being found.
    auto asked = s.db->get_resource(Subject::parse("zorbin:abc?drive=zorbin:other"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->subject().drive_hint(), "zorbin:other");
}

TEST(DbRead, AgentSubjects) {
    FileStore s;
    Agent agent = db_test::test_agent(3);
    // Stored under another base64 spelling of the same key (standard, padded).
    std::string standard = agent.public_key;
    // Turns the URL-safe alphabet into the standard one. The key's 32 bytes take 43 base64 digits,
    // so a single "=" completes the last group, giving 44 characters.
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    standard += "=";
    ASSERT_NE(standard, agent.public_key);
    Resource stored = named("zorbin:agent:" + standard, "stored agent");
    ASSERT_TRUE(s.db->add_resource_opts(stored, false, false, true));
    const std::string asked = "did:qv:agent:" + agent.public_key;
    auto read = s.db->get_resource(Subject::parse(asked));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(name_of(*read), "stored agent");
    // The result carries the subject as it was asked, not the spelling it is stored under.
    EXPECT_EQ(read->subject().fmt(), asked);

    // Stored under no spelling: built, without createdAt, and not written.
    Agent other = db_test::test_agent(9);
    // A dump of the store to compare with after the read, which must leave no difference.
    auto before = s.everything();
    auto built = s.db->get_resource(Subject::parse(other.subject.fmt()));
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_FALSE(built->find(property_url("createdAt")));
    EXPECT_EQ(built->get(property_url("publicKey"))->fmt(), other.public_key);
    ASSERT_TRUE(built->crdt_doc());
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{});
    // Built the same every time.
    auto again = s.db->get_resource(Subject::parse(other.subject.fmt()));
    // Equal bytes mean that nothing varying between calls, such as the time or a random id, may
    // enter the built document.
    EXPECT_EQ(built->snapshot_bytes(), again->snapshot_bytes());

    // Text that is no key gives nothing to build an agent from, so it ends as the ordinary DID
    // error.
    auto bad = s.db->get_resource(Subject::parse("zorbin:agent:not-a-key"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().error_type, ZorbinErrorType::NotFoundError);
    EXPECT_EQ(bad.error().message, "Resource not found. DID Resource zorbin:agent:not-a-key not found locally");
}

TEST(DbRead, NotFoundTexts) {
    struct Case {
        std::optional<std::string> base;
        std::string subject;
        std::string message;
    };
    // DID texts repeat the subject as asked, even behind the base URL, while an internal: path is
    // reported under the base, so the last two cases share one message.
    const Case cases[] = {
        {std::nullopt, "zorbin:missing", "Resource not found. DID Resource zorbin:missing not found locally"},
        {std::nullopt, "did:qv:missing", "Resource not found. DID Resource did:qv:missing not found locally"},
        {"https://home.example", "https://home.example/zorbin:missing",
         "Resource not found. DID Resource https://home.example/zorbin:missing not found locally"},
        {"https://home.example", "internal:/nothing",
         "Resource not found. Failed to retrieve locally: 'https://home.example/nothing'"},
        {"https://home.example", "https://home.example/nothing",
         "Resource not found. Failed to retrieve locally: 'https://home.example/nothing'"},
    };
    for (const auto& c : cases) {
        // The base is fixed when a store is built, so each case gets its own.
        FileStore s(c.base, false);
        auto read = s.db->get_resource(Subject::parse(c.subject));
        ASSERT_FALSE(read) << c.subject;
        EXPECT_EQ(read.error().error_type, ZorbinErrorType::NotFoundError) << c.subject;
        EXPECT_EQ(read.error().message, c.message);
        EXPECT_TRUE(s.fetcher->requests.empty()) << c.subject << " is this store's own";
    }
}

TEST(DbRead, PropertyAndClassTextsAndTheMissingAgent) {
    FileStore s(std::string("https://home.example"));
    auto prop = s.db->get_property("https://home.example/p");
    ASSERT_FALSE(prop);
    // The lookup's own text follows the prefix unchanged.
    EXPECT_EQ(prop.error().message,
              "Failed getting property https://home.example/p. Resource not found. Failed to retrieve locally: "
              "'https://home.example/p'");
    auto cls = s.db->get_class("zorbin:nothing");
    ASSERT_FALSE(cls);
    EXPECT_EQ(cls.error().message,
              "Failed getting class zorbin:nothing. Resource not found. DID Resource zorbin:nothing not found locally");
    // This test adds no property itself, so finding one here shows that the failure above is due
    // to the subject asked.
    EXPECT_TRUE(s.db->get_property(property_url("name")));

    auto agent = s.db->require_agent();
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error().message, "No agent set. Call db.setup() or db.load_agent_from_secret() first.");
}

// A record a genesis commit made reads back with what its certificate says:
// when, to the millisecond (the document's changes keep whole seconds), by
// whom, and under which parent; a certificate made at 0 gives no time at
// all, not even that of the document's first change.
TEST(DbRead, ValuesFromTheGenesisCertificate) {
    FileStore s;
    const Agent agent = db_test::test_agent(9);
    s.db->set_agent(agent);
    std::array<std::uint8_t, 32> signer{};
    const Bytes key = decode_base64_lenient(agent.public_key).value();
    // Must come before the copy, which would otherwise write past the end of the array for a
    // longer key.
    ASSERT_EQ(key.size(), signer.size());
    std::copy(key.begin(), key.end(), signer.begin());
    // Encoded again from the raw bytes and stripped of padding, so the expected createdBy does not
    // depend on how the agent spells its key.
    std::string key_text = encode_base64_url(key);
    while (!key_text.empty() && key_text.back() == '=') key_text.pop_back();

    struct Case {
        const char* what;
        std::optional<GenesisCertificate> certificate;  // none: the commit makes its own
        std::optional<std::int64_t> created_at;
        std::optional<std::string> parent;
    };
    // The 123 milliseconds matter: a time cut to whole seconds would read 1'700'000'000'000 and
    // fail the comparison.
    constexpr std::int64_t made_at = 1'700'000'000'123;
    const std::string parent = "zorbin:the-parent";
    // The commit's clock gives made_at in both cases, so a createdAt in the second would have come
    // from somewhere other than its certificate.
    const Case cases[] = {
        {"made by the commit", std::nullopt, made_at, std::nullopt},
        {"made at 0", GenesisCertificate::make(signer, 0, {}, std::nullopt, parent, ""), std::nullopt, parent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is read back under commit->subject, not under this name. The builder is moved
        // into the commit, so each case needs a new one.
        CommitBuilder builder(Subject::parse("placeholder"));
        builder.set_value(property_url("name"), Value::string("made"));
        auto commit = create_genesis_commit(std::move(builder), c.certificate, agent, *s.db, [&] { return made_at; });
        ASSERT_TRUE(commit) << commit.error().message;
        CommitApplyOptions options;
        // With the checks off, the save does not hinge on schema, rights or a parent that this
        // test never creates.
        options.check_schema = false;
        options.check_constraints = false;
        options.check_timestamp = false;
        options.enforce_rights = false;
        options.causality_guard = false;
        ASSERT_TRUE(s.db->save_commit(*commit, options));

        auto read = s.db->get_resource(commit->subject);
        ASSERT_TRUE(read) << read.error().message;
        const Value* created_at = read->find(property_url("createdAt"));
        if (c.created_at) {
            ASSERT_TRUE(created_at);
            EXPECT_EQ(*created_at, Value::timestamp(*c.created_at));
        } else {
            // The streamed text is evaluated only when the expectation fails, so a null pointer is
            // not dereferenced here.
            EXPECT_FALSE(created_at) << created_at->fmt();
        }
        EXPECT_EQ(read->get(property_url("createdBy"))->fmt(), "zorbin:agent:" + key_text);
        const Value* read_parent = read->find(property_url("parent"));
        // An absent parent becomes nullopt, so the first case passes only if the record has no
        // parent at all.
        EXPECT_EQ(read_parent ? std::optional(read_parent->fmt()) : std::nullopt, c.parent);
        EXPECT_EQ(name_of(*read), "made");
    }
}
