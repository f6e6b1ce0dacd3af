#include "velvary/zorbin/crdt/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "crdt_folds.hpp"
#include "velvary/zorbin/blake3.hpp"

namespace velvary::zorbin::crdt {
namespace {

const ContainerId props = ContainerId::root_of("properties", ContainerKind::map);
const ContainerId items = ContainerId::root_of("items", ContainerKind::list);
const ContainerId body = ContainerId::root_of("documentContent", ContainerKind::text);

Clock fixed_clock(std::int64_t seconds) {
    return [seconds] { return seconds; };
}

Document make_doc(PeerId peer, std::int64_t seconds = 1'700'000'000) { return Document(peer, fixed_clock(seconds)); }

// Everything a reader can see of a document.
struct Seen {
    CrdtValue props, items, body, other;
    VersionVector version;
    Frontiers frontiers;
    friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(Document& d) {
    return Seen{d.deep_value(props), d.deep_value(items), d.deep_value(body),
                d.deep_value(ContainerId::root_of("other", ContainerKind::map)), d.version(), d.frontiers()};
}

std::string describe(const Seen& s) {
    std::string out = debug_text(s.props) + " " + debug_text(s.items) + " " + debug_text(s.body) + " vv{";
    for (auto [p, c] : s.version) out += std::to_string(p) + ":" + std::to_string(c) + " ";
    return out + "}";
}

TEST(CrdtDocument, NewDocumentIsEmpty) {
    auto d = make_doc(1);
    EXPECT_EQ(d.deep_value(props), CrdtValue(CrdtMap{}));
    EXPECT_EQ(d.deep_value(items), CrdtValue(CrdtList{}));
    EXPECT_EQ(d.text(body), "");
    EXPECT_TRUE(d.version().empty());
    EXPECT_TRUE(d.frontiers().empty());
    EXPECT_FALSE(d.latest_change());
}

TEST(CrdtDocument, EditsReadBackBeforeAndAfterCommit) {
    auto d = make_doc(7);
    ASSERT_TRUE(d.map_set(props, "a", std::int64_t{5}));
    auto nested = d.map_set_container(props, "b", ContainerKind::list);
    ASSERT_TRUE(nested);
    ASSERT_TRUE(d.list_push(*nested, "x"));
    ASSERT_TRUE(d.text_insert(body, 0, "hé日"));
    ASSERT_TRUE(d.text_insert(body, 1, "-"));
    ASSERT_TRUE(d.text_delete(body, 3, 1));
    EXPECT_TRUE(d.has_uncommitted());
    EXPECT_EQ(d.deep_value(props), CrdtValue(CrdtMap{{"a", std::int64_t{5}}, {"b", CrdtList{"x"}}}));
    EXPECT_EQ(d.text(body), "h-é");
    d.commit("first");
    EXPECT_FALSE(d.has_uncommitted());
    auto latest = d.latest_change();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->message, "first");
    EXPECT_EQ(latest->timestamp, 1'700'000'000);
    EXPECT_EQ(d.version(), (VersionVector{{7, 8}}));
    EXPECT_EQ(d.frontiers(), (Frontiers{{7, 7}}));
}

TEST(CrdtDocument, WrongContainerKindAndRangesAreRefused) {
    auto d = make_doc(1);
    EXPECT_EQ(d.list_push(props, 1).error(), "Quilt: container is not a list");
    EXPECT_EQ(d.map_set(items, "k", 1).error(), "Quilt: container is not a map");
    EXPECT_EQ(d.text_insert(body, 1, "x").error(), "Quilt: text position out of range");
    EXPECT_EQ(d.text_delete(body, 0, 1).error(), "Quilt: text range out of range");
    EXPECT_EQ(d.set_peer(invalid_peer).error(), "Quilt: invalid peer id");
    // A plain value nested deeper than a blob may carry is refused, so every export reads back.
    CrdtValue deep = std::int64_t{1};
    for (int i = 0; i < max_value_depth; ++i) deep = CrdtList{deep};
    ASSERT_TRUE(d.list_push(items, deep));
    EXPECT_EQ(d.list_push(items, CrdtList{deep}).error(), "Quilt: value nested too deeply");
    auto copy = make_doc(2);
    ASSERT_TRUE(copy.import(d.export_snapshot()));
    EXPECT_EQ(copy.deep_value(items), d.deep_value(items));
}

TEST(CrdtDocument, ReadingTheVersionCommitsNothing) {
    auto d = make_doc(3);
    ASSERT_TRUE(d.map_set(props, "k", 1));
    EXPECT_EQ(d.version(), (VersionVector{{3, 1}}));
    EXPECT_EQ(d.frontiers(), (Frontiers{{3, 0}}));
    EXPECT_TRUE(d.has_uncommitted());
    d.commit("kept");
    EXPECT_EQ(d.latest_change()->message, "kept");
}

TEST(CrdtDocument, LastWriterWinsByLamportThenPeer) {
    auto a = make_doc(1), b = make_doc(2);
    ASSERT_TRUE(a.map_set(props, "k", "from a"));
    ASSERT_TRUE(b.map_set(props, "k", "from b"));
    auto ua = a.export_snapshot(), ub = b.export_snapshot();
    ASSERT_TRUE(a.import(ub));
    ASSERT_TRUE(b.import(ua));
    // Same Lamport number: the greater peer wins on both sides.
    EXPECT_EQ(a.deep_value(props), CrdtValue(CrdtMap{{"k", "from b"}}));
    EXPECT_EQ(seen(a), seen(b));
    // A write made after seeing the other wins whatever the peer.
    ASSERT_TRUE(a.map_set(props, "k", "later a"));
    ASSERT_TRUE(b.import(a.export_updates_since(b.version())));
    EXPECT_EQ(b.deep_value(props), CrdtValue(CrdtMap{{"k", "later a"}}));
}

TEST(CrdtDocument, PendingChangesApplyWhenTheirDependencyArrives) {
    auto a = make_doc(1);
    ASSERT_TRUE(a.map_set(props, "one", 1));
    a.commit("c1");
    auto v1 = a.version();
    auto first = a.export_updates_since(VersionVector{});
    ASSERT_TRUE(a.map_set(props, "two", 2));
    a.commit("c2");
    auto second = a.export_updates_since(v1);

    auto b = make_doc(2);
    auto status = b.import(second);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->pending);
    EXPECT_EQ(b.deep_value(props), CrdtValue(CrdtMap{}));
    EXPECT_TRUE(b.version().empty());
    EXPECT_EQ(b.pending_change_count(), 1u);

    status = b.import(first);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->pending);
    EXPECT_EQ(b.pending_change_count(), 0u);
    EXPECT_EQ(seen(b), seen(a));
}

TEST(CrdtDocument, ReimportChangesNothing) {
    auto a = make_doc(1);
    ASSERT_TRUE(a.map_set(props, "k", 1));
    auto blob = a.export_snapshot();
    auto b = make_doc(2);
    ASSERT_TRUE(b.import(blob));
    auto before = seen(b);
    auto again = b.import(blob);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->applied);
    EXPECT_FALSE(again->pending);
    EXPECT_EQ(seen(b), before);
}

TEST(CrdtDocument, ForkAtAnOldVersion) {
    auto a = make_doc(1);
    ASSERT_TRUE(a.map_set(props, "k", 1));
    ASSERT_TRUE(a.text_insert(body, 0, "abc"));
    a.commit();
    auto old = a.frontiers();
    auto old_vv = a.version();
    ASSERT_TRUE(a.map_set(props, "k", 2));
    ASSERT_TRUE(a.text_delete(body, 0, 2));
    a.commit();

    auto fork = a.fork_at(old);
    EXPECT_EQ(fork.deep_value(props), CrdtValue(CrdtMap{{"k", 1}}));
    EXPECT_EQ(fork.text(body), "abc");
    EXPECT_EQ(fork.version(), old_vv);
    EXPECT_NE(fork.peer(), a.peer());
    EXPECT_EQ(a.deep_value(props), CrdtValue(CrdtMap{{"k", 2}}));
    EXPECT_EQ(a.text(body), "c");

    // In the middle of a change: the version holds its first two operations.
    auto mid = a.fork_at(VersionVector{{1, 2}});
    EXPECT_EQ(mid.deep_value(props), CrdtValue(CrdtMap{{"k", 1}}));
    EXPECT_EQ(mid.text(body), "a");
    EXPECT_EQ(mid.version(), (VersionVector{{1, 2}}));
}

TEST(CrdtDocument, ForkBringsTheDependenciesOfItsVersion) {
    auto a = make_doc(1), b = make_doc(2);
    ASSERT_TRUE(a.map_set(props, "a", 1));
    ASSERT_TRUE(b.import(a.export_snapshot()));
    ASSERT_TRUE(b.map_set(props, "b", 2));
    b.commit();
    // Only b's operation is named; a's, which it depends on, comes along.
    auto fork = b.fork_at(Frontiers{{2, 0}});
    EXPECT_EQ(fork.deep_value(props), CrdtValue(CrdtMap{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(fork.pending_change_count(), 0u);
}

TEST(CrdtDocument, BlobMetaNamesStartAndEnd) {
    auto a = make_doc(1, 100);
    ASSERT_TRUE(a.map_set(props, "k", 1));
    a.commit();
    auto v = a.version();
    a.set_clock(fixed_clock(200));
    ASSERT_TRUE(a.map_set(props, "k", 2));
    ASSERT_TRUE(a.map_set(props, "j", 2));
    a.commit();
    auto meta = decode_blob_meta(a.export_updates_since(v));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->kind, BlobKind::updates);
    EXPECT_EQ(meta->start, (VersionVector{{1, 1}}));
    EXPECT_EQ(meta->end, (VersionVector{{1, 3}}));
    EXPECT_EQ(meta->start_frontiers, (Frontiers{{1, 0}}));
    EXPECT_EQ(meta->start_timestamp, 200);
    EXPECT_EQ(meta->change_count, 1u);
    auto snap = decode_blob_meta(a.export_snapshot());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->kind, BlobKind::snapshot);
    EXPECT_EQ(snap->end, a.version());
    EXPECT_EQ(snap->start_timestamp, 100);
    EXPECT_EQ(snap->end_timestamp, 200);
}

TEST(CrdtDocument, DamagedBlobsAreRefusedAndChangeNothing) {
    auto a = make_doc(1);
    ASSERT_TRUE(a.map_set(props, "k", "v"));
    auto blob = a.export_snapshot();
    auto flipped = blob;
    flipped.back() ^= 1;
    auto b = make_doc(2);
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    auto wrong_version = blob;
    wrong_version[4] = 9;
    const Case cases[] = {
        {{}, "Quilt: not a document blob"},
        {{'n', 'o', 'p', 'e', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "Quilt: not a document blob"},
        {wrong_version, "Quilt: unsupported format version 9"},
        {flipped, "Quilt: checksum mismatch"},
        {std::vector<std::uint8_t>(blob.begin(), blob.end() - 3), "Quilt: checksum mismatch"},
    };
    for (const auto& c : cases) {
        auto r = b.import(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // Given away, bytes that do not read are left as they came.
        auto given = c.bytes;
        auto taken = b.import(std::move(given));
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(), c.error);
        EXPECT_EQ(given, c.bytes);
    }
    EXPECT_TRUE(b.version().empty());
    // Bytes that read are let go, and make what a copy of them makes.
    auto given = blob;
    ASSERT_TRUE(b.import(std::move(given)));
    EXPECT_TRUE(given.empty());
    EXPECT_EQ(b.whole_value(), a.whole_value());
    EXPECT_EQ(b.version(), a.version());
    // The header is read without the checksum.
    EXPECT_TRUE(decode_blob_meta(flipped));
}

// The order containers sort in decides the order a document's state is
// written in, which blobs already stored and sent were written in.
TEST(CrdtDocument, ContainersSortNestedFirstThenByNameIdAndKind) {
    const std::vector<ContainerId> sorted = {
        ContainerId::child(OpId{1, 2}, ContainerKind::map),  ContainerId::child(OpId{1, 2}, ContainerKind::text),
        ContainerId::child(OpId{1, 3}, ContainerKind::map),  ContainerId::child(OpId{2, 0}, ContainerKind::list),
        ContainerId::root_of("a", ContainerKind::list),      ContainerId::root_of("a", ContainerKind::text),
        ContainerId::root_of("b", ContainerKind::map),
    };
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        EXPECT_LT(sorted[i - 1], sorted[i]) << i;
        EXPECT_NE(sorted[i - 1], sorted[i]) << i;
    }
    EXPECT_EQ(ContainerId::root_of("a", ContainerKind::map), ContainerId::root_of("a", ContainerKind::map));
}

TEST(CrdtDocument, FrontiersEncodingRoundTrips) {
    Frontiers f{{1, 4}, {0xffff'ffff'ffffULL, 0}, {9, max_counter}};
    std::sort(f.begin(), f.end());
    auto decoded = decode_frontiers(encode_frontiers(f));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, f);
    EXPECT_FALSE(decode_frontiers(std::vector<std::uint8_t>{'F', 1, 5}));
    EXPECT_FALSE(decode_frontiers(std::vector<std::uint8_t>{'X'}));
}

TEST(CrdtDocument, SetPeerContinuesAfterItsOwnOperations) {
    auto a = make_doc(5);
    ASSERT_TRUE(a.map_set(props, "k", 1));
    ASSERT_TRUE(a.set_peer(6));
    ASSERT_TRUE(a.map_set(props, "k", 2));
    ASSERT_TRUE(a.set_peer(5));
    ASSERT_TRUE(a.map_set(props, "k", 3));
    EXPECT_EQ(a.version(), (VersionVector{{5, 2}, {6, 1}}));
    EXPECT_EQ(a.deep_value(props), CrdtValue(CrdtMap{{"k", 3}}));
}

TEST(CrdtDocument, ChangesHeldBackAreBounded) {
    auto a = make_doc(1);
    ASSERT_TRUE(a.map_set(props, "first", 1));
    auto v = a.version();
    std::vector<std::vector<std::uint8_t>> later;
    for (int i = 0; i < 5; ++i) {
        auto before = a.version();
        ASSERT_TRUE(a.map_set(props, "k" + std::to_string(i), i));
        ASSERT_TRUE(a.map_set(props, "j" + std::to_string(i), i));
        later.push_back(a.export_updates_since(before));
    }
    auto b = make_doc(2);
    b.set_held_op_limit(4);
    for (const auto& blob : later) {
        auto status = b.import(blob);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->pending);
    }
    // Two changes of two operations each fit; the rest were let go.
    EXPECT_EQ(b.pending_change_count(), 2u);
    ASSERT_TRUE(b.import(a.export_updates_since(VersionVector{})));
    EXPECT_EQ(seen(b), seen(a));
    (void)v;
}

// ---------------------------------------------------------------- convergence

CrdtValue random_value(std::mt19937_64& rng) {
    switch (rng() % 7) {
    case 0: return CrdtValue{};
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<double>(rng() % 1000) / 8.0;
    case 3: return static_cast<std::int64_t>(rng() % 2000) - 1000;
    case 4: return std::string("t") + std::to_string(rng() % 50);
    case 5: return CrdtList{static_cast<std::int64_t>(rng() % 9), "x"};
    default: return CrdtMap{{"c", static_cast<std::int64_t>(rng() % 9)}, {"a", "agent"}};
    }
}

void random_edit(Document& d, std::mt19937_64& rng) {
    static const char* keys[] = {"a", "b", "c", "d", "e"};
    static const char* words[] = {"x", "yz", "é", "日本", " ", "\n"};
    const std::string key = keys[rng() % 5];
    switch (rng() % 9) {
    case 0:
    case 1: (void)d.map_set(props, key, random_value(rng)); break;
    case 2: (void)d.map_delete(props, key); break;
    case 3: {
        auto kind = rng() % 2 == 0 ? ContainerKind::map : ContainerKind::list;
        auto c = d.map_set_container(props, key, kind);
        if (c && kind == ContainerKind::map) (void)d.map_set(*c, "inner", random_value(rng));
        if (c && kind == ContainerKind::list) (void)d.list_push(*c, random_value(rng));
        break;
    }
    case 4: {
        // Edit a nested container someone made earlier.
        for (auto& [k, slot] : d.map_entries(props))
            if (auto c = std::get_if<ContainerId>(&slot)) {
                if (c->kind == ContainerKind::map) (void)d.map_set(*c, keys[rng() % 5], random_value(rng));
                else (void)d.list_push(*c, random_value(rng));
                break;
            }
        break;
    }
    case 5: (void)d.list_push(items, random_value(rng)); break;
    case 6: {
        auto c = d.list_push_container(items, ContainerKind::text);
        if (c) (void)d.text_insert(*c, 0, words[rng() % 6]);
        break;
    }
    case 7: {
        auto len = d.deep_value(body).if_text() ? d.text(body).size() : 0;
        (void)d.text_insert(body, len == 0 ? 0 : rng() % (len + 1), words[rng() % 6]);
        break;
    }
    default: {
        // Deleting needs a position in code points; count them from the text.
        std::size_t n = 0;
        for (unsigned char ch : d.text(body)) n += (ch & 0xc0) != 0x80;
        if (n > 0) {
            auto pos = rng() % n;
            (void)d.text_delete(body, pos, 1 + rng() % std::min<std::size_t>(3, n - pos));
        }
        break;
    }
    }
}

std::uint64_t base_seed() {
    if (const char* s = std::getenv("VELVARY_CRDT_SEED")) return std::strtoull(s, nullptr, 10);
    return 20261219;
}

// Random concurrent edits on 2-4 peers; the blobs are delivered in any order,
// with repeats; every replica ends equal.
TEST(CrdtConvergence, AnyDeliveryOrderGivesEqualDocuments) {
    for (std::uint64_t round = 0; round < 60; ++round) {
        const std::uint64_t seed = base_seed() + round;
        SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with VELVARY_CRDT_SEED)");
        std::mt19937_64 rng(seed);
        const std::size_t peers = 2 + rng() % 3;
        std::vector<Document> docs;
        for (std::size_t i = 0; i < peers; ++i) docs.push_back(make_doc(100 + i, 1'700'000'000 + i));
        std::vector<std::vector<std::uint8_t>> pool;
        for (int step = 0; step < 12; ++step) {
            auto& d = docs[rng() % peers];
            auto before = d.version();
            for (int e = 0, n = 1 + rng() % 4; e < n; ++e) random_edit(d, rng);
            d.commit("m" + std::to_string(step));
            pool.push_back(rng() % 4 == 0 ? d.export_snapshot() : d.export_updates_since(before));
            // Partial syncs make later edits depend on other peers' ones.
            if (rng() % 2 == 0) {
                auto& other = docs[rng() % peers];
                ASSERT_TRUE(other.import(pool[rng() % pool.size()]));
            }
        }
        // Every replica, and a fresh one, receives the whole pool shuffled, with duplicates.
        docs.push_back(make_doc(999));
        for (auto& d : docs) {
            auto delivery = pool;
            for (int dup = 0; dup < 3; ++dup) delivery.push_back(pool[rng() % pool.size()]);
            std::shuffle(delivery.begin(), delivery.end(), rng);
            for (const auto& blob : delivery) ASSERT_TRUE(d.import(blob));
            EXPECT_EQ(d.pending_change_count(), 0u);
        }
        const Seen expected = seen(docs[0]);
        for (auto& d : docs) {
            auto got = seen(d);
            EXPECT_EQ(got, expected) << describe(got) << "\nvs\n" << describe(expected);
            // A snapshot and a replay of it give the same again.
            auto copy = make_doc(12345);
            ASSERT_TRUE(copy.import(d.export_snapshot()));
            EXPECT_EQ(seen(copy), expected);
        }
        if (testing::Test::HasFailure()) return;
    }
}

// Updates exported since any version of another replica bring it level.
TEST(CrdtConvergence, UpdatesSinceAVersionBringAReplicaLevel) {
    for (std::uint64_t round = 0; round < 30; ++round) {
        const std::uint64_t seed = base_seed() * 7 + round;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        auto a = make_doc(1), b = make_doc(2);
        for (int step = 0; step < 10; ++step) {
            auto& d = rng() % 2 == 0 ? a : b;
            for (int e = 0, n = 1 + rng() % 3; e < n; ++e) random_edit(d, rng);
            d.commit();
            if (rng() % 3 == 0) {
                auto& from = &d == &a ? a : b;
                auto& to = &d == &a ? b : a;
                if (rng() % 2 == 0) {
                    ASSERT_TRUE(to.import(from.export_updates_since(to.version())));
                } else {
                    ASSERT_TRUE(to.import(from.export_updates_since(to.frontiers())));
                }
            }
        }
        ASSERT_TRUE(b.import(a.export_updates_since(b.version())));
        ASSERT_TRUE(a.import(b.export_updates_since(a.version())));
        auto sa = seen(a), sb = seen(b);
        EXPECT_EQ(sa, sb) << describe(sa) << "\nvs\n" << describe(sb);
        if (testing::Test::HasFailure()) return;
    }
}

// ---------------------------------------------------------------- folding

// A document edited past fold_after changes, one change per edit.
Document with_history(PeerId peer, std::size_t changes) {
    auto d = make_doc(peer);
    for (std::size_t i = 0; i < changes; ++i) {
        EXPECT_TRUE(d.map_set(props, "data", "value " + std::to_string(i)));
        if (i % 3 == 0) {
            EXPECT_TRUE(d.list_push(items, static_cast<std::int64_t>(i)));
        }
        if (i % 4 == 0) {
            EXPECT_TRUE(d.text_insert(body, 0, "ab"));
        }
        if (i % 5 == 1) {
            EXPECT_TRUE(d.text_delete(body, 0, 1));
        }
        d.commit("c" + std::to_string(i));
    }
    return d;
}

TEST(CrdtFolding, StateCopiesPastTheLimitHoldTheStateNotTheHistory) {
    auto small = with_history(1, Document::fold_after);
    EXPECT_FALSE(decode_blob_meta(small.export_state())->folded);

    auto d = with_history(1, 200);
    // The whole snapshot keeps every change.
    EXPECT_FALSE(decode_blob_meta(d.export_snapshot())->folded);
    const auto snapshot = d.export_state();
    auto meta = decode_blob_meta(snapshot);
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->folded);
    EXPECT_EQ(meta->end, d.version());
    EXPECT_EQ(meta->change_count, 200u);
    // Overwriting one key: the folded snapshot keeps its size however long the
    // history, but for the wider counters (varints) and the latest change's message.
    const auto overwritten = [](std::size_t n) {
        auto doc = make_doc(5);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(doc.map_set(props, "data", std::string(100, 'x')));
            doc.commit("c" + std::to_string(i));
        }
        return doc.export_state().size();
    };
    EXPECT_LE(overwritten(1000), overwritten(20) + 16);

    auto copy = make_doc(2);
    ASSERT_TRUE(copy.import(snapshot));
    EXPECT_EQ(seen(copy), seen(d));
    // The earliest and the latest change are kept, the others are not.
    const auto kept = copy.changes();
    auto first = std::min_element(kept.begin(), kept.end(),
                                  [](const ChangeMeta& a, const ChangeMeta& b) { return a.lamport < b.lamport; });
    ASSERT_NE(first, kept.end());
    EXPECT_EQ(first->message, "c0");
    EXPECT_EQ(copy.latest_change()->message, "c199");
    // A folded document stays folded, and its state is the same again; with
    // nowhere to read its history from, its whole snapshot starts at the fold.
    EXPECT_EQ(copy.export_state(), snapshot);
    EXPECT_TRUE(decode_blob_meta(copy.export_snapshot())->folded);
    // Edits go on after the folded state and travel as changes.
    const auto before = copy.version();
    ASSERT_TRUE(copy.map_set(props, "data", "after"));
    copy.commit("next");
    const auto update = copy.export_updates_since(before);
    EXPECT_FALSE(decode_blob_meta(update)->folded);
    ASSERT_TRUE(d.import(update));
    EXPECT_EQ(seen(d), seen(copy));
}

// What a store does at every save of a record, a thousand times: read the
// stored snapshot, write the new value under the store's peer, send the
// change, take it into the stored document and store its snapshot again. The
// bytes encoded and read in the last ten rounds stay those of rounds 20 to 29.
TEST(CrdtFolding, ASaveCostsTheSameOnTheThousandthTime) {
    std::mt19937_64 rng(67);
    std::vector<std::uint8_t> stored = make_doc(1).export_state();
    std::vector<std::uint64_t> cost;
    for (int i = 0; i < 1000; ++i) {
        const auto before = blob_bytes_encoded() + blob_bytes_decoded();
        auto record = make_doc(2);
        ASSERT_TRUE(record.import(stored));
        const auto stored_version = decode_blob_meta(stored)->end;
        ASSERT_TRUE(record.set_peer(77));
        std::string value(1024, 'x');
        for (auto& ch : value) ch = static_cast<char>('a' + rng() % 26);
        ASSERT_TRUE(record.map_set(props, "data", value));
        ASSERT_TRUE(record.map_set(props, "revision", static_cast<std::int64_t>(i)));
        record.commit("save");
        const auto update = record.export_updates_since(stored_version);
        auto applied = make_doc(3);
        ASSERT_TRUE(applied.import(stored));
        ASSERT_TRUE(applied.import(update));
        stored = applied.export_state();
        cost.push_back(blob_bytes_encoded() + blob_bytes_decoded() - before);
    }
    const auto window = [&](std::size_t from) {
        std::uint64_t sum = 0;
        for (std::size_t i = from; i < from + 10; ++i) sum += cost[i];
        return sum;
    };
    EXPECT_LE(window(990) * 10, window(20) * 12) << window(20) << " bytes in rounds 20-29, " << window(990)
                                                  << " in the last ten";
    auto last = make_doc(4);
    ASSERT_TRUE(last.import(stored));
    EXPECT_EQ(last.version(), (VersionVector{{77, 2000}}));
    EXPECT_EQ(*last.deep_value(props).if_map()->at("revision").if_int(), 999);
}

// The value "data" had after each of a thousand saves, one change each: the
// whole snapshot keeps them all, so a fork at any of them reads that save.
TEST(CrdtHistory, TheWholeSnapshotForksAtAnyEarlierChange) {
    auto d = make_doc(1);
    std::vector<VersionVector> after;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(d.map_set(props, "data", static_cast<std::int64_t>(i)));
        d.commit("save");
        after.push_back(d.version());
    }
    auto copy = make_doc(2);
    ASSERT_TRUE(copy.import(d.export_snapshot()));
    EXPECT_EQ(copy.changes().size(), 1000u);
    for (int change : {1, 500, 999}) {
        auto fork = copy.fork_at(after[static_cast<std::size_t>(change - 1)]);
        EXPECT_EQ(*fork.deep_value(props).if_map()->at("data").if_int(), change - 1) << "change " << change;
    }
}

// A document read from its folded state reads the blobs it was built from
// again when it has to go behind the fold; without them it starts there.
TEST(CrdtHistory, AFoldedStateReadsItsHistoryWhenItGoesBehindIt) {
    std::vector<std::vector<std::uint8_t>> kept;
    auto writer = make_doc(1);
    VersionVector at_third;
    for (int i = 0; i < 20; ++i) {
        const auto before = writer.version();
        ASSERT_TRUE(writer.map_set(props, "data", static_cast<std::int64_t>(i)));
        writer.commit("save");
        kept.push_back(writer.export_updates_since(before));
        if (i == 2) at_third = writer.version();
    }
    const auto state = writer.export_state();
    ASSERT_TRUE(decode_blob_meta(state)->folded);

    // An old store's record: its state and nothing else. It opens at its fold.
    auto legacy = make_doc(2);
    ASSERT_TRUE(legacy.import(state));
    EXPECT_FALSE(legacy.load_history());
    EXPECT_EQ(*legacy.fork_at(at_third).deep_value(props).if_map()->at("data").if_int(), 19);

    // With its history beside it (kept in any order), the same state forks at the third change.
    int reads = 0;
    std::reverse(kept.begin(), kept.end());
    auto stored = make_doc(3);
    ASSERT_TRUE(stored.import(state));
    stored.set_history_source([&] {
        ++reads;
        return kept;
    });
    // Everyday edits and updates after the stored version never read it.
    const auto stored_version = stored.version();
    ASSERT_TRUE(stored.map_set(props, "data", std::int64_t{20}));
    stored.commit("save");
    EXPECT_FALSE(decode_blob_meta(stored.export_updates_since(stored_version))->folded);
    (void)stored.export_state();
    EXPECT_EQ(reads, 0);
    auto copy = stored;
    EXPECT_EQ(*copy.fork_at(at_third).deep_value(props).if_map()->at("data").if_int(), 2);
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(copy.has_folded_base());
    EXPECT_EQ(copy.version(), stored.version());
    EXPECT_EQ(seen(copy), seen(stored));
    // The whole snapshot is every change, the one made after the state included.
    auto whole = make_doc(4);
    ASSERT_TRUE(whole.import(stored.export_snapshot()));
    EXPECT_EQ(whole.changes().size(), 21u);
    EXPECT_EQ(seen(whole), seen(stored));
}

// A format 2 snapshot around a body, its checksum made to fit.
std::vector<std::uint8_t> sealed_blob(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> blob{'Q', 'U', 'I', 'L', 2, 1};
    auto hash = Blake3().update(body).finalize();
    blob.insert(blob.end(), hash.begin(), hash.begin() + 8);
    blob.insert(blob.end(), body.begin(), body.end());
    return blob;
}

// The folded form byte for byte (format 2): a map entry "k" = "v" written by
// operation 1:1 and a list item 5 by 1:0, the version {1: 2}, the head 1:1 and
// two folded changes, the first with the message "a".
TEST(CrdtFolding, AFoldedBlobReadsAsItsState) {
    const std::vector<std::uint8_t> body{0x01, 0x01, 0x00, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x02, 0x02, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x61, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x0a, 0x70, 0x72, 0x6f, 0x70, 0x65, 0x72, 0x74, 0x69, 0x65, 0x73, 0x00, 0x01, 0x01, 0x6b, 0x01, 0x01, 0x01, 0x00, 0x00, 0x05, 0x01, 0x76, 0x01, 0x00, 0x05, 0x69, 0x74, 0x65, 0x6d, 0x73, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x03, 0x0a, 0x00};
    std::vector<std::uint8_t> blob{'Q', 'U', 'I', 'L', 2, 1};
    auto hash = Blake3().update(body).finalize();
    blob.insert(blob.end(), hash.begin(), hash.begin() + 8);
    blob.insert(blob.end(), body.begin(), body.end());
    auto meta = decode_blob_meta(blob);
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->folded);
    EXPECT_EQ(meta->change_count, 2u);
    auto d = make_doc(9);
    auto status = d.import(blob);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->applied);
    EXPECT_EQ(d.deep_value(props), CrdtValue(CrdtMap{{"k", "v"}}));
    EXPECT_EQ(d.deep_value(items), CrdtValue(CrdtList{std::int64_t{5}}));
    EXPECT_EQ(d.version(), (VersionVector{{1, 2}}));
    EXPECT_EQ(d.frontiers(), (Frontiers{{1, 1}}));
    EXPECT_EQ(d.changes().front().message, "a");
    EXPECT_EQ(d.export_snapshot(), blob);
    // A later write by another peer wins over the folded one, as it would over the change.
    ASSERT_TRUE(d.map_set(props, "k", "w"));
    d.commit();
    EXPECT_EQ(d.deep_value(props), CrdtValue(CrdtMap{{"k", "w"}}));
    // The same operation in two places is refused: the list item made 1:1 too.
    auto twice = body;
    const std::vector<std::uint8_t> item{0x00, 0x01, 0x00, 0x00, 0x03, 0x0a};  // stamp 0, 1:0, plain value 5
    auto at = std::search(twice.begin(), twice.end(), item.begin(), item.end());
    ASSERT_NE(at, twice.end());
    at[2] = 0x01;
    std::vector<std::uint8_t> bad{'Q', 'U', 'I', 'L', 2, 1};
    auto bad_hash = Blake3().update(twice).finalize();
    bad.insert(bad.end(), bad_hash.begin(), bad_hash.begin() + 8);
    bad.insert(bad.end(), twice.begin(), twice.end());
    auto refused = make_doc(9).import(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Quilt: repeated operation in a folded state");
    // Heads that do not follow from the version are refused: 1:0 is followed
    // by 1:1, so it is no head (a document would take a version its heads do
    // not name, and pass on other heads than it took).
    auto early_head = body;
    ASSERT_EQ(early_head[15], 0x01);  // the counter of the one head
    early_head[15] = 0x00;
    auto early = make_doc(9).import(sealed_blob(early_head));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "Quilt: folded frontiers that are not the last operations of their peers");
    auto no_heads = body;
    no_heads.erase(no_heads.begin() + 13, no_heads.begin() + 16);
    no_heads.insert(no_heads.begin() + 13, 0x00);
    auto headless = make_doc(9).import(sealed_blob(no_heads));
    ASSERT_FALSE(headless);
    EXPECT_EQ(headless.error(), "Quilt: folded version without heads");
}

// Whatever a document holds, its state and its whole snapshot read back as
// the same document.
void expect_exports_read_back(Document& d) {
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole snapshot" : "state");
        auto copy = make_doc(60);
        auto status = copy.import(whole ? d.export_snapshot() : d.export_state());
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(seen(copy), seen(d)) << describe(seen(copy)) << "\nvs\n" << describe(seen(d));
    }
}

// Folds carry no dependencies, only their heads: a fold whose heads cannot
// be true beside what the document holds (the same operations, other heads)
// is refused and leaves the document as it was; folds that fit are merged.
TEST(CrdtFolding, AFoldWhoseHeadsContradictTheDocumentIsRefused) {
    using test::first_fold;
    using test::fold_key;
    using test::folded_snapshot;
    using test::second_fold;
    // Beside the first fold (2:0 depends on 1:0), a third peer's write that
    // depends on both, and a fold that says nothing depends on 1:0.
    const auto third_peer = folded_snapshot({{{1, 1}, {2, 1}, {3, 1}}, {{3, 0}}, 3, fold_key, "third", 2, {3, 0}});
    const auto one_free = folded_snapshot({{{1, 1}, {2, 1}, {3, 1}}, {{1, 0}, {3, 0}}, 3, fold_key, "free", 2, {3, 0}});
    const auto follows = folded_snapshot({{{1, 1}, {2, 2}}, {{2, 1}}, 3, fold_key, "later", 2, {2, 1}});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> first, second;
        bool taken;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"two folds that together name no head", first_fold(), second_fold(), false, "legit"},
        {"the same two the other way round", second_fold(), first_fold(), false, "crafted"},
        {"a head the document knows a dependant of", first_fold(), one_free, false, "legit"},
        {"a later write of the same peer", first_fold(), follows, true, "later"},
        {"a third peer's write after both", first_fold(), third_peer, true, "third"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make_doc(9);
        ASSERT_TRUE(d.import(c.first));
        expect_exports_read_back(d);
        const Seen before = seen(d);
        auto status = d.import(c.second);
        if (c.taken) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_TRUE(status->applied);
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), "Quilt: folded heads that contradict the document");
            EXPECT_EQ(seen(d), before);
        }
        EXPECT_EQ(*d.deep_value(props).if_map()->at(fold_key).if_text(), c.value);
        EXPECT_FALSE(d.frontiers().empty());
        expect_exports_read_back(d);
        // Edits go on, and travel.
        ASSERT_TRUE(d.map_set(props, "after", std::int64_t{1}));
        d.commit();
        expect_exports_read_back(d);

        // Read together (a record's history), a fold that does not fit is passed over.
        auto together = make_doc(9);
        const std::vector<std::vector<std::uint8_t>> blobs{c.first, c.second};
        ASSERT_TRUE(together.import_all(blobs));
        EXPECT_EQ(*together.deep_value(props).if_map()->at(fold_key).if_text(), c.value);
        expect_exports_read_back(together);
    }
}

// A fold that holds operations the document has as changes must tell of them
// as the changes do; one that tells of others under the same ids is refused.
// Taken in, its account stood in the folded start beside the changes', and
// the whole snapshot read back lost the change that waits for what only the
// fold holds (here 2:0, which depends on the folded 1:0), with its value and
// the dependency.
TEST(CrdtFolding, AFoldThatContradictsTheDocumentsChangesIsRefused) {
    using test::fold_key;
    using test::folded_snapshot;
    const auto start = folded_snapshot({{1, 1}}, {{1, 0}}, 1, {{fold_key, "base", 0, {1, 0}}});
    const test::FoldEntry mine{"q", "mine", 1, {2, 0}};
    const test::FoldEntry third{fold_key, "third", 3, {3, 0}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> fold;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"without the operation a change depends on", folded_snapshot({{2, 1}, {3, 1}}, {{3, 0}}, 4, {mine, third}),
         false},
        {"a change's write with another value",
         folded_snapshot({{1, 1}, {2, 1}, {3, 1}}, {{3, 0}}, 4, {{"q", "other", 1, {2, 0}}, third}), false},
        {"a change's operation under another key",
         folded_snapshot({{1, 1}, {2, 1}, {3, 1}}, {{3, 0}}, 4, {{"elsewhere", "mine", 1, {2, 0}}, third}), false},
        {"without a change's write", folded_snapshot({{1, 1}, {2, 1}, {3, 1}}, {{3, 0}}, 4, {third}), false},
        {"a head that a change depends on", folded_snapshot({{1, 1}, {2, 1}, {3, 1}}, {{1, 0}, {3, 0}}, 4, {mine, third}),
         false},
        {"the change as the document has it", folded_snapshot({{1, 1}, {2, 1}, {3, 1}}, {{3, 0}}, 4, {mine, third}),
         true},
        {"the write lost to a later one", folded_snapshot({{1, 1}, {2, 1}, {3, 1}}, {{3, 0}}, 4,
                                                          {{"q", "later", 3, {3, 0}}}),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 2:0 writes q after the folded 1:0, 2:1 writes r after it.
        auto d = make_doc(2);
        ASSERT_TRUE(d.import(start));
        ASSERT_TRUE(d.map_set(props, "q", "mine"));
        d.commit();
        ASSERT_TRUE(d.map_set(props, "r", "more"));
        d.commit();
        ASSERT_EQ(d.frontiers(), (Frontiers{{2, 1}}));
        const Seen before = seen(d);
        auto status = d.import(c.fold);
        if (c.taken) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_TRUE(status->applied);
            EXPECT_EQ(d.version(), (VersionVector{{1, 1}, {2, 2}, {3, 1}}));
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), "Quilt: folded operations that contradict the document's changes");
            EXPECT_EQ(seen(d), before);
        }
        EXPECT_EQ(*d.deep_value(props).if_map()->at("r").if_text(), "more");
        expect_exports_read_back(d);
    }
}

// A folded copy of changes the document already holds hides none of them:
// only what it brings that the document lacks is folded, so every version
// of the held changes can still be forked, and the whole snapshot keeps them.
TEST(CrdtFolding, AFoldOfHeldChangesHidesNoneOfThem) {
    auto a = make_doc(1);
    std::vector<VersionVector> versions;
    for (std::int64_t i = 0; i < 12; ++i) {
        ASSERT_TRUE(a.map_set(props, "data", i));
        a.commit("save");
        versions.push_back(a.version());
    }
    // Another replica's fold: all of a's changes and one write of its own.
    auto b = make_doc(2);
    ASSERT_TRUE(b.import(a.export_snapshot()));
    ASSERT_TRUE(b.map_set(props, "data", std::int64_t{100}));
    b.commit("other");
    const auto folded = b.export_state();
    ASSERT_TRUE(decode_blob_meta(folded)->folded);

    // Taken as it is, and (a history read back) after the changes it folds.
    for (bool all_at_once : {false, true}) {
        SCOPED_TRACE(all_at_once ? "read together" : "imported");
        auto mine = make_doc(1);
        ASSERT_TRUE(mine.import(a.export_snapshot()));
        if (all_at_once) {
            mine = make_doc(1);
            const std::vector<std::vector<std::uint8_t>> blobs{folded, a.export_snapshot()};
            ASSERT_TRUE(mine.import_all(blobs));
        } else {
            ASSERT_TRUE(mine.import(folded));
        }
        EXPECT_EQ(*mine.deep_value(props).if_map()->at("data").if_int(), 100);
        EXPECT_EQ(mine.version(), b.version());
        for (std::size_t i : {0u, 2u, 11u})
            EXPECT_EQ(*mine.fork_at(versions[i]).deep_value(props).if_map()->at("data").if_int(),
                      static_cast<std::int64_t>(i)) << "save " << i + 1;
        // The fold stands for b's write alone: a's twelve changes stay changes.
        auto whole = make_doc(3);
        ASSERT_TRUE(whole.import(mine.export_snapshot()));
        EXPECT_EQ(*whole.fork_at(versions[2]).deep_value(props).if_map()->at("data").if_int(), 2);
        EXPECT_EQ(seen(whole), seen(mine));
    }
}

TEST(CrdtFolding, UpdatesSinceAVersionBehindTheFoldCarryTheState) {
    auto a = with_history(1, 40);
    auto behind = make_doc(2);
    ASSERT_TRUE(behind.import(a.export_updates_since(VersionVector{})));
    const auto old_version = with_history(1, 3).version();
    auto folded = make_doc(3);
    ASSERT_TRUE(folded.import(a.export_state()));
    // Asked for what came after three changes, the folded replica can only send its state.
    const auto update = folded.export_updates_since(old_version);
    EXPECT_TRUE(decode_blob_meta(update)->folded);
    auto level = with_history(1, 3);
    auto status = level.import(update);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->pending);
    EXPECT_EQ(seen(level), seen(behind));
    // Importing it again changes nothing.
    ASSERT_TRUE(level.import(update));
    EXPECT_EQ(seen(level), seen(behind));
}

// Replicas that folded merge exactly as replicas that kept every change:
// concurrent writes on both sides of a common folded base, exchanged as
// folded snapshots, end where the same changes exchanged one by one end.
TEST(CrdtFolding, FoldedReplicasMergeLikeFullOnes) {
    for (std::uint64_t round = 0; round < 20; ++round) {
        const std::uint64_t seed = base_seed() * 3 + round;
        SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with VELVARY_CRDT_SEED)");
        std::mt19937_64 rng(seed);
        auto common = make_doc(1);
        std::vector<std::vector<std::uint8_t>> changes;
        for (int i = 0; i < 12; ++i) {
            const auto before = common.version();
            random_edit(common, rng);
            common.commit();
            changes.push_back(common.export_updates_since(before));
        }
        auto a = make_doc(10), b = make_doc(20), full_a = make_doc(10), full_b = make_doc(20);
        ASSERT_TRUE(a.import(common.export_state()));
        ASSERT_TRUE(b.import(common.export_state()));
        for (const auto& c : changes) {
            ASSERT_TRUE(full_a.import(c));
            ASSERT_TRUE(full_b.import(c));
        }
        for (int step = 0; step < 30; ++step) {
            const bool on_a = rng() % 2 == 0;
            auto& folded = on_a ? a : b;
            auto& full = on_a ? full_a : full_b;
            const auto before = full.version();
            std::mt19937_64 same = rng;
            random_edit(folded, rng);
            random_edit(full, same);
            folded.commit();
            full.commit();
            ASSERT_EQ(seen(folded).props, seen(full).props);
            if (rng() % 4 == 0) {
                auto& other_folded = on_a ? b : a;
                auto& other_full = on_a ? full_b : full_a;
                ASSERT_TRUE(other_folded.import(folded.export_state()));
                ASSERT_TRUE(other_full.import(full.export_updates_since(before)));
                ASSERT_TRUE(other_full.import(full.export_updates_since(VersionVector{})));
            }
        }
        ASSERT_TRUE(a.import(b.export_state()));
        ASSERT_TRUE(b.import(a.export_state()));
        ASSERT_TRUE(full_a.import(full_b.export_updates_since(VersionVector{})));
        ASSERT_TRUE(full_b.import(full_a.export_updates_since(VersionVector{})));
        const Seen expected = seen(full_a);
        for (Document* d : {&a, &b, &full_b}) {
            auto got = seen(*d);
            EXPECT_EQ(got, expected) << describe(got) << "\nvs\n" << describe(expected);
        }
        if (testing::Test::HasFailure()) return;
    }
}

// Blobs damaged past their checksum (the checksum made to fit again): a
// refused import leaves the document as it was; an accepted one leaves a
// document whose snapshot reads back the same.
std::vector<std::uint8_t> reseal(std::vector<std::uint8_t> blob) {
    if (blob.size() < 14) return blob;
    auto hash = Blake3().update(std::span<const std::uint8_t>(blob).subspan(14)).finalize();
    std::copy(hash.begin(), hash.begin() + 8, blob.begin() + 6);
    return blob;
}

TEST(CrdtBlobReader, DamagedBlobsNeverBreakADocument) {
    std::mt19937_64 rng(base_seed() + 99);
    int accepted = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(base_seed() + 99));
        auto a = make_doc(1 + rng() % 3);
        for (int e = 0; e < 6; ++e) random_edit(a, rng);
        auto blob = rng() % 2 == 0 ? a.export_snapshot() : a.export_updates_since(VersionVector{});
        switch (rng() % 3) {
        case 0:
            for (int k = 0, n = 1 + rng() % 3; k < n; ++k) blob[14 + rng() % (blob.size() - 14)] ^= 1 << (rng() % 8);
            break;
        case 1: blob.resize(14 + rng() % (blob.size() - 14)); break;
        default: blob.insert(blob.begin() + 14 + rng() % (blob.size() - 14), static_cast<std::uint8_t>(rng())); break;
        }
        blob = reseal(std::move(blob));
        auto target = make_doc(50);
        ASSERT_TRUE(target.map_set(props, "mine", 1));
        auto before = seen(target);
        auto status = target.import(blob);
        if (!status) {
            EXPECT_EQ(seen(target), before);
            continue;
        }
        ++accepted;
        auto copy = make_doc(51);
        ASSERT_TRUE(copy.import(target.export_snapshot()));
        auto s1 = seen(copy), s2 = seen(target);
        EXPECT_EQ(s1.props, s2.props);
        EXPECT_EQ(s1.items, s2.items);
        EXPECT_EQ(s1.body, s2.body);
        EXPECT_EQ(s1.version, s2.version);
        (void)decode_blob_meta(blob);
    }
    // Some damage is harmless (a changed value): the accepting path is walked too.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace velvary::zorbin::crdt
