/*
 * Exercises the Db layer over a key-value backend, from single records and metadata markers up to
 * opening, scanning, locking and flushing. Tests about what lands on disk use FileDb and look past
 * Db into its file store, while those about failures or threads mostly use a MemoryBackend whose
 * errors can be set. Resources are written as a list of storage operations and read back through
 * Db, which maps did:qv: subjects to zorbin: keys. Writes pass through a single turn that a thread
 * holds until its guard is destroyed, and reads don't wait for it. A write and its flush are
 * separate steps, so a value can be readable before it is durable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "db_support.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/forwarding_backend.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/durable_flush.hpp"
#include "velvary/zorbin/memory_store.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::bytes;
using db_test::TempDir;

namespace {

// Table ids as plain bytes, for calls that go straight to a backend and bypass Db's own accessors.
constexpr std::uint8_t meta = id(StorageTable::plugin_meta);
constexpr std::uint8_t res = id(StorageTable::resources_v3);

// Member order matters: members are destroyed in reverse, so the Db goes first, then this
// reference to the store, and the folder holding the file goes last.
struct FileDb {
    TempDir dir;
    std::shared_ptr<KvFileStore> store;
    std::unique_ptr<Db> db;
    explicit FileDb(std::optional<std::string> base = std::nullopt) {
        auto opened = KvFileStore::new_file(dir.file("store.db"), CompactionOptions{.enabled = false});
        EXPECT_TRUE(opened);
        store = opened->store;
        db = std::make_unique<Db>(dir.path(), store, std::move(base));
    }
    // Both references are dropped before the same file is opened again. A test that keeps its own
    // copy of `store` would keep the old one open. The base URL given to the constructor isn't
    // carried over.
    void reopen() {
        db.reset();
        store.reset();
        auto opened = KvFileStore::new_file(dir.file("store.db"), CompactionOptions{.enabled = false});
        ASSERT_TRUE(opened);
        store = opened->store;
        db = std::make_unique<Db>(dir.path(), store, std::nullopt);
    }
};

Resource resource_with(std::string subject, PropVals propvals) {
    return Resource::from_propvals(Subject::parse(subject), std::move(propvals));
}

// Builds the operations first and applies them as one list, without Db's higher-level save paths.
// For did:qv:abc?drive=zorbin:drive9 this leaves a record under zorbin:abc and a drive mapping
// beside it.
void write(Db& db, const Resource& resource) {
    std::vector<StorageOp> ops;
    ASSERT_TRUE(push_resource_write_ops(db, resource, ops));
    ASSERT_TRUE(db.backend().apply(ops));
}

}  // namespace

TEST(DbMetadata, ANewStoreHasNoMarkersAndKeepsWhatIsWritten) {
    FileDb f;
    EXPECT_TRUE(f.store->scan_table(meta).empty());
    EXPECT_FALSE(f.db->get_active_drive());
    // A missing marker is a successful result holding no value, so a caller can tell it from a
    // failed read.
    EXPECT_EQ(f.db->get_defaults_fingerprint().value(), std::nullopt);

    auto set = f.db->set_active_drive("zorbin:drive1");
    ASSERT_TRUE(set);
    // set_active_drive flushes before it returns, which is why the store is no longer dirty. The
    // fingerprint below is only written, and needs the explicit flush to be sure of surviving the
    // reopen.
    EXPECT_TRUE(set->durable());
    EXPECT_FALSE(f.store->dirty());
    ASSERT_TRUE(f.db->set_defaults_fingerprint(bytes("fp-1")));
    EXPECT_TRUE(f.store->dirty());  // the fingerprint waits for the next flush
    ASSERT_TRUE(f.db->flush());

    f.reopen();
    EXPECT_EQ(f.db->get_active_drive(), "zorbin:drive1");
    EXPECT_EQ(f.db->get_defaults_fingerprint().value(), "fp-1");
    EXPECT_EQ(f.store->get(meta, bytes("active_drive")), bytes("zorbin:drive1"));
    EXPECT_EQ(f.store->get(meta, bytes("defaults_fingerprint")), bytes("fp-1"));

    // Neither value is valid UTF-8: 0xC3 must be followed by a byte from 0x80 to 0xBF, which 0x28
    // is not, and 0xFF never occurs. Both getters then answer as if no marker were stored, instead
    // of failing.
    ASSERT_TRUE(f.store->put(meta, bytes("active_drive"), Bytes{0xC3, 0x28}));
    ASSERT_TRUE(f.store->put(meta, bytes("defaults_fingerprint"), Bytes{0xFF}));
    EXPECT_FALSE(f.db->get_active_drive());
    EXPECT_EQ(f.db->get_defaults_fingerprint().value(), std::nullopt);
}

TEST(DbMetadata, AFailedFlushIsReportedBesideTheDoneWrite) {
    auto backend = std::make_shared<MemoryBackend>();
    // Only flushing fails here; writes still succeed. The result therefore counts as a success and
    // carries the flush error inside it, and the new drive can be read at once.
    backend->flush_error = "disk full";
    Db db("/nonexistent", backend, std::nullopt);
    auto set = db.set_active_drive("zorbin:d");
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->flush_error);
    EXPECT_EQ(set->flush_error->message, "disk full");
    EXPECT_EQ(db.get_active_drive(), "zorbin:d");
    // The compaction record follows the same rule: the save succeeds and the record is in the
    // table, but durable() is false.
    auto saved = db.save_compaction_record(CompactionRecord{});
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->durable());
    EXPECT_TRUE(backend->get(meta, bytes("store_compaction_last")));

    // Now the write itself fails. flush_error is still set, yet the caller gets "read-only", since
    // a refused write is an error result and not a success with a note.
    backend->write_error = "read-only";
    auto refused = db.set_active_drive("zorbin:e");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "read-only");
}

TEST(DbMetadata, AgentAndSubjects) {
    FileDb f;
    auto missing = f.db->require_agent();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No agent set. Call db.setup() or db.load_agent_from_secret() first.");
    // The error names no subject, because it concerns the state of the Db and not a resource.
    EXPECT_FALSE(missing.error().subject);
    Agent agent = Agent::generate("host");
    f.db->set_agent(agent);
    auto got = f.db->require_agent();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->public_key, agent.public_key);
    EXPECT_EQ(got->subject, agent.subject);

    EXPECT_EQ(f.db->base_url(), std::nullopt);
    EXPECT_EQ(f.db->parse_subject("did:qv:abc").kind(), Subject::Kind::Did);
    EXPECT_EQ(f.db->parse_subject("https://example.test/x").kind(), Subject::Kind::External);
}

// Writes take the writer one at a time, in the order they asked for it; a
// write started inside a running one on its thread runs at once.
TEST(DbWriter, WritesTakeTurnsInTheOrderTheyAsked) {
    auto backend = std::make_shared<MemoryBackend>();
    Db db("/nonexistent", backend, std::nullopt);
    std::vector<std::string> order;
    // Held in an optional so that reset() can release the turn at a chosen moment, before the end
    // of the scope.
    std::optional<WriteLane::Turn> held(db.write_turn());
    {
        // If the same thread had to queue behind itself here, the test would hang. The count stays
        // at 1 because the nested turn belongs to the write already running.
        auto inner = db.write_turn();  // inside the running write: no wait
        EXPECT_EQ(db.writers(), 1u);
    }
    // writers() counts the holder together with those waiting, so 2 means `second` has queued and
    // 3 means `third` has too. The ten-second limit turns a lost waiter into a failure instead of
    // a hang.
    auto wait_for = [&](std::size_t n) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (db.writers() < n && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        return db.writers() >= n;
    };
    std::thread second([&] {
        auto turn = db.write_turn();
        order.push_back("second");
    });
    // Starting a thread doesn't fix when it asks for the turn. Waiting until `second` is queued
    // before `third` starts is what makes the expected order certain.
    ASSERT_TRUE(wait_for(2));
    std::thread third([&] {
        auto turn = db.write_turn();
        order.push_back("third");
    });
    ASSERT_TRUE(wait_for(3));
    // Pushed while the turn is still held, so it comes first although both threads are already
    // waiting. The turn is also what guards the vector; there is no other lock.
    order.push_back("first");
    held.reset();
    second.join();
    third.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(db.writers(), 0u);
}

// A write straight to the database's backend (a migration's, a metadata
// record) is a write of the one writer too: it waits for the running write,
// while reads answer beside it from the last commit.
TEST(DbWriter, BackendWritesWaitForTheTurnReadsDoNot) {
    using namespace std::chrono_literals;
    FileDb f;
    ASSERT_TRUE(f.db->backend().put(meta, bytes("k"), bytes("old")));
    // Futures before the turn: on a failure the turn goes first, so no thread is left waiting for it.
    std::future<std::optional<Bytes>> read;
    std::future<Result<void>> write;
    std::optional<WriteLane::Turn> held(f.db->write_turn());

    // Run on another thread because this one holds the turn, and its own calls would get through
    // even if reads did wait.
    read = std::async(std::launch::async, [&] { return f.db->backend().get(meta, bytes("k")); });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "a read waited for the running write";
    EXPECT_EQ(read.get(), bytes("old"));

    write = std::async(std::launch::async, [&] { return f.db->backend().put(meta, bytes("k"), bytes("new")); });
    // Seeing two writers shows that the put is really queued. Without that, the timeout below
    // could just mean its thread hadn't started yet.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (f.db->writers() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_EQ(f.db->writers(), 2u) << "the backend write did not ask for the turn";
    EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);
    // The waiting write must not be visible yet: readers see the last committed value until the
    // turn is released and the put goes through.
    EXPECT_EQ(f.db->backend().get(meta, bytes("k")), bytes("old"));

    held.reset();
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(write.get());
    EXPECT_EQ(f.db->backend().get(meta, bytes("k")), bytes("new"));
    EXPECT_EQ(f.db->writers(), 0u);
}

TEST(DbWriter, OneWriteAtATime) {
    auto backend = std::make_shared<MemoryBackend>();
    Db db("/nonexistent", backend, std::nullopt);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto turn = db.write_turn();
                // The read and the store are split by a yield to invite interleaving. If two turns
                // overlapped, both threads could read 5 and both store 6, losing a count; with
                // proper turns, 4 threads of 2000 rounds reach exactly 8000.
                int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
}

TEST(DbRecords, DidSubjectsAreStoredUnderTheirZorbinForm) {
    FileDb f;
    PropVals values;
    values.emplace(property_url("name"), Value::string("one"));
    values.emplace(property_url("parent"), Value::zorbin_url(Subject::parse("did:qv:parent1")));
    values.emplace(property_url("loroUpdate"), Value::loro_doc(Bytes{1, 2, 3}));
    write(*f.db, resource_with("did:qv:abc?drive=zorbin:drive9", values));

    // The key is the canonical form without the drive query. The drive is kept apart, as a mapping
    // that can be looked up by the did form.
    EXPECT_TRUE(f.store->contains_key(res, bytes("zorbin:abc")).value());
    EXPECT_EQ(f.db->get_did_mapping("did:qv:abc"), "zorbin:drive9");
    auto stored = f.db->get_propvals(bytes("zorbin:abc"));
    ASSERT_TRUE(stored);
    // An ordinary resource is stored without its loroUpdate, and subjects inside values are
    // rewritten too, so did:qv:parent1 comes back as zorbin:parent1.
    EXPECT_FALSE(stored->contains(property_url("loroUpdate")));
    EXPECT_EQ(stored->at(property_url("parent")).fmt(), "zorbin:parent1");

    // Either spelling reaches the same record, and the stored mapping puts the drive back on the
    // subject.
    for (const char* form : {"did:qv:abc", "zorbin:abc"}) {
        auto loaded = f.db->load_resource(form);
        ASSERT_TRUE(loaded) << form;
        EXPECT_EQ(loaded->subject().drive_hint(), "zorbin:drive9") << form;
        EXPECT_EQ(loaded->get(property_url("name"))->fmt(), "one");
    }
    auto by_subject = f.db->get_propvals_by_subject("did:qv:abc");
    ASSERT_TRUE(by_subject);
    EXPECT_EQ(by_subject->first, "zorbin:abc");
    EXPECT_TRUE(f.db->has_propvals_for_url("did:qv:abc"));
    // Only the two load_resource calls count as loads. Reading propvals, by key or by subject, and
    // checking for existence do not.
    EXPECT_EQ(f.db->resource_loads(), 2u);

    // Without a stored mapping the subject comes back without a drive.
    write(*f.db, resource_with("did:qv:plain", values));
    EXPECT_FALSE(f.db->load_resource("did:qv:plain")->subject().drive_hint());
}

TEST(DbRecords, ACommitKeepsItsUpdate) {
    FileDb f;
    PropVals values;
    values.emplace(property_url("loroUpdate"), Value::loro_doc(Bytes{1, 2, 3}));
    // The same kind of write as for did:qv:abc, but under a commit subject, and there loroUpdate
    // has to stay in the stored record.
    write(*f.db, resource_with("did:qv:commit:xyz", values));
    auto stored = f.db->get_propvals(bytes("zorbin:commit:xyz"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(property_url("loroUpdate")));
}

TEST(DbRecords, MissingAndBrokenRecords) {
    FileDb f;
    auto missing = f.db->get_propvals(bytes("zorbin:none"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_type, ZorbinErrorType::NotFoundError);
    EXPECT_EQ(missing.error().message, "Resource not found. Resource zorbin:none not found");
    EXPECT_FALSE(f.db->has_propvals_for_url("zorbin:none"));
    EXPECT_FALSE(f.db->get_crdt_snapshot("zorbin:none"));

    // Written below Db, since a normal write wouldn't produce a record that fails to decode.
    // Loading it must report the decoding failure, not "not found".
    ASSERT_TRUE(f.store->put(res, bytes("zorbin:bad"), Bytes{0x81}));
    auto bad = f.db->load_resource("zorbin:bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.rfind("Could not deserialize PropVals: ", 0), 0u) << bad.error().message;
}

TEST(DbRecords, TheScanSkipsExternalSubjectsOnRequestAndStopsAtABrokenRecord) {
    FileDb f;
    PropVals values;
    values.emplace(property_url("name"), Value::string("n"));
    write(*f.db, resource_with("did:qv:a1", values));
    write(*f.db, resource_with("https://example.test/ext", values));
    write(*f.db, resource_with("internal:/local", values));

    auto subjects = [&](bool external) {
        std::vector<std::string> out;
        auto scan = f.db->all_resources(external);
        // Each step gives an optional holding a result: an empty optional is the end of the scan,
        // while an error inside it is a record that could not be read.
        while (auto item = scan.next()) {
            EXPECT_TRUE(*item);
            if (*item) out.push_back((*item)->subject().to_canonical_string());
        }
        return out;
    };
    EXPECT_EQ(subjects(true).size(), 3u);
    auto without = subjects(false);
    // Of the three records only the https one is dropped; the internal: subject isn't counted as
    // external.
    ASSERT_EQ(without.size(), 2u);
    for (const auto& s : without) EXPECT_EQ(s.find("example.test"), std::string::npos) << s;

    // A record that does not decode ends the scan.
    ASSERT_TRUE(f.store->put(res, bytes("a-broken"), Bytes{0x81}));
    auto scan = f.db->all_resources(true);
    auto first = scan.next();
    ASSERT_TRUE(first && !*first);
    EXPECT_FALSE(scan.next());
}

namespace {

// Reports one entry of the resource table as a read error, where the scan meets it.
class FailingScanBackend : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    std::vector<Result<KeyValue>> scan_table(std::uint8_t table_id) const override {
        auto out = inner_->scan_table(table_id);
        // Placed in front of the real entries, so a scan that carried on after the error would be
        // caught returning them. Other tables are passed through unchanged.
        if (table_id == res) out.insert(out.begin(), std::unexpected(ZorbinError::other_error("disk I/O error")));
        return out;
    }
};

}  // namespace

// What the scan ends with: the one who restores the store learns which record
// and why when a record does not decode, and what the backend said when the
// read itself failed.
TEST(DbRecords, AScanEndsWithTheTextOfWhatItCouldNotRead) {
    const std::string advice =
        " from database. DB is possibly corrupt, could be due to an update or a lack of migrations. Restore to a "
        "previous version, export your data and import your data again.";
    struct Case {
        const char* name;
        bool backend_fails;
        std::string message;
    };
    // A failed read has no key to name, so its text goes straight from "item" to the advice. The
    // undecodable record is named, and its reason is taken from decode_propvals on the same byte,
    // so the expected text follows the decoder's wording.
    const Case cases[] = {
        {"backend error", true, "Could not deserialize item" + advice + " disk I/O error"},
        {"undecodable record", false,
         "Could not deserialize item zorbin:a-broken" + advice + ". " + decode_propvals(Bytes{0x81}).error().message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto opened = KvFileStore::new_file(dir.file("store.db"), CompactionOptions{.enabled = false});
        ASSERT_TRUE(opened);
        std::shared_ptr<StorageBackend> backend = opened->store;
        if (c.backend_fails) backend = std::make_shared<FailingScanBackend>(backend);
        Db db(dir.path(), backend, std::nullopt);
        PropVals values;
        values.emplace(property_url("name"), Value::string("n"));
        // A good record that sorts after zorbin:a-broken. It is there so the second next() has
        // something it could wrongly return.
        write(db, resource_with("zorbin:b-after", values));
        if (!c.backend_fails) ASSERT_TRUE(opened->store->put(res, bytes("zorbin:a-broken"), Bytes{0x81}));

        auto scan = db.all_resources(true);
        auto first = scan.next();
        ASSERT_TRUE(first && !*first);
        EXPECT_EQ(first->error().message, c.message);
        // Nothing is given past a record the scan could not read.
        EXPECT_FALSE(scan.next());
    }
}

TEST(DbOpening, TheCompactionRecordIsTheOnlyMarkerOfAFirstOpening) {
    TempDir dir;
    auto file = dir.file("store.db");
    {
        auto db = open_db(dir.path(), file, CompactionOptions{});
        ASSERT_TRUE(db) << db.error().message;
        // Far below the floor: nothing compacted, nothing recorded.
        EXPECT_TRUE((*db)->backend().scan_table(meta).empty());
    }
    // With both limits at zero the file qualifies at any size, so this opening leaves a record
    // even though did_compact is false. The first Db was closed at the end of its block, before
    // the same file is opened again.
    auto db = open_db(dir.path(), file, CompactionOptions{.min_file_bytes = 0, .min_reclaimable_fraction = 0.0});
    ASSERT_TRUE(db);
    auto items = (*db)->backend().scan_table(meta);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->first, bytes("store_compaction_last"));
    std::string json(items[0]->second.begin(), items[0]->second.end());
    // Only the start and the end of the JSON are compared, because the time in between changes
    // from run to run.
    EXPECT_EQ(json.rfind("{\"compacted_at_ms\":", 0), 0u) << json;
    EXPECT_NE(json.find("\"did_compact\":false}"), std::string::npos) << json;

    // A folder where the file should be; inside the test's folder, so its lock goes with it.
    const auto folder = dir.file("a-folder");
    std::filesystem::create_directory(folder);
    auto bad = open_db(dir.path(), folder, CompactionOptions{});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.rfind("Could not open the store file at ", 0), 0u) << bad.error().message;
}

// The loop run in this thread, its sleeps replaced: the first wake-up
// flushes the write, the second finds the database gone and ends the loop.
TEST(DbDurableFlush, TheLoopMakesWritesDurableAndEndsWithTheDatabase) {
    FileDb f;
    ASSERT_TRUE(f.db->backend().put(res, bytes("k"), bytes("v")));
    ASSERT_TRUE(f.store->dirty());
    // Keeps the file store alive after the Db is gone, so it can still be inspected. The loop must
    // end all the same, so its weak handle has to expire with the Db and not with the store.
    std::shared_ptr<KvFileStore> store = f.store;
    int wakes = 0;
    durable_flush_loop(f.db->weak_backend(), std::chrono::milliseconds(100), [&](std::chrono::nanoseconds interval) {
        EXPECT_EQ(interval, std::chrono::milliseconds(100));
        if (++wakes == 2) {
            // The callback runs before each flush, so the first flush can only be seen at the
            // second wake-up. Dropping the Db here leaves the loop nothing to lock when the
            // callback returns.
            EXPECT_FALSE(store->dirty());
            f.db.reset();
        }
        ASSERT_LT(wakes, 3) << "the loop outlived the database";
    });
    EXPECT_EQ(wakes, 2);
    EXPECT_FALSE(store->dirty());
    // The key is present with an empty value, which differs from being absent: the run leaves this
    // sentinel in the drive mapping table.
    EXPECT_EQ(store->get(id(StorageTable::drive_mapping), bytes("__flush_sentinel__")), Bytes{});
}

TEST(DbLenses, TheActiveRegistryOnlyOnceALensIsActive) {
    auto backend = std::make_shared<MemoryBackend>();
    Db db("/nonexistent", backend, std::nullopt);
    // A null pointer means no lens is active, so callers can skip lens work altogether. The
    // snapshot below exists even while the registry is empty.
    EXPECT_EQ(db.active_lens_registry(), nullptr);
    ASSERT_TRUE(db.lens_registry().snapshot());
    auto transform = LensTransform::parse(velvary::json::parse(R"({"op":"rename"})").value()).value();
    db.lenses().activate(Lens{"zorbin:lens:1", "zorbin:prop:a", "zorbin:prop:b", transform, std::nullopt, std::nullopt});
    auto active = db.active_lens_registry();
    ASSERT_NE(active, nullptr);
    // has_lens looks up by the lens's source property, here zorbin:prop:a, and not by the lens's
    // own subject.
    EXPECT_TRUE(active->has_lens("zorbin:prop:a"));
}
