#pragma once
// Folded snapshots written byte for byte, for tests that need folds a
// document would never write itself: heads that contradict other folds of
// the same operations.
#include <cstdint>
#include <string>
#include <vector>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/zorbin/crdt/document.hpp"

namespace velvary::zorbin::crdt::test {

// One fold: its version and heads, and the one entry of the root map
// "properties" it holds.
struct FoldSpec {
    VersionVector version;
    Frontiers heads;
    Lamport next_lamport = 0;
    std::string key;
    std::string text;
    Lamport lamport = 0;
    OpId writer;
};

// An entry of the root map "properties": key = text, written by `writer` at `lamport`.
struct FoldEntry {
    std::string key;
    std::string text;
    Lamport lamport = 0;
    OpId writer;
};

inline std::vector<std::uint8_t> folded_snapshot(const VersionVector& version, const Frontiers& heads,
                                                 Lamport next_lamport, const std::vector<FoldEntry>& entries) {
    std::vector<std::uint8_t> body;
    const auto varint = [&](std::uint64_t v) {
        while (v >= 0x80) {
            body.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        body.push_back(static_cast<std::uint8_t>(v));
    };
    const auto text = [&](const std::string& s) {
        varint(s.size());
        body.insert(body.end(), s.begin(), s.end());
    };
    std::uint64_t ops = 0;
    for (auto [peer, count] : version) ops += count;
    // Header: start and end versions, no outside dependencies, no times, the change count.
    varint(version.size());
    for (auto [peer, count] : version) {
        varint(peer);
        varint(0);
    }
    varint(version.size());
    for (auto [peer, count] : version) {
        varint(peer);
        varint(count);
    }
    varint(0);
    varint(0);
    varint(0);
    varint(ops);
    // The folded state: version, heads, next Lamport number, folded changes, no first or latest change.
    varint(version.size());
    for (auto [peer, count] : version) {
        varint(peer);
        varint(count);
    }
    varint(heads.size());
    for (auto id : heads) {
        varint(id.peer);
        varint(id.counter);
    }
    varint(next_lamport);
    varint(ops);
    body.push_back(0);
    body.push_back(0);
    // One map, the root "properties", with its entries; no lists, no texts.
    varint(1);
    body.push_back(0);
    text("properties");
    body.push_back(0);
    varint(entries.size());
    for (const auto& e : entries) {
        text(e.key);
        varint(e.lamport);
        varint(e.writer.peer);
        varint(e.writer.counter);
        body.push_back(0);  // not deleted
        body.push_back(0);  // a plain value
        body.push_back(5);  // of kind text
        text(e.text);
    }
    varint(0);
    varint(0);

    std::vector<std::uint8_t> blob{'Q', 'U', 'I', 'L', 2, 1};
    const auto hash = Blake3().update(body).finalize();
    blob.insert(blob.end(), hash.begin(), hash.begin() + 8);
    blob.insert(blob.end(), body.begin(), body.end());
    return blob;
}

inline std::vector<std::uint8_t> folded_snapshot(const FoldSpec& f) {
    return folded_snapshot(f.version, f.heads, f.next_lamport, {{f.key, f.text, f.lamport, f.writer}});
}

inline const std::string fold_key = "https://example.test/p";

// Two folds of one record that each read alone but cannot both be true:
// the first says 2:0 depends on 1:0 (its one head is 2:0), the second,
// holding 2:1 as well, that 1:0 depends on 2:1 (its one head is 1:0). Taken
// together they name no head at all.
inline std::vector<std::uint8_t> first_fold() {
    return folded_snapshot({{{1, 1}, {2, 1}}, {{2, 0}}, 2, fold_key, "legit", 1, {2, 0}});
}
inline std::vector<std::uint8_t> second_fold() {
    return folded_snapshot({{{1, 1}, {2, 2}}, {{1, 0}}, 3, fold_key, "crafted", 2, {2, 1}});
}

}  // namespace velvary::zorbin::crdt::test
