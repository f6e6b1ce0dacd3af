/*
 * Checks the layer that ties a resource's plain property values to its CRDT document. Slots owns
 * the state and hands out a view, through which the functions load a document on demand, record
 * removals and leave an update to be sent. The usual order is ensure_materialized, then edits to
 * the document, then prepare_crdt_update, after which a snapshot replaces the document and it has
 * to be loaded again. Further tests cover creation data taken from the earliest change or a
 * genesis certificate, and a randomised run in which two stores exchange their updates and must
 * end up equal.
 */
#include "velvary/zorbin/crdt/resource_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/crdt/update_diff.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/ontology.hpp"

namespace velvary::zorbin {
namespace {

// Tests use short names; the stored keys are full property URLs, so a bare "name" would not match
// anything here.
std::string p(std::string_view name) { return ontology_url("/properties/" + std::string(name)); }

// The slots a resource keeps, and the view over them.
struct Slots {
    // Not fixed for good: cloning from another resource overwrites it with the source's subject.
    Subject subject;
    PropVals propvals;
    // Empty until a document is loaded. Tests call ensure_materialized before they dereference it.
    std::optional<CrdtDoc> doc;
    std::set<std::string> remove;
    // The update waiting to be sent. prepare_crdt_update leaves an earlier one in place when there
    // is nothing new, so a test that wants to see a fresh one resets it first.
    std::optional<Bytes> update;

    explicit Slots(std::string_view s, PropVals values = {}) : subject(Subject::parse(s)), propvals(std::move(values)) {}
    // The view works on these members and not on copies, as the tests rely on when they read the
    // slots after a call. A temporary view is enough, but the Slots object must outlive it.
    ResourceCrdtView view() { return ResourceCrdtView{subject, propvals, doc, remove, update}; }
};

// Resources of the Commit class are handled as plain values: removal, snapshot and loading succeed
// or give nothing, but none of them creates a document.
TEST(CrdtResource, CommitsKeepNoDocument) {
    const std::string commit_class = ontology_url("/classes/Commit");
    Slots commit("https://e.org/c",
                 {{p("isA"), Value::resource_array({SubResource::subject(Subject::parse(commit_class))})},
                  {p("signature"), Value::string("sig")}});
    // The removal takes effect in two places, the values and the set of removed names, even though
    // there is no document to edit.
    ASSERT_TRUE(remove_crdt_propval(commit.view(), p("signature")));
    EXPECT_FALSE(commit.doc);
    EXPECT_FALSE(commit.propvals.contains(p("signature")));
    EXPECT_TRUE(commit.remove.contains(p("signature")));
    EXPECT_FALSE(resource_snapshot_bytes(commit.view()));
    EXPECT_EQ(propvals_with_crdt_snapshot(commit.view()), commit.propvals);
    ASSERT_TRUE(ensure_materialized(commit.view()));
    EXPECT_FALSE(commit.doc);

    // A document loaded before isA named the Commit class is neither stored nor written out.
    Slots turned("https://e.org/t", {{p("name"), Value::string("x")}});
    ASSERT_TRUE(ensure_materialized(turned.view()));
    ASSERT_TRUE(turned.doc);
    EXPECT_TRUE(resource_snapshot_bytes(turned.view()));
    EXPECT_TRUE(propvals_with_crdt_snapshot(turned.view()).contains(loro_update_property()));
    turned.propvals.insert_or_assign(p("isA"),
                                     Value::resource_array({SubResource::subject(Subject::parse(commit_class))}));
    // The class is checked when the snapshot is asked for and not just at loading, so the document
    // already in the slot is passed over and the values come out without a loroUpdate.
    EXPECT_FALSE(resource_snapshot_bytes(turned.view()));
    EXPECT_EQ(propvals_with_crdt_snapshot(turned.view()), turned.propvals);
}

// When a resource has both plain values and a stored snapshot, the document comes from the
// snapshot alone. The name "other" is not merged in, hence one property with the snapshot's text.
TEST(CrdtResource, MaterialisingPrefersTheStoredSnapshot) {
    Slots source("https://e.org/r", {{p("name"), Value::string("from snapshot")}});
    ASSERT_TRUE(ensure_materialized(source.view()));
    Bytes snapshot = *export_resource_snapshot(source.view());

    Slots r("https://e.org/r", {{p("name"), Value::string("other")}, {loro_update_property(), Value::loro_doc(snapshot)}});
    ASSERT_TRUE(ensure_materialized(r.view()));
    auto props = read_crdt_properties(*r.doc);
    EXPECT_EQ(props.size(), 1u);
    EXPECT_EQ(props.at(p("name")), crdt::CrdtValue("from snapshot"));

    // A loroUpdate of another kind is no snapshot and is not written into the document.
    Slots odd("https://e.org/r", {{p("name"), Value::string("x")}, {loro_update_property(), Value::string("junk")}});
    ASSERT_TRUE(ensure_materialized(odd.view()));
    EXPECT_FALSE(read_crdt_properties(*odd.doc).contains(loro_update_property()));
    EXPECT_TRUE(read_crdt_properties(*odd.doc).contains(p("name")));
}

// One text property takes two writes, its value and its datatype name, so the version of the given
// peer is 2.
TEST(CrdtResource, ARebuiltDocumentTakesTheGivenPeer) {
    Slots r("https://e.org/r", {{p("name"), Value::string("x")}});
    ASSERT_TRUE(ensure_materialized(r.view(), 4242));
    EXPECT_EQ(crdt_version_map(*r.doc), (CrdtVersionMap{{4242, 2}}));
}

// Takes one resource through three states: never stored, changed after storing, and unchanged
// after storing. The stored snapshot in the values is what the update is measured against.
TEST(CrdtResource, PrepareUpdateSendsWhatTheStoredSnapshotLacks) {
    Slots r("https://e.org/r", {{p("name"), Value::string("a")}});
    // Never stored: the whole state goes.
    ASSERT_TRUE(ensure_materialized(r.view()));
    ASSERT_TRUE(prepare_crdt_update(r.view(), "c-1-abcdef"));
    ASSERT_TRUE(r.update);
    // The first update can be read without any earlier state, which shows that it holds the full
    // document and not a difference.
    auto whole = propvals_from_crdt_bytes(*r.update);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->at(p("name")), Value::string("a"));

    // Stored, then changed: only the change goes, and it applies on the stored state.
    Bytes stored = *export_resource_snapshot(r.view());
    // From here on the snapshot counts as stored. The document must be loaded again before r.doc
    // is used, which the next call does.
    replace_crdt_doc_with_snapshot(r.view(), stored);
    ASSERT_TRUE(ensure_materialized(r.view()));
    ASSERT_TRUE(value_to_crdt(*r.doc, p("name"), Value::string("b")));
    // Cleared so that the check below can't pass on the update left over from the first part.
    r.update.reset();
    ASSERT_TRUE(prepare_crdt_update(r.view(), "c-2-abcdef"));
    ASSERT_TRUE(r.update);
    auto meta = decode_crdt_blob_meta(*r.update);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->change_count, 1u);
    // Plays the receiving side: a document at the stored state, to which the small update must
    // apply without anything else.
    auto server = import_crdt_snapshot(stored);
    ASSERT_TRUE(server);
    ASSERT_TRUE(apply_crdt_update(*server, *r.update));
    EXPECT_EQ(read_crdt_properties(*server).at(p("name")), crdt::CrdtValue("b"));

    // Nothing new since the stored snapshot: the earlier update stays.
    replace_crdt_doc_with_snapshot(r.view(), *export_resource_snapshot(r.view()));
    ASSERT_TRUE(ensure_materialized(r.view()));
    r.update = Bytes{7};
    ASSERT_TRUE(prepare_crdt_update(r.view(), "c-3-abcdef"));
    // The single byte is a marker that no real update would equal. Finding it unchanged shows that
    // the slot was not written, neither replaced nor cleared.
    EXPECT_EQ(r.update, Bytes{7});
}

TEST(CrdtResource, ValuesFromADocument) {
    auto doc = new_crdt_doc_with_clock([] { return 1'700'000'000; });
    const std::string agent = "zorbin:agent:abc";
    // The same agent twice; the document keeps the list as written, and the repeat is dropped when
    // the values are read.
    auto twice = Value::resource_array(
        {SubResource::subject(Subject::parse(agent)), SubResource::subject(Subject::parse(agent))});
    ASSERT_TRUE(value_to_crdt(doc, p("read"), twice));
    ASSERT_TRUE(value_to_crdt(doc, p("name"), Value::string("n")));
    // The message carries 123 extra milliseconds, but createdAt is expected without them, so it
    // comes from the change's own time and not from the message. The generator lives in a
    // temporary that lasts until the end of this statement, which is long enough for the
    // reference.
    commit_crdt_doc(doc, crdt_commit_message(1'700'000'000'123, *std::make_unique<std::mt19937_64>(1)));
    auto values = propvals_from_crdt_doc(doc);
    EXPECT_EQ(values.at(p("read")), Value::resource_array({SubResource::subject(Subject::parse(agent))}));
    // From the earliest change: its time, and no creator from a generated message.
    EXPECT_EQ(values.at(p("createdAt")), Value::timestamp(1'700'000'000'000));
    EXPECT_FALSE(values.contains(p("createdBy")));
}

// Creation data has an order of preference: a stored value first, then the genesis certificate,
// then the earliest change.
TEST(CrdtResource, GenesisValuesNeverOverwriteStoredOnes) {
    GenesisFields fields;
    fields.created_at = 1234;
    fields.signer.fill(0xfb);
    fields.parent = "https://e.org/parent";
    const GenesisReader reader = [&](std::span<const std::uint8_t> bytes) -> std::optional<GenesisFields> {
        if (bytes.size() == 3 && bytes[0] == 'c') return fields;
        return std::nullopt;
    };
    auto doc = new_crdt_doc();
    ASSERT_TRUE(value_to_crdt(doc, p("genesis"), Value::string(encode_base64(Bytes{'c', 'r', 't'}))));
    ASSERT_TRUE(value_to_crdt(doc, p("createdBy"), Value::zorbin_url(Subject::parse("https://e.org/me"))));
    // This message looks like a creator's address, so it would show up in createdBy if the
    // earliest change were preferred to the stored value.
    commit_crdt_doc(doc, "https://e.org/not-used");
    auto values = propvals_from_crdt_doc(doc, reader);
    EXPECT_EQ(values.at(p("createdBy")), Value::zorbin_url(Subject::parse("https://e.org/me")));
    EXPECT_EQ(values.at(p("createdAt")), Value::timestamp(1234));
    EXPECT_EQ(values.at(p("parent")).fmt(), "https://e.org/parent");
    // The certificate has no drive here, and a missing field must leave the property out instead
    // of giving an empty value.
    EXPECT_FALSE(values.contains(p("drive")));

    // A certificate made at 0 gives no time, and the earliest change is not asked.
    fields.created_at = 0;
    values = propvals_from_crdt_doc(doc, reader);
    EXPECT_FALSE(values.contains(p("createdAt")));

    // A creator from the key when none is stored.
    auto bare = new_crdt_doc();
    ASSERT_TRUE(value_to_crdt(bare, p("genesis"), Value::string(encode_base64(Bytes{'c', 'r', 't'}))));
    values = propvals_from_crdt_doc(bare, reader);
    const std::string by = values.at(p("createdBy")).fmt();
    EXPECT_EQ(by.substr(0, 13), "zorbin:agent:");
    // The prefix has 13 characters. A 32-byte key is 256 bits, and at 6 bits a character that
    // takes 43 characters without padding.
    EXPECT_EQ(by.size(), 13u + 43u);
    EXPECT_EQ(decode_base64_lenient(by.substr(13)).value(), Bytes(32, 0xfb));
}

// Cloning copies state into an independent document, so later edits of one resource do not reach
// the other; from_crdt_doc goes the opposite way and fills the values from a document.
TEST(CrdtResource, CloneAndFromParts) {
    Slots source("https://e.org/s", {{p("name"), Value::string("s")}});
    ASSERT_TRUE(ensure_materialized(source.view()));
    Slots target("https://e.org/t");
    ASSERT_TRUE(clone_crdt_doc(target.view(), source.view()));
    EXPECT_EQ(target.subject, source.subject);
    ASSERT_TRUE(target.doc);
    EXPECT_FALSE(target.doc->same(*source.doc));
    EXPECT_TRUE(crdt_docs_equal_values(*target.doc, *source.doc));

    Slots rebuilt("https://e.org/s");
    auto doc = import_crdt_snapshot(*export_resource_snapshot(source.view()));
    ASSERT_TRUE(doc);
    from_crdt_doc(rebuilt.view(), *doc);
    EXPECT_EQ(rebuilt.propvals.at(p("name")), Value::string("s"));
    // The snapshot is kept among the values too, with the kind that ensure_materialized looks for
    // when the resource is loaded later.
    EXPECT_EQ(rebuilt.propvals.at(loro_update_property()).kind(), Value::Kind::LoroDoc);
    EXPECT_TRUE(rebuilt.doc);
}

// Unreadable bytes, an empty input included, give an empty result here and no error message.
TEST(CrdtResource, GarbageBytesGiveNone) {
    EXPECT_FALSE(genesis_of_crdt_bytes(std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(propvals_from_crdt_bytes(std::vector<std::uint8_t>{}));
}

// The form is c-, the time in milliseconds, a dash and six letters or digits: 2 + 13 + 1 makes the
// 16 characters before the random part.
TEST(CrdtResource, CommitMessages) {
    std::mt19937_64 rng(5);
    auto m = crdt_commit_message(1'700'000'000'123, rng);
    ASSERT_EQ(m.size(), std::string("c-1700000000123-").size() + 6);
    EXPECT_EQ(m.substr(0, 16), "c-1700000000123-");
    for (char c : m.substr(16)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << m;
    // Two calls in a row may fall in the same millisecond, so the random part has to tell them
    // apart.
    EXPECT_NE(crdt_commit_message_now(), crdt_commit_message_now());
}

// Two stores edit one resource at once and send each other the updates of
// their commits, in any order and some twice; both end with equal values.
TEST(CrdtResource, TwoStoresConvergeWhateverTheOrder) {
    // A failing round prints its seed. Given back through the variable, that seed becomes the base
    // and therefore runs as the first round.
    std::uint64_t base = 424242;
    if (const char* s = std::getenv("VELVARY_CRDT_SEED")) base = std::strtoull(s, nullptr, 10);
    const Value samples[] = {
        Value::string("[\"a\",\"b\"]"),
        Value::integer(7),
        Value::floating(0.5),
        Value::boolean(false),
        Value::timestamp(1'700'000'000'000),
        Value::zorbin_url(Subject::parse("https://e.org/z")),
        Value::json_value(*json::parse(R"({"k":[1.5,"x"]})")),
        Value::localized_text({{"en", "hi"}}),
        Value::resource_array({SubResource::subject(Subject::parse("https://e.org/1"))}),
    };
    const std::string names[] = {p("a"), p("b"), p("c")};
    for (std::uint64_t round = 0; round < 25; ++round) {
        const std::uint64_t seed = base + round;
        SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with VELVARY_CRDT_SEED)");
        std::mt19937_64 rng(seed);
        Slots stores[2] = {Slots("https://e.org/r", {{p("name"), Value::string("start")}}), Slots("https://e.org/r")};
        ASSERT_TRUE(ensure_materialized(stores[0].view(), 1));
        // Nothing is stored yet, so this update is the whole state and can serve as the second
        // store's starting snapshot.
        ASSERT_TRUE(prepare_crdt_update(stores[0].view(), "c-1-aaaaaa"));
        from_crdt_doc(stores[1].view(), *import_crdt_snapshot(*stores[0].update));
        // Without an id of its own, set apart from store 0's, the copy's writes could not be told
        // from the other store's.
        ASSERT_TRUE(set_crdt_peer_id(*stores[1].doc, 2));
        // sent[i] collects the updates that store i made, in the order of its commits.
        std::vector<Bytes> sent[2];
        for (int step = 0; step < 10; ++step) {
            auto& s = stores[rng() % 2];
            const int from = &s == &stores[0] ? 0 : 1;
            ASSERT_TRUE(ensure_materialized(s.view()));
            for (int e = 0, n = 1 + rng() % 3; e < n; ++e) {
                const auto& name = names[rng() % 3];
                // About one edit in five is a removal, possibly of a name that was never set.
                // Removals must merge as well as writes do.
                if (rng() % 5 == 0) {
                    ASSERT_TRUE(remove_crdt_propval(s.view(), name));
                } else {
                    ASSERT_TRUE(value_to_crdt(*s.doc, name, samples[rng() % std::size(samples)]));
                }
            }
            // A step may change nothing, and prepare_crdt_update would then leave the previous
            // update in the slot; without the reset it would be recorded as sent again.
            s.update.reset();
            ASSERT_TRUE(prepare_crdt_update(s.view(), crdt_commit_message(step, rng)));
            if (s.update) sent[from].push_back(*s.update);
            // Stored: the snapshot becomes the resource's loroUpdate.
            replace_crdt_doc_with_snapshot(s.view(), *resource_snapshot_bytes(s.view()));
            // Loads the document back from the stored snapshot, so it is present for the delivery
            // phase too, where it is dereferenced directly.
            ASSERT_TRUE(ensure_materialized(s.view()));
        }
        // Updates are exchanged only after the last edit, so the two stores' changes are
        // concurrent and conflicts on the three names are likely.
        for (int to = 0; to < 2; ++to) {
            auto delivery = sent[1 - to];
            // One update is delivered twice. The check for an empty list is needed because a store
            // may have sent nothing, and the remainder by size 0 is undefined.
            if (!delivery.empty()) delivery.push_back(delivery[rng() % delivery.size()]);
            // After shuffling, an update may arrive before the one it builds on; it then waits
            // inside the document until the gap is filled.
            std::shuffle(delivery.begin(), delivery.end(), rng);
            for (const auto& update : delivery)
                ASSERT_TRUE(import_crdt_update_and_diff(*stores[to].doc, update, "https://e.org/r"));
            from_crdt_doc(stores[to].view(), *stores[to].doc);
        }
        // Works on a copy and drops the stored snapshot, so the comparison is of property values;
        // the histories are compared by their versions afterwards.
        auto values = [](PropVals v) {
            v.erase(loro_update_property());
            return v;
        };
        EXPECT_EQ(values(stores[0].propvals), values(stores[1].propvals));
        EXPECT_EQ(crdt_version_map(*stores[0].doc), crdt_version_map(*stores[1].doc));
        // Stops at the first failing round, so its seed is not buried under the output of later
        // rounds.
        if (testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace velvary::zorbin
