// Entries pushed by the hub, merged into the documents of a real store file:
// what is counted, what is written and when, what is announced, and what a
// failing write leaves behind.
#include "velvary/zorbin/sync/ws_apply.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt_folds.hpp"
#include "db_test_store.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/import_identity_check.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using namespace velvary::zorbin::sync;
using db_test::FileStore;

namespace {

const std::string one = "https://drive.test/records/one";
const std::string two = "https://drive.test/records/two";
const std::string three = "https://drive.test/records/three";
const std::string parent = "https://drive.test/records";

std::string p(std::string_view name) { return property_url(name); }

// One peer's copy of a resource's document.
struct Peer {
    CrdtDoc doc = new_crdt_doc();
    // A fixed peer id makes the version maps predictable: changes committed through this copy are
    // counted under the id, which later checks look up by number.
    explicit Peer(std::uint64_t id) { EXPECT_TRUE(set_crdt_peer_id(doc, id)); }
    // Starts from another copy's state and then takes an id of its own. Content already in the
    // snapshot stays counted under the peers that made it, and only later edits count under this
    // one, as two hosts editing the same record would do.
    Peer(std::uint64_t id, const Bytes& snapshot) : doc(import_crdt_snapshot(snapshot).value()) {
        EXPECT_TRUE(set_crdt_peer_id(doc, id));
    }
    // Each call commits at once, so one set is one change in the document. The reference returned
    // lets a test chain several edits on a temporary and export the result in the same expression.
    Peer& set(std::string_view name, Value value) {
        EXPECT_TRUE(value_to_crdt(doc, p(name), value));
        commit_crdt_doc(doc, "edit");
        return *this;
    }
    Bytes snapshot() const { return export_crdt_snapshot(doc); }
    // Exports only what this copy has beyond base. Base is imported into a throwaway document just
    // to read its version vector. Peer(2, base) with one set therefore yields a delta holding peer
    // 2's change alone, which means something only to a document that already has base.
    Bytes since(const Bytes& base) const {
        return export_crdt_updates_since(doc, crdt_version_vector(import_crdt_snapshot(base).value()));
    }
};

Bytes named(std::uint64_t peer, std::string name) { return Peer(peer).set("name", Value::string(std::move(name))).snapshot(); }

// A copy whose checksum no longer matches its content.
Bytes corrupted(Bytes bytes) {
    // XOR with a non-zero constant is sure to change the byte, whatever it was. The input must not
    // be empty, since back() needs an element.
    bytes.back() ^= 0x5A;
    return bytes;
}

struct LogLine {
    spdlog::level::level_enum level;
    std::string target;
    std::string line;
};

// While it lives, log lines go into this object and are not passed on to the previous sink. The
// sink holds a pointer to the object, so it must not be copied or moved, and nested captures have
// to end in reverse order for the right sink to come back.
struct LogCapture {
    std::vector<LogLine> lines;
    LogSink old;
    LogCapture() {
        old = set_log_sink([this](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
            lines.push_back({level, std::string(target), std::string(line)});
        });
    }
    ~LogCapture() { set_log_sink(old); }
    // Filters on both level and exact target, so warnings of the store or the document code do not
    // disturb the counts that tests make here.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.level == spdlog::level::warn && l.target == "zorbin_lib::sync::ws_apply") out.push_back(l.line);
        return out;
    }
};

// Records the lens upkeep calls; fails the full-text entries of one subject.
struct WatchingHooks final : StoredFormHooks {
    // Unset, it lets every resource through. It is compared with the formatted subject, so it has
    // to hold the canonical spelling.
    std::optional<std::string> fail_for;
    std::vector<std::string> upkeep;
    // Adds no operations of its own on success. A failure here comes while a resource's write is
    // still being put together, which lets a test break the import at one chosen entry without
    // touching the storage.
    Result<void> index_text(Db&, const Resource& r, std::vector<StorageOp>&) override {
        if (fail_for && r.subject().fmt() == *fail_for) return fail("full-text index is full");
        return {};
    }
    void after_resource_write(Db&, const Resource& r) override { upkeep.push_back(r.subject().fmt()); }
};

// The store file with writes or flushes that can be made to fail.
struct FailingBackend final : StorageBackend {
    // Every call is passed on to this store. Only apply and flush look at a flag first, so reads
    // go on working while writes fail.
    std::shared_ptr<StorageBackend> inner;
    bool fail_apply = false;
    bool fail_flush = false;
    explicit FailingBackend(std::shared_ptr<StorageBackend> file) : inner(std::move(file)) {}

    Result<void> put(std::uint8_t t, const Bytes& k, const Bytes& v) override { return inner->put(t, k, v); }
    Result<void> remove(std::uint8_t t, const Bytes& k) override { return inner->remove(t, k); }
    std::optional<Bytes> get(std::uint8_t t, const Bytes& k) const override { return inner->get(t, k); }
    std::vector<Result<KeyValue>> scan_prefix(std::uint8_t t, const Bytes& p) const override {
        return inner->scan_prefix(t, p);
    }
    Result<void> apply(const std::vector<StorageOp>& ops) override {
        // Returns before the inner store is called, so a failed apply leaves the file as it was.
        if (fail_apply) return fail("disk full");
        return inner->apply(ops);
    }
    Result<void> flush() override {
        // Fails only the flush: operations that went through apply earlier have already reached
        // the inner store.
        if (fail_flush) return fail("disk gone");
        return inner->flush();
    }
    Result<std::optional<Bytes>> read(std::uint8_t t, const Bytes& k) const override { return inner->read(t, k); }
    Result<bool> contains_key(std::uint8_t t, const Bytes& k) const override { return inner->contains_key(t, k); }
    std::vector<Result<KeyValue>> scan_range(std::uint8_t t, const Bytes& a, const Bytes& b, bool r) const override {
        return inner->scan_range(t, a, b, r);
    }
    Result<std::vector<KeyValue>> read_range(std::uint8_t t, const Bytes& a, const Bytes& b,
                                             std::uint64_t n) const override {
        return inner->read_range(t, a, b, n);
    }
    std::vector<Result<KeyValue>> scan_table(std::uint8_t t) const override { return inner->scan_table(t); }
    Result<std::optional<KeyValue>> first_entry(std::uint8_t t) const override { return inner->first_entry(t); }
    Result<void> clear_table(std::uint8_t t) override { return inner->clear_table(t); }
    void begin_batch() override { inner->begin_batch(); }
    Result<void> commit_batch() override { return inner->commit_batch(); }
    Result<std::uint64_t> count_entries(std::uint8_t t) const override { return inner->count_entries(t); }
};

// GoogleTest builds a new fixture for each test, so the store, the notices and the hooks start
// empty every time. Tests that run several cases in a loop make further stores themselves and have
// to clear the shared hooks between cases.
struct SyncApply : ::testing::Test {
    FileStore s;
    std::vector<std::string> notices;
    // Shared with the database, so a test can set fail_for or read upkeep while the store goes on
    // using the same object.
    std::shared_ptr<WatchingHooks> hooks = std::make_shared<WatchingHooks>();

    void SetUp() override {
        // Hooks and subscriber go in before the first import, or its upkeep calls and notices
        // would be missed.
        s.db->set_index_hooks(hooks);
        s.db->subscribe([this](const ChangeNotice& n) {
            notices.push_back(n.subject.fmt());
            // Runs for every notice of the fixture's own store, so each test using that store also
            // checks that no import is announced with the drive flag set.
            EXPECT_FALSE(n.drive);
        });
    }
    // Gives no value both when the resource cannot be read and when it has no name. Tests that
    // must tell these apart use stored or get_resource.
    std::optional<std::string> name_of(const std::string& subject) {
        auto r = s.db->get_resource(s.db->parse_subject(subject));
        if (!r) return std::nullopt;
        const Value* v = r->find(p("name"));
        return v ? std::optional(v->fmt()) : std::nullopt;
    }
    bool stored(const std::string& subject) { return s.db->has_resource(subject); }
    // The subjects the atom index gives for one value.
    std::vector<std::string> indexed(std::string_view name, std::string_view value) {
        Query q = Query::new_prop_val(p(name), value);
        // Asked as sudo and with external subjects included, so that an empty answer speaks about
        // the index and not about what the asker may see.
        q.include_external = true;
        q.for_agent = ForAgent::sudo();
        return s.db->query(q).value().subjects;
    }
    // Seeds the store through the import itself.
    void seed(const std::string& subject, const Bytes& snapshot) {
        // A failed ASSERT in a helper leaves only the helper, not the calling test, so the test
        // would run on with a store that was not seeded.
        ASSERT_EQ(import_sync_update(*s.db, {{subject, snapshot}}).value(), 1u);
        // Drops what the seeding itself caused, so later checks see only the notices and upkeep of
        // the import under test.
        notices.clear();
        hooks->upkeep.clear();
    }
};

// Covers an empty list and an entry whose data is empty. Both count as 0, and comparing the whole
// store before and after shows that not even a bookkeeping entry was written.
TEST_F(SyncApply, NothingToImportWritesNothing) {
    auto before = s.everything();
    EXPECT_EQ(import_sync_update(*s.db, {}).value(), 0u);
    EXPECT_EQ(import_sync_update(*s.db, {{one, {}}}).value(), 0u);
    EXPECT_TRUE(db_test::differences(before, s.everything()).empty());
    EXPECT_TRUE(notices.empty());
}

TEST_F(SyncApply, NewSubjectIsStoredWithItsDocumentAndIndexed) {
    Bytes snapshot = named(1, "Alpha");
    // Clears what opening the store may have left unflushed, so the dirty flag checked at the end
    // can only come from the import.
    ASSERT_TRUE(s.db->flush());
    // The first entry has no data and is passed over without being counted, and it does not keep
    // the second entry for the same subject from being stored.
    ASSERT_EQ(import_sync_update(*s.db, {{one, {}}, {one, snapshot}}).value(), 1u);

    EXPECT_EQ(name_of(one), "Alpha");
    auto stored_snapshot = s.db->get_crdt_snapshot(one);
    ASSERT_TRUE(stored_snapshot);
    // Compares the values of the two documents rather than their bytes, because the store need not
    // keep the snapshot in the encoding it was sent in.
    EXPECT_TRUE(crdt_docs_equal_values(import_crdt_snapshot(*stored_snapshot).value(),
                                       import_crdt_snapshot(snapshot).value()));
    EXPECT_EQ(indexed("name", "Alpha"), std::vector<std::string>{one});
    EXPECT_EQ(notices, std::vector<std::string>{one});
    EXPECT_EQ(hooks->upkeep, std::vector<std::string>{one});
    // Only a resource with an import identity is flushed at once.
    EXPECT_TRUE(s.file->dirty());
}

// The pushed bytes are a delta without the name, so finding both properties afterwards shows that
// the import loaded the stored document and merged into it instead of replacing it.
TEST_F(SyncApply, UpdateFromAnotherPeerMergesIntoTheStoredDocument) {
    Bytes base = named(1, "Alpha");
    seed(one, base);
    Bytes update = Peer(2, base).set("description", Value::string("from the other host")).since(base);

    ASSERT_EQ(import_sync_update(*s.db, {{one, update}}).value(), 1u);
    auto r = s.db->get_resource(s.db->parse_subject(one)).value();
    EXPECT_EQ(r.find(p("name"))->fmt(), "Alpha");
    EXPECT_EQ(r.find(p("description"))->fmt(), "from the other host");
    // The old index entry of a value stays right and the new one is added.
    EXPECT_EQ(indexed("description", "from the other host"), std::vector<std::string>{one});
    EXPECT_EQ(indexed("name", "Alpha"), std::vector<std::string>{one});
    EXPECT_EQ(notices, std::vector<std::string>{one});
}

// A refused update for a record that is already stored is not an error: the stored document is
// kept, written again, counted and announced. Only the warning tells that the pushed change was
// dropped.
TEST_F(SyncApply, UpdateThatDoesNotApplyIsLoggedAndTheResourceStillRewritten) {
    // Byte 20 falls inside the "é", so the logged subject stops before it.
    const std::string subject = "https://drive.test/é-record";
    Bytes base = named(1, "Alpha");
    seed(subject, base);
    Bytes update = Peer(2, base).set("description", Value::string("lost")).since(base);

    LogCapture log;
    ASSERT_EQ(import_sync_update(*s.db, {{subject, corrupted(update)}}).value(), 1u);
    auto warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    // The text before the "é" is 19 bytes long (8 for the scheme, 10 for the host, 1 for the
    // slash), and a cut at 20 would split the two-byte letter, so the logged subject falls back to
    // 19.
    EXPECT_TRUE(warnings[0].starts_with("[ws_apply] import_update failed for https://drive.test/: ")) << warnings[0];
    // Some reason has to follow the prefix; its wording belongs to the document library and is not
    // pinned.
    EXPECT_GT(warnings[0].size(), std::string("[ws_apply] import_update failed for https://drive.test/: ").size());

    auto r = s.db->get_resource(s.db->parse_subject(subject)).value();
    EXPECT_EQ(r.find(p("name"))->fmt(), "Alpha");
    EXPECT_FALSE(r.find(p("description")));
    // The notice carries the parsed subject, in which "é" is written as its two UTF-8 bytes, C3
    // and A9, percent-encoded. The log line above shows the text as it was pushed.
    EXPECT_EQ(notices, std::vector<std::string>{"https://drive.test/%C3%A9-record"});
}

TEST_F(SyncApply, TwoEntriesForOneSubjectMergeInTurnAndBothAreKept) {
    Bytes base = named(1, "Alpha");
    seed(one, base);
    // Both updates start from the same base and neither knows the other, so they are concurrent.
    // The second must merge into the result of the first, not into the stored copy, or the
    // description would be lost.
    Bytes first = Peer(2, base).set("description", Value::string("first")).since(base);
    Bytes second = Peer(3, base).set("shortname", Value::string("second")).since(base);

    // The same subject spelled with a trailing "/" has the same canonical text.
    ASSERT_EQ(import_sync_update(*s.db, {{one, first}, {one + "/", second}}).value(), 2u);
    auto r = s.db->get_resource(s.db->parse_subject(one)).value();
    EXPECT_EQ(r.find(p("name"))->fmt(), "Alpha");
    EXPECT_EQ(r.find(p("description"))->fmt(), "first");
    EXPECT_EQ(r.find(p("shortname"))->fmt(), "second");
    // Two entries are counted but there is one record, so there is one notice.
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_FALSE(stored(one + "/"));
    // Both entries' changes are in the record's history, once each.
    const auto version = crdt_version_map(*r.crdt_doc());
    // One entry per peer: 1 from the seed, 2 and 3 from the two updates.
    EXPECT_EQ(version.size(), 3u);
    // A round trip through a snapshot must give the same version map, so neither update is merely
    // parked in the document in memory.
    auto whole = import_crdt_snapshot(export_crdt_snapshot(*r.crdt_doc())).value();
    EXPECT_EQ(crdt_version_map(whole), version);
    EXPECT_EQ(read_crdt_history(s.db->backend(), one).size(), 2u) << "the seed's changes, then the frame's";
}

// The record's history takes in what the import added to its document and
// nothing else: not bytes that were refused, not changes left waiting for
// others, not changes the record already held.
TEST_F(SyncApply, TheHistoryTakesOnlyWhatImported) {
    Bytes base = named(1, "Alpha");
    Peer other(2, base);
    const Bytes skipped = other.set("description", Value::string("never sent")).since(base);
    // Built on the copy that already has peer 2's first change and exported relative to it, so it
    // carries only the second one. That change depends on the first, which a store holding just
    // base does not have, so it has to wait.
    const Bytes after_skipped = Peer(2, other.snapshot()).set("shortname", Value::string("waits")).since(other.snapshot());
    const Bytes fresh = Peer(3, base).set("description", Value::string("new")).since(base);
    struct Case {
        const char* name;
        Bytes data;
        // How many history blobs the push should add to the single one left by seeding the store.
        std::size_t new_blobs;
    };
    const std::vector<Case> cases = {
        {"refused bytes", corrupted(fresh), 0},
        {"changes waiting for one never sent", after_skipped, 0},
        {"the record's own state again", base, 0},
        {"a change it lacked", fresh, 1},
    };
    for (const auto& c : cases) {
        // A new store for each case, since a change accepted or left waiting in one case would
        // alter what the next one finds.
        FileStore store;
        ASSERT_EQ(import_sync_update(*store.db, {{one, base}}).value(), 1u);
        const auto before = read_crdt_history(store.db->backend(), one);
        ASSERT_EQ(before.size(), 1u);
        // The count is 1 even when nothing was taken in, because the record exists and is written
        // again. Only the history tells the cases apart.
        ASSERT_EQ(import_sync_update(*store.db, {{one, c.data}}).value(), 1u) << c.name;
        const auto after = read_crdt_history(store.db->backend(), one);
        ASSERT_EQ(after.size(), before.size() + c.new_blobs) << c.name;
        // Earlier blobs must stay as they were and in the same place. The size check above has to
        // come first, as it guarantees that after is at least as long as before.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << c.name;
        if (c.new_blobs == 0) continue;
        // What joined is the one change, as a change and not as a folded state.
        auto meta = crdt::decode_blob_meta(after.back());
        ASSERT_TRUE(meta) << c.name;
        EXPECT_FALSE(meta->folded) << c.name;
        EXPECT_EQ(meta->change_count, 1u) << c.name;
        // The blob's end version names just one peer. Had the whole document been written, peer 1
        // from base would appear as well.
        ASSERT_EQ(meta->end.size(), 1u) << c.name;
        EXPECT_EQ(meta->end.begin()->first, 3u) << c.name << ": the other host's change alone";
    }
}

TEST_F(SyncApply, ResourceWithImportIdentityIsDurableAndAnnouncedBeforeTheRest) {
    Bytes plain = named(1, "plain");
    // Carries localId and parent besides its name, and is the one record here that counts as
    // having an import identity; plain has a name only.
    Bytes identified = Peer(2)
                           .set("name", Value::string("identified"))
                           .set("localId", Value::string("save-1"))
                           .set("parent", Value::zorbin_url(Subject::parse(parent)))
                           .snapshot();
    // The state of the store at the moment of a notice. It has to be read inside the callback,
    // because by the time the import returns all three records are stored and the writer is free.
    struct Seen {
        std::string subject;
        bool one_stored, durable;
        std::size_t writers;
    };
    std::vector<Seen> seen;
    s.db->subscribe([&](const ChangeNotice& n) {
        seen.push_back({n.subject.fmt(), stored(one), !s.file->dirty(), s.db->writers()});
    });

    // The identified record is second in the list but announced first. The other two share one
    // batch and follow in entry order, giving two, one, three.
    ASSERT_EQ(import_sync_update(*s.db, {{one, plain}, {two, identified}, {three, named(3, "last")}}).value(), 3u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].subject, two);
    EXPECT_FALSE(seen[0].one_stored) << "the shared batch is written after every record";
    EXPECT_TRUE(seen[0].durable);
    EXPECT_EQ(seen[0].writers, 1u) << "announced while its write still holds the writer";
    EXPECT_EQ(seen[1].subject, one);
    EXPECT_EQ(seen[2].subject, three);
    // By the time the batch is announced its writer has been given back, unlike the identified
    // record's notice, which comes at a count of 1.
    EXPECT_EQ(seen[1].writers, 0u);
    EXPECT_EQ(hooks->upkeep, (std::vector<std::string>{two, one, three}));
    EXPECT_EQ(name_of(two), "identified");
}

TEST_F(SyncApply, WriteFailureDropsTheSharedBatchButKeepsWrittenIdentities) {
    const std::string four = "https://drive.test/records/four";
    Bytes identified = Peer(2)
                           .set("name", Value::string("identified"))
                           .set("localId", Value::string("save-1"))
                           .set("parent", Value::zorbin_url(Subject::parse(parent)))
                           .snapshot();
    // Set once on the fixture's hooks, which every store made in the loop below shares, so the
    // entry for three fails in each case.
    hooks->fail_for = three;

    struct Case {
        const char* name;
        std::vector<SyncPushEntry> entries;
        std::vector<std::string> survivors;
    };
    // In the second case the order is what matters: four is written by itself before three fails,
    // one is still waiting in the shared batch and is dropped, and two comes after the failure and
    // is not stored either.
    std::vector<Case> cases = {
        {"two plain before the failing one", {{one, named(1, "a")}, {two, named(1, "b")}, {three, named(1, "c")}}, {}},
        {"an identity written before the failing one",
         {{one, named(1, "a")}, {four, identified}, {three, named(1, "c")}, {two, named(1, "b")}},
         {four}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStore fresh;
        fresh.db->set_index_hooks(hooks);
        std::vector<std::string> announced;
        fresh.db->subscribe([&](const ChangeNotice& n) { announced.push_back(n.subject.fmt()); });
        // The hooks outlive each case, so the upkeep of the previous one has to go first.
        hooks->upkeep.clear();
        auto before = fresh.everything();

        auto result = import_sync_update(*fresh.db, c.entries);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "full-text index is full");
        // Notices and upkeep must match what was really written: nobody may hear of a record whose
        // batch was dropped.
        EXPECT_EQ(announced, c.survivors);
        EXPECT_EQ(hooks->upkeep, c.survivors);
        for (const std::string& subject : {one, two, three, four}) {
            bool kept = std::find(c.survivors.begin(), c.survivors.end(), subject) != c.survivors.end();
            EXPECT_EQ(fresh.db->has_resource(subject), kept) << subject;
        }
        // The whole store can be compared only where nothing was meant to survive; with a written
        // identity it rightly differs.
        if (c.survivors.empty()) {
            EXPECT_TRUE(db_test::differences(before, fresh.everything()).empty());
        }
        // The failed write does not keep the writer.
        EXPECT_EQ(fresh.db->writers(), 0u);
    }
}

TEST_F(SyncApply, FailingStorageEndsTheImportWithoutNotices) {
    Bytes identified = Peer(2)
                           .set("name", Value::string("identified"))
                           .set("localId", Value::string("save-1"))
                           .set("parent", Value::zorbin_url(Subject::parse(parent)))
                           .snapshot();
    struct Case {
        const char* name;
        bool fail_apply, fail_flush;
        std::string error;
        std::vector<SyncPushEntry> entries;
    };
    // The first case has plain records only, so the shared transaction is the write that fails.
    // The second leaves apply working and fails the flush that the identified record needs, before
    // the batch holding one and three is written.
    for (const auto& c : {Case{"the shared transaction", true, false, "disk full",
                               {{one, named(1, "a")}, {three, named(1, "c")}}},
                          Case{"the flush after an identity", false, true, "disk gone",
                               {{one, named(1, "a")}, {two, identified}, {three, named(1, "c")}}}}) {
        SCOPED_TRACE(c.name);
        db_test::TempDir dir;
        auto opened = KvFileStore::new_file(dir.file("store.db"), CompactionOptions{.enabled = false});
        ASSERT_TRUE(opened);
        auto backend = std::make_shared<FailingBackend>(opened->store);
        Db db(dir.path(), backend, std::nullopt);
        db.set_index_hooks(hooks);
        std::vector<std::string> announced;
        db.subscribe([&](const ChangeNotice& n) { announced.push_back(n.subject.fmt()); });
        hooks->upkeep.clear();
        // Switched on only after the database is open and subscribed, so setting up runs on
        // working storage and the failure falls within the import.
        backend->fail_apply = c.fail_apply;
        backend->fail_flush = c.fail_flush;

        auto result = import_sync_update(db, c.entries);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_TRUE(announced.empty());
        EXPECT_TRUE(hooks->upkeep.empty());
        EXPECT_FALSE(db.has_resource(one));
        EXPECT_FALSE(db.has_resource(three));
    }
}

// The entry is pushed under a subject with both a query and a fragment, and the notice must name
// the plain record, so listeners that compare subjects recognise it.
TEST_F(SyncApply, NoticeSubjectHasNoQueryOrFragment) {
    ASSERT_EQ(import_sync_update(*s.db, {{one + "?view=full#top", named(1, "Alpha")}}).value(), 1u);
    EXPECT_EQ(notices, std::vector<std::string>{one});
}

TEST_F(SyncApply, TurnedDownResourceIsNeitherCountedNorWritten) {
    std::vector<std::string> asked;
    // The callback sees a resource built from the pushed document, as the name it finds shows.
    // Returning false turns down that one entry while those around it go on.
    ImportAdmit inside = [&](const Resource& r) {
        const Value* name = r.find(p("name"));
        asked.push_back(r.subject().fmt() + "=" + (name ? name->fmt() : "?"));
        return r.subject().fmt() != two;
    };
    LogCapture log;
    auto count = import_sync_update(*s.db, {{one, named(1, "a")}, {two, named(1, "b")}, {three, named(1, "c")}},
                                    inside);
    ASSERT_EQ(count.value(), 2u);
    // Asked of the rebuilt resources, in entry order.
    EXPECT_EQ(asked, (std::vector<std::string>{one + "=a", two + "=b", three + "=c"}));
    EXPECT_TRUE(stored(one));
    EXPECT_FALSE(stored(two));
    // The document has to be absent too: a snapshot left behind without its resource would still
    // be offered in a later sync.
    EXPECT_FALSE(s.db->get_crdt_snapshot(two));
    EXPECT_TRUE(stored(three));
    EXPECT_EQ(notices, (std::vector<std::string>{one, three}));
    auto warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    // The logged subject is cut at 20 bytes: 19 up to and including the slash, and then the "r" of
    // "records". Finding "/r" but not "/re" pins that length.
    EXPECT_NE(warnings[0].find("https://drive.test/r"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("https://drive.test/re"), std::string::npos) << warnings[0];
}

// Two folds of one record whose heads cannot both be true: the second is
// refused like any update that does not apply, and the record stays as the
// first made it, readable, its later saves and syncs merging as before.
TEST_F(SyncApply, AFoldThatContradictsTheStoredOneLeavesTheRecordReadable) {
    using crdt::test::fold_key;
    struct Order {
        Bytes stored, pushed;
        std::string value;
    };
    // Run both ways round to show that arrival alone decides: whichever fold is stored first
    // stays, and neither is preferred for its content.
    const std::vector<Order> orders = {{crdt::test::first_fold(), crdt::test::second_fold(), "legit"},
                                       {crdt::test::second_fold(), crdt::test::first_fold(), "crafted"}};
    for (const auto& o : orders) {
        SCOPED_TRACE(o.value + " stored first");
        FileStore store;
        ASSERT_EQ(import_sync_update(*store.db, {{one, o.stored}}).value(), 1u);
        // Flushed here and again before the comparison, so both pictures of the store are taken in
        // the same settled state.
        ASSERT_TRUE(store.db->flush());
        const auto before = store.everything();

        LogCapture log;
        ASSERT_EQ(import_sync_update(*store.db, {{one, o.pushed}}).value(), 1u);
        auto warnings = log.warnings();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "[ws_apply] import_update failed for https://drive.test/r: import of an update "
                               "failed: Quilt: folded heads that contradict the document");
        ASSERT_TRUE(store.db->flush());
        EXPECT_EQ(db_test::differences(before, store.everything()), std::vector<std::string>{});
        {
            // Pushed again on every pass, it is named once.
            ImportNotes notes;
            // Takes over from the outer capture for this block only, so the repeated warnings are
            // counted by themselves and do not end up in log.
            LogCapture again;
            // All three passes share one notes object, and that is what keeps the warning from
            // being repeated. Each pass still counts the record as 1.
            for (int pass = 0; pass < 3; ++pass)
                ASSERT_EQ(import_sync_update(*store.db, {{one, o.pushed}}, {}, &notes).value(), 1u);
            EXPECT_EQ(again.warnings().size(), 1u);
        }

        // Reads the record back from the file, so a document that was fine only in memory would be
        // found out.
        store.reopen();
        auto r = store.db->get_resource(store.db->parse_subject(one));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->find(fold_key)->fmt(), o.value);
        ASSERT_TRUE(r->crdt_doc());
        const Bytes stored = store.db->get_crdt_snapshot(one).value();
        ASSERT_TRUE(import_crdt_snapshot(stored));
        // The outer capture is still in place during the reopening and the read, so a complaint
        // about an unreadable record would be among its lines.
        for (const auto& line : log.lines) EXPECT_EQ(line.line.find("could not be read"), std::string::npos) << line.line;

        // A later change from another host still merges into it.
        const Bytes later = Peer(5, stored).set("name", Value::string("after")).since(stored);
        ASSERT_EQ(import_sync_update(*store.db, {{one, later}}).value(), 1u);
        auto after = store.db->get_resource(store.db->parse_subject(one)).value();
        EXPECT_EQ(after.find(p("name"))->fmt(), "after");
        EXPECT_EQ(after.find(fold_key)->fmt(), o.value);
    }
}

TEST_F(SyncApply, DocumentsThatCannotBeBuiltAreSkipped) {
    const Bytes good = named(1, "Alpha");
    struct Case {
        const char* name;
        // No value means that the subject is new. Otherwise these bytes are put in place of a
        // stored document.
        std::optional<Bytes> stored_snapshot;
        Bytes data;
        // No value means that the entry is skipped: it counts as 0 and the store stays the same.
        // With a value, the pushed data became the record.
        std::optional<std::string> name_after;
    };
    std::vector<Case> cases = {
        {"corrupted snapshot for a new subject", std::nullopt, corrupted(good), std::nullopt},
        {"bytes that are no document", std::nullopt, db_test::bytes("not a document"), std::nullopt},
        {"unreadable stored snapshot, readable data", db_test::bytes("garbage"), good, "Alpha"},
        {"unreadable stored snapshot, corrupted data", db_test::bytes("garbage"), corrupted(good), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStore fresh;
        if (c.stored_snapshot) {
            // Goes straight to the backend under the subject's text, as the way to get bytes into
            // the snapshot table that are no document.
            ASSERT_TRUE(fresh.db->backend().put(id(StorageTable::loro_snapshots), db_test::bytes(one), *c.stored_snapshot));
        }
        // Taken after the garbage is planted, so the comparison also shows that a skipped entry
        // leaves the unreadable snapshot where it was.
        auto before = fresh.everything();
        auto count = import_sync_update(*fresh.db, {{one, c.data}}).value();
        // A corrupted push counts as 0 here because there is no readable document to fall back on;
        // for a stored, readable record the same kind of push counts as 1.
        EXPECT_EQ(count, c.name_after ? 1u : 0u);
        if (!c.name_after) {
            EXPECT_TRUE(db_test::differences(before, fresh.everything()).empty());
            continue;
        }
        auto r = fresh.db->get_resource(fresh.db->parse_subject(one)).value();
        EXPECT_EQ(r.find(p("name"))->fmt(), *c.name_after);
    }
}

}  // namespace
