// The atom indexes of a store file: kept in step with whole-resource writes,
// commits and removals, each in the write's own transaction; and the subject
// lock that keeps concurrent writers of one subject from leaving stale entries.
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_atoms.hpp"
#include "velvary/zorbin/legacy_index_keys.hpp"
#include "velvary/zorbin/ontology_records.hpp"
#include "velvary/zorbin/removal.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

// 0xFF as "|", the ontology mark 0x01 as "~".
std::string readable(const Bytes& key) {
    // Other bytes are copied as they are, so a key reads "~name|first name||" and then the
    // subject, where the double bar is two 0xFF bytes. A value that held a real "|" or "~" would
    // look the same as a mark.
    std::string out;
    for (auto b : key) out += b == 0xFF ? '|' : b == 0x01 ? '~' : static_cast<char>(b);
    return out;
}

// Returns the keys of one table in readable form. A row that fails to read is skipped, so a read
// error shows up as a missing entry. The set makes comparisons independent of scan order.
std::set<std::string> entries(FileStore& s, StorageTable table) {
    std::set<std::string> out;
    for (auto& kv : s.file->scan_table(id(table)))
        if (kv) out.insert(readable(kv->first));
    return out;
}

// Index entries of one subject.
std::set<std::string> entries_of(FileStore& s, StorageTable table, std::string_view subject) {
    // The bar in front keeps out entries whose subject just ends in the same text. The subject has
    // to be given as keys store it, such as "internal:/doc" for a document under the store's own
    // base.
    std::set<std::string> out;
    for (const auto& e : entries(s, table))
        if (e.ends_with("|" + std::string(subject))) out.insert(e);
    return out;
}

// The seeded ontology is stored unindexed, and a creating commit's record is not indexed.
bool checked_subject(std::string_view subject) {
    // The commit prefix also leaves out the indexed record of a rights change;
    // CommitsKeepTheIndexes looks at that one directly.
    return !subject.starts_with("https://zorbin.example/") && !subject.starts_with("zorbin:commit:");
}

std::set<std::string> checked_entries(FileStore& s, StorageTable table) {
    std::set<std::string> out;
    // The subject is what follows the last bar. In a key without a bar, rfind gives npos, adding
    // one wraps to 0, and the whole text is judged as the subject.
    for (const auto& e : entries(s, table))
        if (checked_subject(std::string_view(e).substr(e.rfind('|') + 1))) out.insert(e);
    return out;
}

// What the indexes must hold for the stored resources: nothing more, nothing less.
void expect_indexes_match_store(FileStore& s) {
    // The wanted entries are derived from the stored resources themselves, through the same key
    // functions the other tests compare against, so the check fits whatever a test has written by
    // then.
    std::set<std::string> want_pv, want_ref;
    ResourceScan scan = s.db->all_resources(true);
    while (auto item = scan.next()) {
        // In a void helper a failed ASSERT leaves the helper, not the calling test, which goes on
        // after it.
        ASSERT_TRUE(*item);
        if (!checked_subject((*item)->subject().to_canonical_string())) continue;
        for (const Atom& atom : (*item)->to_atoms()) {
            // Adding a genesis atom appends no index operation, so an entry wanted for it here
            // would be reported as missing.
            if (atom.property == property_url("genesis")) continue;
            for (IndexAtom a : to_indexable_atoms(atom)) {
                // Stored keys hold the canonical form of a subject, so the atom's subject is
                // rewritten to it before the keys are built.
                a.subject = Subject::parse(a.subject.to_canonical_string());
                want_pv.insert(readable(prop_val_sub_key(a)));
                // Text that is no reference, such as "first name" with its space, gets a property
                // entry but no reference entry.
                if (is_reference_value(a.ref_val)) want_ref.insert(readable(reference_index_key(a)));
            }
        }
    }
    // Comparing whole sets catches both errors: a stale entry is extra on the left, a forgotten
    // one is extra on the right.
    EXPECT_EQ(checked_entries(s, StorageTable::prop_val_sub_index), want_pv);
    EXPECT_EQ(checked_entries(s, StorageTable::reference_index_v1), want_ref);
}

Resource with(const std::string& subject, std::initializer_list<std::pair<std::string, Value>> values) {
    Resource r(subject);
    // ASSERT can't be used in a function that returns a value, so a refused value marks the test
    // as failed while the resource is still returned without it.
    for (const auto& [p, v] : values) EXPECT_TRUE(r.set(p, v));
    return r;
}

// Counts write transactions on the store file.
struct CountingBackend final : StorageBackend {
    // Shared with the FileStore it wraps, so what is written through the counter can be read back
    // through the FileStore's own handles.
    std::shared_ptr<StorageBackend> inner;
    int applies = 0;
    explicit CountingBackend(std::shared_ptr<StorageBackend> b) : inner(std::move(b)) {}
    // Single puts and removes pass straight through and leave the count alone; it speaks of
    // batches handed to apply.
    Result<void> put(std::uint8_t t, const Bytes& k, const Bytes& v) override { return inner->put(t, k, v); }
    Result<void> remove(std::uint8_t t, const Bytes& k) override { return inner->remove(t, k); }
    std::optional<Bytes> get(std::uint8_t t, const Bytes& k) const override { return inner->get(t, k); }
    std::vector<Result<KeyValue>> scan_prefix(std::uint8_t t, const Bytes& p) const override {
        return inner->scan_prefix(t, p);
    }
    Result<void> apply(const std::vector<StorageOp>& ops) override {
        // Counted before the call, so a batch the inner store refuses counts as well.
        ++applies;
        return inner->apply(ops);
    }
    Result<void> flush() override { return inner->flush(); }
    Result<std::optional<Bytes>> read(std::uint8_t t, const Bytes& k) const override { return inner->read(t, k); }
    Result<bool> contains_key(std::uint8_t t, const Bytes& k) const override { return inner->contains_key(t, k); }
    std::vector<Result<KeyValue>> scan_table(std::uint8_t t) const override { return inner->scan_table(t); }
};

// These hold full property addresses, while index keys show them shortened behind the ontology
// mark, as in "~name". A property that appears as a key's subject is still written out in full.
const std::string name = property_url("name");
const std::string parent = property_url("parent");
const std::string description = property_url("description");

}  // namespace

TEST(DbAtomIndex, WholeResourceWritesKeepTheIndexes) {
    FileStore s;
    const std::string a = "https://other.example/a";
    // The three flags are, in order: check the properties its classes require, update the indexes,
    // and allow overwriting a stored resource.
    ASSERT_TRUE(s.db->add_resource_opts(
        with(a, {{name, Value::string("first name")}, {parent, Value::zorbin_url(Subject::parse("https://other.example/top"))}}),
        false, true, true));
    // The property index puts the property before the value and the reference index puts the value
    // first, which is why the same parent atom reads differently in the two tables.
    EXPECT_EQ(entries_of(s, StorageTable::prop_val_sub_index, a),
              (std::set<std::string>{"~name|first name||" + a, "~parent|https://other.example/top||" + a}));
    // The name holds a space and is no reference.
    EXPECT_EQ(entries_of(s, StorageTable::reference_index_v1, a),
              (std::set<std::string>{"https://other.example/top|~parent||" + a}));

    // Replacing it takes the old entries out in the same write.
    auto counting = std::make_shared<CountingBackend>(s.file);
    // A second Db over the same store, so that the counter sees this one write and not the setup
    // before it.
    Db db(s.dir.path(), counting, std::nullopt);
    ASSERT_TRUE(db.add_resource_opts(with(a, {{name, Value::string("second")}}), false, true, true));
    // One apply means that the record, the removal of "first name" and its parent entry, and the
    // put of "second" share a transaction; none can land without the others.
    EXPECT_EQ(counting->applies, 1);
    EXPECT_EQ(entries_of(s, StorageTable::prop_val_sub_index, a), (std::set<std::string>{"~name|second||" + a}));
    // The write replaces the whole resource. The new one has no parent, so the reference entry of
    // the old parent has to go too.
    EXPECT_TRUE(entries_of(s, StorageTable::reference_index_v1, a).empty());

    // Without index updates the record changes and no entry does, not even the replaced one's.
    ASSERT_TRUE(s.db->add_resource_opts(with(a, {{name, Value::string("third")}}), false, false, true));
    EXPECT_EQ(s.db->load_resource(a)->get(name)->fmt(), "third");
    EXPECT_TRUE(s.db->get_crdt_snapshot(a));
    // Record and index now disagree on purpose: the record says "third", the index "second". A
    // check of the indexes against the store would fail from here on.
    EXPECT_EQ(entries_of(s, StorageTable::prop_val_sub_index, a), (std::set<std::string>{"~name|second||" + a}));
}

TEST(DbAtomIndex, RefusedWritesStoreNothing) {
    FileStore s;
    const std::string a = "https://other.example/a";
    ASSERT_TRUE(s.db->add_resource_opts(with(a, {{name, Value::string("kept")}}), false, true, true));
    Class note;
    note.subject = "https://other.example/classes/Note";
    note.shortname = "note";
    note.description = "A note";
    note.requires_ = {description};
    ASSERT_TRUE(s.db->add_resource_opts(note.to_resource().value(), false, true, true));
    // Flushed before both readings of the file, so that the comparison covers what the refused
    // writes did and not what the setup still had pending.
    ASSERT_TRUE(s.db->flush());
    auto before = s.everything();
    // The last flag is false and the subject is already stored, so the write is refused before
    // "other" can replace "kept" or touch its entry.
    auto refused = s.db->add_resource_opts(with(a, {{name, Value::string("other")}}), false, true, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Failed to add: 'https://other.example/a', already exists, should not be overwritten.");
    // A class whose required property is missing.
    Resource thing = with("https://other.example/p", {{property_url("isA"), subjects_from_strings({note.subject})}});
    auto incomplete = s.db->add_resource_opts(thing, true, true, true);
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().message,
              "Property " + description + " missing. Is required in class https://other.example/classes/Note ");
    ASSERT_TRUE(s.db->flush());
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{});
}

TEST(DbAtomIndex, CommitRecordsGetNoSnapshot) {
    FileStore s;
    // Nothing but the subject's prefix marks this resource as a commit record; its one value is an
    // ordinary name. A plain resource written with the same flags does get a snapshot.
    const std::string subject = "zorbin:commit:c29tZS1zaWduYXR1cmU";
    ASSERT_TRUE(s.db->add_resource_opts(with(subject, {{name, Value::string("c")}}), false, true, true));
    EXPECT_TRUE(s.db->has_resource(subject));
    EXPECT_FALSE(s.db->get_crdt_snapshot(subject));
}

// Adding or removing an atom appends to the caller's batch and leaves applying it to the caller,
// so the operations can be compared without reading the store.
TEST(DbAtomIndex, SingleAtomsAppendExactlyTheirOperations) {
    FileStore s(std::nullopt, false);
    Resource r("https://other.example/s");
    struct Case {
        const char* what;
        Atom atom;
        bool removal;
        std::vector<StorageOp> ops;
    };
    const std::string subject = "https://other.example/s";
    const std::string genesis = property_url("genesis");
    // The removal pair that atom_index_removal_ops gives, reference first and property second.
    // These keys are separate from the ones that adding an atom writes, and a removal takes them
    // out too.
    auto long_forms = [&](std::string property, std::string v) {
        std::vector<StorageOp> ops;
        auto [reference, prop_val] = atom_index_removal_ops(IndexAtom{Subject::parse(subject), property, v, v});
        ops.push_back(reference);
        ops.push_back(prop_val);
        return ops;
    };
    // Adding genesis writes nothing, so its removal has just the long pair to take out and no
    // operation for the keys an addition would use.
    std::vector<StorageOp> genesis_removal = long_forms(genesis, "zorbin:g");
    std::vector<StorageOp> three_puts;
    // Table 4 is the reference index and table 3 the property index, written as numbers so that a
    // change of table id fails here. Each value gives its reference put and then its property put:
    // three subjects make six operations.
    for (const char* t : {"https://t.example/1", "https://t.example/2", "https://t.example/3"}) {
        IndexAtom ia{Subject::parse(subject), parent, t, t};
        three_puts.push_back(StorageOp::put(4, reference_index_key(ia), {}));
        three_puts.push_back(StorageOp::put(3, prop_val_sub_key(ia), {}));
    }
    // Adding "a b" makes one put, but removing it makes four removals: the long pair and then the
    // pair below. The removal does not depend on whether the value counts as a reference.
    std::vector<StorageOp> text_removal = long_forms(name, "a b");
    IndexAtom text{Subject::parse(subject), name, "a b", "a b"};
    text_removal.push_back(StorageOp::remove(4, reference_index_key(text)));
    text_removal.push_back(StorageOp::remove(3, prop_val_sub_key(text)));
    const Case cases[] = {
        {"genesis added", Atom{Subject::parse(subject), genesis, Value::string("zorbin:g")}, false, {}},
        {"genesis removed", Atom{Subject::parse(subject), genesis, Value::string("zorbin:g")}, true, genesis_removal},
        {"three subjects", Atom{Subject::parse(subject), parent,
                                subjects_from_strings({"https://t.example/1", "https://t.example/2", "https://t.example/3"})},
         false, three_puts},
        {"text with a space", Atom{Subject::parse(subject), name, Value::string("a b")}, false,
         {StorageOp::put(3, prop_val_sub_key(text), {})}},
        {"text removed, whether or not a reference", Atom{Subject::parse(subject), name, Value::string("a b")}, true,
         text_removal},
        {"nested", Atom{Subject::parse(subject), name, Value::nested_resource(SubResource::nested({}))}, false, {}},
        {"nested removed", Atom{Subject::parse(subject), name, Value::nested_resource(SubResource::nested({}))}, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<StorageOp> batch;
        auto r2 = c.removal ? s.db->remove_atom_from_index(c.atom, r, batch) : s.db->add_atom_to_index(c.atom, r, batch);
        ASSERT_TRUE(r2) << c.what;
        // Vectors compare in order, so this fixes the sequence of the operations and not just
        // which ones there are.
        EXPECT_EQ(batch, c.ops) << c.what;
    }
}

TEST(DbAtomIndex, DidSubjectsAreIndexedInTheirStoredForm) {
    FileStore s(std::nullopt, false);
    std::vector<StorageOp> batch;
    Resource r("did:qv:abc");
    ASSERT_TRUE(s.db->add_atom_to_index(Atom{Subject::parse("did:qv:abc"), name, Value::string("x")}, r, batch));
    // One operation, since "x" is no reference. The ASSERT also guards the access to the first
    // element below.
    ASSERT_EQ(batch.size(), 1u);
    // The subject went in as "did:qv:abc" and the key holds "zorbin:abc". A lookup or removal that
    // used the first form would miss the entry.
    EXPECT_EQ(readable(batch[0].key), "~name|x||zorbin:abc");
}

TEST(DbAtomIndex, RemovingATreeTakesItsEntriesAndTellsListeners) {
    FileStore s;
    // The last two name the first as their parent, so removing the first takes all three.
    const std::string top = "zorbin:tree-top", a = "zorbin:tree-a", b = "zorbin:tree-b";
    for (const auto& r : {with(top, {{name, Value::string("top")}}),
                          with(a, {{name, Value::string("a")}, {parent, Value::zorbin_url(Subject::parse(top))}}),
                          with(b, {{name, Value::string("b")}, {parent, Value::zorbin_url(Subject::parse(top))}})}) {
        ASSERT_TRUE(s.db->add_resource_opts(r, false, true, true));
    }
    EXPECT_EQ(entries_of(s, StorageTable::reference_index_v1, a), (std::set<std::string>{top + "|~parent||" + a}));
    std::vector<std::string> notices;
    auto counting = std::make_shared<CountingBackend>(s.file);
    Db db(s.dir.path(), counting, s.base);
    // Listeners belong to a Db, so this one has to be registered on the instance that does the
    // removal.
    db.subscribe([&](const ChangeNotice& n) { notices.push_back(n.subject.fmt()); });
    auto removed = db.remove_resource(Subject::parse(top));
    ASSERT_TRUE(removed) << removed.error().message;
    // Three resources with their entries and tombstones go in a single transaction, so no child
    // can be left behind without its parent.
    EXPECT_EQ(counting->applies, 1);
    // The resource asked for is announced first and its children after it.
    EXPECT_EQ(notices, (std::vector<std::string>{top, a, b}));
    for (const auto& subject : {top, a, b}) {
        EXPECT_TRUE(has_tombstone(db, subject)) << subject;
        EXPECT_FALSE(db.has_resource(subject)) << subject;
        EXPECT_TRUE(entries_of(s, StorageTable::prop_val_sub_index, subject).empty()) << subject;
        EXPECT_TRUE(entries_of(s, StorageTable::reference_index_v1, subject).empty()) << subject;
    }
    expect_indexes_match_store(s);

    notices.clear();
    ASSERT_TRUE(db.flush());
    auto before = s.everything();
    // The tombstone left by the first removal does not count as a resource, so a second removal
    // fails, sends no notice and changes nothing in the file.
    auto missing = db.remove_resource(Subject::parse(top));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Resource zorbin:tree-top could not be deleted, because it was not found in the store.");
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{});
}

TEST(DbAtomIndex, CommitsKeepTheIndexes) {
    FileStore s(std::string("https://home.example"));
    Agent owner = db_test::test_agent(1);
    s.db->set_agent(owner);
    MillisClock clock = [&] { return s.now; };
    const std::string doc = "https://home.example/doc";
    // The document lies under the store's own base, so its keys carry this short form instead of
    // the full address.
    const std::string key = "internal:/doc";
    // Signs the changes made to the resource since the last save, applies them, and returns the
    // subject of the commit's record so that the caller can look up its entries.
    auto save = [&](Resource& r) {
        auto commit = sign_at(r.commit_builder(), owner, *s.db, r, clock);
        EXPECT_TRUE(commit) << commit.error().message;
        auto saved = r.save(*s.db, *commit);
        EXPECT_TRUE(saved) << saved.error().message;
        // The clock reads this value, so each later commit is signed one second after the one
        // before it.
        s.now += 1000;
        return saved ? saved->commit_resource.subject().fmt() : std::string();
    };
    Resource r(doc);
    ASSERT_TRUE(r.set(name, Value::string("first")));
    // Grants the signing agent the write right, under which the later commits to this document are
    // made.
    ASSERT_TRUE(r.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    const std::string created = save(r);
    EXPECT_TRUE(entries_of(s, StorageTable::prop_val_sub_index, key).contains("~name|first||" + key));
    EXPECT_TRUE(s.db->has_resource(created));
    EXPECT_TRUE(entries_of(s, StorageTable::prop_val_sub_index, created).empty());
    expect_indexes_match_store(s);

    ASSERT_TRUE(r.set(name, Value::string("second")));
    ASSERT_TRUE(r.set(description, Value::string("about it")));
    save(r);
    auto now = entries_of(s, StorageTable::prop_val_sub_index, key);
    // The commit changes a value in place, so the entry of the value it replaced must be taken out
    // along with the put of the new one.
    EXPECT_FALSE(now.contains("~name|first||" + key));
    EXPECT_TRUE(now.contains("~name|second||" + key));
    EXPECT_TRUE(now.contains("~description|about it||" + key));
    expect_indexes_match_store(s);

    // A rights change stores its commit record, whose atoms are indexed too.
    ASSERT_TRUE(r.set(property_url("write"), subjects_from_strings({owner.subject.fmt(), "https://home.example/x"})));
    const std::string rights = save(r);
    EXPECT_TRUE(s.db->has_resource(rights));
    auto commit_entries = entries_of(s, StorageTable::prop_val_sub_index, rights);
    // The record names the document in its stored form. This needs its own check because
    // expect_indexes_match_store passes over commit subjects.
    EXPECT_TRUE(commit_entries.contains("~subject|" + key + "||" + rights)) << ::testing::PrintToString(commit_entries);
    expect_indexes_match_store(s);
}

TEST(DbAtomIndex, RebuildingGivesTheSameEntries) {
    FileStore s;
    ASSERT_TRUE(s.db->add_resource_opts(with("https://other.example/a", {{name, Value::string("a")}}), false, true, true));
    auto pv = entries(s, StorageTable::prop_val_sub_index);
    auto ref = entries(s, StorageTable::reference_index_v1);
    // Cleared directly in the file, behind the database's back, so that whatever is found
    // afterwards was made by the rebuild.
    ASSERT_TRUE(s.file->clear_table(id(StorageTable::prop_val_sub_index)));
    ASSERT_TRUE(s.file->clear_table(id(StorageTable::reference_index_v1)));
    ASSERT_TRUE(s.db->build_index(true));
    // The seeded ontology was stored without index updates; the rebuild indexes it as well.
    for (const auto& e : pv) EXPECT_TRUE(entries(s, StorageTable::prop_val_sub_index).contains(e)) << e;
    for (const auto& e : ref) EXPECT_TRUE(entries(s, StorageTable::reference_index_v1).contains(e)) << e;
    EXPECT_TRUE(entries(s, StorageTable::prop_val_sub_index).contains("~shortname|name||" + name));
    expect_indexes_match_store(s);
}

// A hook that, while the first write holds the writer's turn and gathers its
// batch, waits until the second write is queued behind it.
struct PausingHooks final : IndexHooks {
    Db* db = nullptr;
    // Doubles as a signal: the exchange in pause() lets a single hook call wait, and the test
    // takes the change to false as proof that the first write is inside its batch.
    std::atomic<bool> armed{false};
    // A plain bool is enough: the pausing thread writes it and the test reads it after joining
    // that thread.
    bool saw_waiter = false;
    void pause() {
        if (!armed.exchange(false)) return;
        // The time limit turns a missing queue into a failed expectation instead of a test that
        // hangs.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (db->writers() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        // Asked again because the loop may have ended by the time limit. Two writers means one
        // holding the turn and one waiting.
        saw_waiter = db->writers() >= 2;
    }
    // Both hooks pause, so whichever one a write or a removal reaches first stops it. Neither adds
    // anything to the batch.
    Result<void> index_text(Db&, const Resource&, std::vector<StorageOp>&) override {
        pause();
        return {};
    }
    Result<void> remove_text(Db&, std::string_view, std::vector<StorageOp>&) override {
        pause();
        return {};
    }
};

TEST(DbAtomIndex, ConcurrentWritersOfOneSubjectLeaveNoStaleEntries) {
    FileStore s;
    const std::string a = "https://other.example/a";
    ASSERT_TRUE(s.db->add_resource_opts(with(a, {{name, Value::string("old")}}), false, true, true));
    auto hooks = std::make_shared<PausingHooks>();
    hooks->db = s.db.get();
    s.db->set_index_hooks(hooks);

    // Two whole-resource writes: the second must see the first's values to take their entries out.
    hooks->armed = true;
    std::promise<void> first_started;
    std::thread first([&] {
        first_started.set_value();
        EXPECT_TRUE(s.db->add_resource_opts(with(a, {{name, Value::string("from-first")}}), false, true, true));
    });
    first_started.get_future().wait();
    while (hooks->armed) std::this_thread::yield();  // the first writer is inside its batch
    // Started once the first writer has cleared the flag, so this writer's own hook calls pass
    // without waiting.
    std::thread second([&] {
        EXPECT_TRUE(s.db->add_resource_opts(with(a, {{name, Value::string("from-second")}}), false, true, true));
    });
    first.join();
    second.join();
    // Shows that the two writes did overlap. Without it the checks below would also pass if they
    // had merely run one after the other.
    EXPECT_TRUE(hooks->saw_waiter);
    EXPECT_EQ(s.db->load_resource(a)->get(name)->fmt(), "from-second");
    // Had the second write read "old" before the first was stored, it would have taken out the
    // entry of "old" and left "~name|from-first|" standing beside its own.
    EXPECT_EQ(entries_of(s, StorageTable::prop_val_sub_index, a), (std::set<std::string>{"~name|from-second||" + a}));

    // A removal and a write: the write comes after the removal, never into its middle.
    hooks->armed = true;
    std::thread remover([&] { EXPECT_TRUE(s.db->remove_resource(Subject::parse(a))); });
    while (hooks->armed) std::this_thread::yield();
    std::thread writer([&] {
        EXPECT_TRUE(s.db->add_resource_opts(with(a, {{name, Value::string("after")}}), false, true, true));
    });
    remover.join();
    writer.join();
    EXPECT_TRUE(hooks->saw_waiter);
    EXPECT_EQ(s.db->load_resource(a)->get(name)->fmt(), "after");
    expect_indexes_match_store(s);
}

// The store interface's removal, handed a database, is one write of its writer.
TEST(DbAtomIndex, TheStoreInterfacesRemovalTakesTheWritersTurn) {
    FileStore s;
    const std::string a = "https://other.example/a";
    ASSERT_TRUE(s.db->add_resource_opts(with(a, {{name, Value::string("old")}}), false, true, true));
    auto hooks = std::make_shared<PausingHooks>();
    hooks->db = s.db.get();
    s.db->set_index_hooks(hooks);

    hooks->armed = true;
    // Passed as the interface type, so the call below goes through the free function and not the
    // database's own member.
    Storelike& store = *s.db;
    std::thread remover([&] { EXPECT_TRUE(remove_resource(store, Subject::parse(a))); });
    while (hooks->armed) std::this_thread::yield();  // the removal is inside its batch
    std::thread writer([&] {
        EXPECT_TRUE(s.db->add_resource_opts(with(a, {{name, Value::string("after")}}), false, true, true));
    });
    remover.join();
    writer.join();
    EXPECT_TRUE(hooks->saw_waiter);
    // Unlocked, the write lands inside the removal, which then deletes the
    // resource and leaves the write's entries behind.
    auto stored = s.db->load_resource(a);
    // If the removal had finished last there would be no resource here, and reading its name would
    // not be valid.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->get(name)->fmt(), "after");
    expect_indexes_match_store(s);
}

TEST(DbAtomIndex, AnImportIdentityHasOneOwner) {
    FileStore s;
    const std::string importer = "zorbin:importer";
    ASSERT_TRUE(s.db->add_resource_opts(with(importer, {{name, Value::string("importer")}}), false, true, true));
    // Both imports share the importer as parent, so the subject and the localId are what the cases
    // below vary.
    auto imported = [&](const std::string& subject, const std::string& local_id) {
        return with(subject, {{property_url("localId"), Value::string(local_id)},
                              {parent, Value::zorbin_url(Subject::parse(importer))}});
    };
    ASSERT_TRUE(s.db->add_resource_opts(imported("zorbin:first", "row-1"), false, true, true));
    ASSERT_TRUE(s.db->flush());
    auto before = s.everything();
    // The overwrite flag is set and the subject is new, yet the write is refused: the flag covers
    // a stored subject, not an identity that another subject holds.
    auto duplicate = s.db->add_resource_opts(imported("zorbin:second", "row-1"), false, true, true);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "Import identity already exists; preview again instead of creating a duplicate");
    ASSERT_TRUE(s.db->flush());
    EXPECT_EQ(db_test::differences(before, s.everything()), std::vector<std::string>{});
    // The owner itself may be written again, and another localId is another identity.
    EXPECT_TRUE(s.db->add_resource_opts(imported("zorbin:first", "row-1"), false, true, true));
    // The refused attempt left no claim behind: the same subject is accepted once it brings a
    // localId of its own.
    EXPECT_TRUE(s.db->add_resource_opts(imported("zorbin:second", "row-2"), false, true, true));
}
