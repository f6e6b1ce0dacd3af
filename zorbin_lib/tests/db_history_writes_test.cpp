// Writes that replace a record's document, and the history kept beside it:
// what a whole snapshot or a fork at an earlier version gives afterwards.
#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/db/canonical_scheme_migration.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/lens.hpp"
#include "velvary/zorbin/ontology_records.hpp"

namespace velvary::zorbin::db_test {
namespace {

using db::StorageTable;

constexpr std::uint8_t history_table = db::id(StorageTable::crdt_history_v1);

const std::string name_prop = property_url("name");
const std::string description_prop = property_url("description");

class HistoryWrites : public ::testing::Test {
protected:
    void SetUp() override { s.db->set_agent(owner); }

    // The record with name set (and description, when given), saved as one commit.
    void save(Resource& resource, const std::string& name, std::optional<std::string> description = std::nullopt) {
        s.now += 1000;
        ASSERT_TRUE(resource.set(name_prop, Value::string(name)));
        if (description) {
            ASSERT_TRUE(resource.set(description_prop, Value::string(*description)));
        }
        ASSERT_TRUE(resource.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
        MillisClock clock = [this] { return s.now; };
        auto commit = sign_at(resource.commit_builder(), owner, *s.db, resource, clock);
        ASSERT_TRUE(commit) << commit.error().message;
        auto saved = resource.save(*s.db, *commit);
        ASSERT_TRUE(saved) << saved.error().message;
    }
    void save_stored(const std::string& name) {
        Resource resource = stored();
        save(resource, name);
    }
    Resource stored() { return s.db->get_resource(Subject::parse(doc)).value(); }
    std::string key() { return s.db->parse_subject(doc).to_canonical_string(); }

    crdt::VersionVector stored_version() {
        auto snapshot = s.db->get_crdt_snapshot(key());
        EXPECT_TRUE(snapshot);
        return snapshot ? crdt::decode_blob_meta(*snapshot).value().end : crdt::VersionVector{};
    }
    // The record's whole snapshot, read into a document of its own.
    CrdtDoc whole() {
        Resource resource = stored();
        EXPECT_TRUE(resource.crdt_doc());
        return import_crdt_snapshot(export_crdt_snapshot(*resource.crdt_doc())).value();
    }
    CrdtDoc at(const crdt::VersionVector& version) {
        Resource resource = stored();
        EXPECT_TRUE(resource.crdt_doc());
        return CrdtDoc(resource.crdt_doc()->with([&](crdt::Document& d) { return d.fork_at(version); }));
    }

    FileStore s{std::string("https://home.example")};
    Agent owner = test_agent(1);
    const std::string doc = "https://home.example/doc";
};

// A whole write over a record (what a JSON-QV save does) brings a document of
// its own: nothing the old one held comes back once the new one has folded
// its state and its history is read, in the whole snapshot or in a fork.
TEST_F(HistoryWrites, AnOverwriteStartsTheHistoryFromTheNewDocument) {
    Resource first(doc);
    save(first, "old 1", "old only");
    save_stored("old 2");
    save_stored("old 3");

    Resource fresh(doc);
    ASSERT_TRUE(fresh.set(name_prop, Value::string("new")));
    ASSERT_TRUE(fresh.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    ASSERT_TRUE(s.db->add_resource_opts(fresh, false, true, true));
    const auto overwritten = stored_version();
    // Enough saves that the stored state folds and the history is what forks and snapshots read.
    for (int i = 1; i <= 9; ++i) save_stored("new " + std::to_string(i));
    ASSERT_TRUE(crdt::decode_blob_meta(*s.db->get_crdt_snapshot(key())).value().folded);

    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "after reopening" : "before reopening");
        if (reopened) s.reopen();
        CrdtDoc all = whole();
        EXPECT_EQ(read_crdt_property(all, name_prop), "new 9");
        EXPECT_FALSE(read_crdt_property(all, description_prop));
        auto meta = crdt::decode_blob_meta(export_crdt_snapshot(all)).value();
        EXPECT_FALSE(meta.folded);
        EXPECT_GE(meta.change_count, 10u);
        CrdtDoc then = at(overwritten);
        EXPECT_EQ(read_crdt_property(then, name_prop), "new");
        EXPECT_FALSE(read_crdt_property(then, description_prop));
    }
}

// The stored record changed and written back whole keeps its history: the
// new document holds every change the old one had.
TEST_F(HistoryWrites, AnOverwriteOfTheStoredRecordKeepsItsEarlierVersions) {
    Resource first(doc);
    save(first, "v1");
    const auto v1 = stored_version();
    for (int i = 2; i <= 10; ++i) save_stored("v" + std::to_string(i));

    Resource changed = stored();
    ASSERT_TRUE(changed.set(name_prop, Value::string("changed")));
    ASSERT_TRUE(s.db->add_resource_opts(changed, false, true, true));
    save_stored("after");

    EXPECT_EQ(read_crdt_property(whole(), name_prop), "after");
    EXPECT_EQ(read_crdt_property(at(v1), name_prop), "v1");
}

// A lens backfill writes the stored document back with its values rewritten:
// the history stays the record's own, every version still there.
TEST_F(HistoryWrites, ALensBackfillKeepsTheHistory) {
    const std::string ontology = ontology_url("/ontology/x");
    const std::string old_name = ontology + "/old-name";
    const std::string new_name = ontology + "/new-name";
    for (const auto& subject : {old_name, new_name}) {
        Property p;
        p.subject = subject;
        p.shortname = "p";
        p.description = "d";
        p.data_type = DataType::Kind::String;
        Resource r = p.to_resource().value();
        ASSERT_TRUE(r.set(property_url("parent"), Value::zorbin_url(Subject::parse(ontology))));
        ASSERT_TRUE(s.db->add_resource_opts(r, false, false, true));
    }
    Resource first(doc);
    ASSERT_TRUE(first.set(old_name, Value::string("kept")));
    save(first, "v1");
    const auto v1 = stored_version();
    for (int i = 2; i <= 10; ++i) save_stored("v" + std::to_string(i));
    const auto state = s.db->get_crdt_snapshot(key());

    const std::string transform = R"({"op":"rename"})";
    const std::string lens = lens_identity_subject(old_name, new_name, json::parse(transform).value()).value();
    ASSERT_TRUE(s.db->add_resource_opts(
        Resource::from_propvals(Subject::parse(lens),
                                {{property_url("isA"), subjects_from_strings({class_url("Lens")})},
                                 {property_url("lensFrom"), Value::zorbin_url(Subject::parse(old_name))},
                                 {property_url("lensTo"), Value::zorbin_url(Subject::parse(new_name))},
                                 {property_url("lensTransform"), Value::json_value(json::parse(transform).value())},
                                 {property_url("parent"), Value::zorbin_url(Subject::parse(ontology))}}),
        false, true, true));
    ASSERT_TRUE(s.db->load_resource(doc).value().find(new_name)) << "backfilled";
    EXPECT_EQ(s.db->get_crdt_snapshot(key()), state);

    save_stored("after");
    EXPECT_EQ(read_crdt_property(whole(), name_prop), "after");
    EXPECT_EQ(read_crdt_property(at(v1), name_prop), "v1");

    // A record with a lensed value written whole stores its document as it
    // now is, not as it was read.
    Resource changed = stored();
    ASSERT_TRUE(changed.set(description_prop, Value::string("added")));
    ASSERT_TRUE(s.db->add_resource_opts(changed, false, true, true));
    EXPECT_EQ(stored().get(description_prop).value_or(Value::string("")).fmt(), "added");
    EXPECT_EQ(read_crdt_property(whole(), description_prop), "added");
}

// A record an earlier version stored under its did:qv: key: its history moves
// with its state to the canonical key, so its earlier versions are still there.
// Where the canonical key keeps a state of its own, the old history goes with
// the old state.
TEST(HistoryMigration, ARecordsHistoryGoesWithItsKey) {
    FileStore s(std::nullopt, false);
    auto& backend = s.db->backend();
    const auto put = [&](StorageTable table, const std::string& key, const Bytes& value) {
        ASSERT_TRUE(backend.put(db::id(table), bytes(key), value));
    };
    // A document of ten changes: its state folds, its history holds them all.
    CrdtDoc made = new_crdt_doc();
    crdt::VersionVector v2;
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(value_to_crdt(made, name_prop, Value::string("v" + std::to_string(i))));
        commit_crdt_doc(made, "");
        if (i == 2) v2 = crdt_version_vector(made);
    }
    const Bytes state = export_crdt_state(made);
    ASSERT_TRUE(crdt::decode_blob_meta(state).value().folded);
    const Bytes entry = db::join_crdt_history_entry(std::vector<Bytes>{export_crdt_snapshot(made)});
    PropVals values{{name_prop, Value::string("v10")}};
    for (const std::string old_key : {"did:qv:moved", "did:qv:both"}) {
        put(StorageTable::resources_v3, old_key, encode_propvals(values).value());
        put(StorageTable::loro_snapshots, old_key, state);
        ASSERT_TRUE(backend.put(history_table, db::crdt_history_key(old_key, entry), entry));
    }
    // The canonical record of "both" is its own, without a history.
    CrdtDoc other = new_crdt_doc();
    ASSERT_TRUE(value_to_crdt(other, name_prop, Value::string("canonical")));
    commit_crdt_doc(other, "");
    put(StorageTable::resources_v3, "zorbin:both", encode_propvals({{name_prop, Value::string("canonical")}}).value());
    put(StorageTable::loro_snapshots, "zorbin:both", export_crdt_state(other));

    ASSERT_TRUE(db::migrate_canonical_scheme(*s.db));

    for (auto& item : backend.scan_table(history_table)) {
        ASSERT_TRUE(item);
        EXPECT_FALSE(std::string(item->first.begin(), item->first.end()).starts_with("did:qv:"));
    }
    EXPECT_EQ(db::read_crdt_history(backend, "zorbin:moved"), std::vector<Bytes>{export_crdt_snapshot(made)});
    EXPECT_TRUE(db::read_crdt_history(backend, "zorbin:both").empty());

    Resource moved = s.db->get_resource(Subject::parse("zorbin:moved")).value();
    ASSERT_TRUE(moved.crdt_doc());
    CrdtDoc then(moved.crdt_doc()->with([&](crdt::Document& d) { return d.fork_at(v2); }));
    EXPECT_EQ(read_crdt_property(then, name_prop), "v2");
    Resource both = s.db->get_resource(Subject::parse("zorbin:both")).value();
    ASSERT_TRUE(both.crdt_doc());
    EXPECT_EQ(read_crdt_property(import_crdt_snapshot(export_crdt_snapshot(*both.crdt_doc())).value(), name_prop),
              "canonical");
}

}  // namespace
}  // namespace velvary::zorbin::db_test
