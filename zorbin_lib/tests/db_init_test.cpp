// Database initialisation on a real store file: seeding the built-in
// ontology, skipping it when the fingerprint matches, topping it up after a
// program update, and the failures that leave the store as it was.
#include "velvary/zorbin/db/init.hpp"

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/default_ontology.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db_test {
namespace {

// The default subjects sit below this host. The root resource is read under this string with no
// slash at its end, though a parent that points to it reads back as base + "/".
const std::string base = "https://zorbin.example";
// These texts are compared whole with the captured lines, so a change of wording in the
// initialisation has to be made here too.
const std::string seeding = "populate::bootstrap: seeding base models and ontologies";
const std::string topping_up =
    "populate::bootstrap: store was seeded by a different build; adding missing defaults (existing values are left "
    "untouched)";
const std::string up_to_date = "populate::bootstrap: defaults up to date, skipping";

// Collects what the populate step logs for as long as the object lives. The sink holds a pointer
// to this object, so it must stay where it was built. Tests that prepare a store with an earlier
// init create the log only afterwards, so that it holds the lines of the run under test alone.
struct PopulateLog {
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
    // The sink that was in place before; the destructor puts it back, so no later line reaches a
    // destroyed object.
    LogSink old;
    PopulateLog() {
        old = set_log_sink([this](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
            // Lines of other targets are dropped, which lets the tests compare the whole list
            // instead of searching it.
            if (target == "zorbin_lib::populate") lines.emplace_back(level, std::string(line));
        });
    }
    ~PopulateLog() { set_log_sink(old); }
};

using Lines = std::vector<std::pair<spdlog::level::level_enum, std::string>>;

// Hands the store over to init_db and takes back the one it returns. When that fails, s.db stays
// moved-from, and the fatal assertion leaves this helper but not the test that called it.
void init(FileStore& s) {
    auto done = db::init_db(std::move(s.db));
    ASSERT_TRUE(done) << done.error().message;
    s.db = std::move(*done);
}

std::string stored_fingerprint(FileStore& s) { return s.db->get_defaults_fingerprint().value().value_or("<none>"); }

void set_fingerprint(FileStore& s, std::string_view text) {
    ASSERT_TRUE(s.db->set_defaults_fingerprint(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// Deletes the stored record of a subject.
void erase(FileStore& s, const std::string& subject) {
    // Collects the writes that would store the resource, then turns each into a removal of the
    // same table and key, so everything those writes would put down goes in one transaction.
    std::vector<StorageOp> ops;
    ASSERT_TRUE(db::push_resource_write_ops(*s.db, s.db->get_resource(Subject::parse(subject)).value(), ops));
    for (auto& op : ops) op = StorageOp::remove(op.table, op.key);
    ASSERT_TRUE(s.db->apply_transaction(ops));
    // Without this check a failed removal would let the tests that wait for the resource to come
    // back pass for nothing.
    ASSERT_FALSE(s.db->get_propvals_for_url(subject));
}

// Every member of every document object, as (subject, property).
std::vector<std::pair<std::string, std::string>> document_members() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& document : default_documents()) {
        auto parsed = json::parse(document.text).value();
        for (const auto& item : parsed.as_array()) {
            // Two passes over the members: "@id" may stand anywhere in the object, and the subject
            // must be known before the first pair is added.
            std::string subject;
            for (const auto& [k, v] : item.as_object())
                if (k == "@id") subject = v.as_string();
            for (const auto& [k, v] : item.as_object())
                if (k != "@id") out.emplace_back(subject, k);
        }
    }
    return out;
}

TEST(InitDb, ANewStoreIsSeededWithTheWholeOntology) {
    FileStore s(std::nullopt, false);
    PopulateLog log;
    init(s);
    EXPECT_EQ(log.lines, (Lines{{spdlog::level::info, seeding}}));
    EXPECT_EQ(stored_fingerprint(s), compute_defaults_fingerprint());

    auto [properties, classes] = build_default_resources();
    for (const auto& p : properties) {
        auto stored = s.db->get_resource(Subject::parse(p.subject));
        ASSERT_TRUE(stored) << p.subject;
        EXPECT_EQ(stored->get(property_url("parent"))->fmt(), base + "/properties") << p.subject;
    }
    for (const auto& c : classes) {
        auto stored = s.db->get_resource(Subject::parse(c.subject));
        ASSERT_TRUE(stored) << c.subject;
        EXPECT_EQ(stored->get(property_url("parent"))->fmt(), base + "/classes") << c.subject;
    }
    // Gathers all the gaps before judging. The message below is evaluated only when the check
    // fails, so begin() is never read from an empty set.
    std::set<std::string> missing;
    for (const auto& [subject, property] : document_members()) {
        auto stored = s.db->get_resource(Subject::parse(subject));
        // Presence alone is asked for, not the value: where the code defines the same resource,
        // the stored value may differ from the document's.
        if (!stored || !stored->find(property)) missing.insert(subject + " " + property);
    }
    EXPECT_TRUE(missing.empty()) << *missing.begin();

    // Values read back with the datatypes the documents' own properties give.
    auto tags = s.db->get_resource(Subject::parse(base + "/ai/tag/user")).value();
    EXPECT_EQ(tags.get(property_url("color"))->fmt(), "#5FF56E");
    auto chunks = s.db->get_resource(Subject::parse(base + "/properties/search/chunks")).value();
    EXPECT_EQ(chunks.get(property_url("isLocked"))->fmt(), "true");
    auto root = s.db->get_resource(Subject::parse(base)).value();
    EXPECT_EQ(root.get(property_url("read"))->fmt(), base + "/agents/publicAgent");
    // The root is the top of the hierarchy, so it must be stored without a parent.
    EXPECT_FALSE(root.find(property_url("parent")));
    auto forms = s.db->get_resource(Subject::parse(base + "/ontology/forms")).value();
    EXPECT_EQ(forms.get(property_url("parent"))->fmt(), base + "/");
}

TEST(InitDb, WhereCodeAndDocumentBothDefineAResourceTheCodeWins) {
    FileStore s(std::nullopt, false);
    init(s);
    auto [properties, classes] = build_default_resources();
    auto initial = s.db->get_resource(Subject::parse(base + "/properties/initialDrive")).value();
    EXPECT_EQ(initial.get(property_url("classtype"))->fmt(), base + "/classes/Drive")
        << "the document's initialDrive has no class type";
    // 17 and, further down, 5 are positions in the lists build_default_resources returns; an entry
    // added before them shifts both.
    EXPECT_EQ(initial.get(property_url("description"))->fmt(), properties[17].description);
    auto commit = s.db->get_resource(Subject::parse(base + "/classes/Commit")).value();
    EXPECT_EQ(commit.get(property_url("description"))->fmt(), classes[5].description);
}

TEST(InitDb, AMatchingFingerprintSkipsEverything) {
    FileStore s(std::nullopt, false);
    init(s);
    // The missing class is the probe: any seeding or topping up would bring it back, so its
    // absence at the end shows that the defaults were not gone through.
    erase(s, base + "/classes/Meeting");
    s.reopen();
    auto before = s.everything();
    PopulateLog log;
    init(s);
    // The skip is logged at debug level, unlike the two runs that write, which log at info.
    EXPECT_EQ(log.lines, (Lines{{spdlog::level::debug, up_to_date}}));
    EXPECT_EQ(differences(before, s.everything()), std::vector<std::string>{});
    EXPECT_FALSE(s.db->get_propvals_for_url(base + "/classes/Meeting"));
}

TEST(InitDb, AnotherBuildsStoreIsToppedUpWithoutTouchingStoredValues) {
    FileStore s(std::nullopt, false);
    init(s);
    // A value this build defines differently, and a resource the store lost.
    const std::string name = base + "/properties/name";
    auto stored = s.db->get_resource(Subject::parse(name)).value();
    ASSERT_TRUE(stored.set(property_url("description"), Value::string("kept as stored")));
    ASSERT_TRUE(s.db->add_resource_opts(stored, false, false, true));
    const std::string meeting = base + "/classes/Meeting";
    erase(s, meeting);

    // An empty fingerprint counts as another build's, not as a match. The class was erased once,
    // before the loop, so the first pass restores it and the second finds it in place; the changed
    // description has to survive both.
    for (std::string_view fingerprint : {"an older build", ""}) {
        set_fingerprint(s, fingerprint);
        // Built anew in each pass, so the list starts empty and the single expected line belongs
        // to this run.
        PopulateLog log;
        init(s);
        EXPECT_EQ(log.lines, (Lines{{spdlog::level::info, topping_up}})) << fingerprint;
        EXPECT_EQ(stored_fingerprint(s), compute_defaults_fingerprint());
        EXPECT_TRUE(s.db->get_propvals_for_url(meeting));
        EXPECT_EQ(s.db->get_resource(Subject::parse(name))->get(property_url("description"))->fmt(), "kept as stored");
    }
}

TEST(InitDb, AStoreWithoutTheShortnamePropertyIsSeeded) {
    FileStore s(std::nullopt, false);
    // A fingerprint alone does not make a store count as seeded: with the property absent, the
    // full seeding is chosen over the topping up.
    set_fingerprint(s, "some other build");
    PopulateLog log;
    init(s);
    EXPECT_EQ(log.lines, (Lines{{spdlog::level::info, seeding}}));
    EXPECT_TRUE(s.db->get_propvals_for_url(base + "/classes/Meeting"));
}

TEST(InitDb, AFailedImportCommitsNothing) {
    FileStore s(std::nullopt, false);
    // A name property that takes integers: the document's "name" texts no longer read.
    Property broken;
    broken.subject = base + "/properties/name";
    broken.shortname = "name";
    broken.description = "d";
    broken.data_type = DataType::Kind::Integer;
    ASSERT_TRUE(s.db->add_resource_opts(broken.to_resource().value(), false, false, true));
    // Taken after the broken property went in, so that property belongs to the state that must be
    // found again.
    auto before = s.everything();

    auto failed = db::init_db(std::move(s.db));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(
        "Failed to populate base models. Failed to import default_store.json: "))
        << failed.error().message;
    // The failed init_db consumed the store and gave none back, so the file is opened again to see
    // what it really holds.
    s.open();
    EXPECT_EQ(differences(before, s.everything()), std::vector<std::string>{});
    // With no fingerprint left behind, the next start cannot mistake the half-done work for
    // defaults that are up to date.
    EXPECT_EQ(stored_fingerprint(s), "<none>");
}

}  // namespace
}  // namespace velvary::zorbin::db_test
