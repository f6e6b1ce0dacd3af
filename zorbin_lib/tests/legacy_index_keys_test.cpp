#include "velvary/zorbin/legacy_index_keys.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

// The key text with 0xFF shown as '|'.
std::string shown(const Bytes& key) {
    std::string out;
    for (auto b : key) out.push_back(b == 0xFF ? '|' : static_cast<char>(b));
    return out;
}

TEST(LegacyIndexKeys, LongLayoutOfBothIndexes) {
    struct Case {
        std::string property, ref, sort, subject, reference_key, pvs_key;
    };
    const std::string name = property_url("name");
    const std::vector<Case> cases = {
        // Same sort and reference value: the value appears twice; the ontology URL stays in full.
        {name, "abc", "abc", "https://example.test/s", "abc|" + name + "|abc|https://example.test/s",
         name + "|abc|abc|https://example.test/s"},
        // An empty sort value leaves two separators side by side before the subject.
        {"https://example.test/p", "v", "", "https://example.test/s", "v|https://example.test/p||https://example.test/s",
         "https://example.test/p|v||https://example.test/s"},
        // The subject is copied as the atom holds it, did:qv: form included.
        {"https://example.test/p", "r", "s", "did:qv:abc", "r|https://example.test/p|s|did:qv:abc",
         "https://example.test/p|r|s|did:qv:abc"},
    };
    for (const auto& c : cases) {
        auto [reference, pvs] = atom_index_removal_ops(IndexAtom{Subject::parse(c.subject), c.property, c.ref, c.sort});
        EXPECT_EQ(shown(reference.key), c.reference_key);
        EXPECT_EQ(shown(pvs.key), c.pvs_key);
        EXPECT_EQ(reference.table, 4);
        EXPECT_EQ(pvs.table, 3);
        EXPECT_EQ(reference.method, StorageOp::delete_method);
        EXPECT_EQ(pvs.method, StorageOp::delete_method);
        EXPECT_FALSE(reference.value);
        EXPECT_FALSE(pvs.value);
    }
}

}  // namespace
}  // namespace velvary::zorbin
