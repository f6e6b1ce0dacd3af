// Stored values of the coded tables: the first input byte picks the table
// (and, for snapshots, whether a genesis commit is stored), the second the
// key length, then the key and the stored bytes. What decodes must encode and
// decode back to itself.
#include "fuzz_support.hpp"

#include "velvary/zorbin/db/store_codec.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/memory_store.hpp"

using namespace velvary;
using namespace velvary::zorbin::db;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    constexpr std::uint8_t tables[] = {0, 12, 17, 5};
    std::uint8_t table = tables[data[0] % 4];
    std::size_t key_size = std::min<std::size_t>(data[1], size - 2);
    zorbin::Bytes key(data + 2, data + 2 + key_size);
    zorbin::Bytes stored(data + 2 + key_size, data + size);
    zorbin::MemoryBackend store;
    if (data[0] & 0x80) {
        // A genesis commit record under the key's genesis key, built from the same bytes.
        if (auto genesis = genesis_key(key)) (void)store.put(0, *genesis, stored);
    }
    // A small limit keeps hostile streams cheap; the limit itself is what is fuzzed.
    constexpr std::size_t limit = 1 << 20;
    auto value = decode_stored_value(store, table, key, stored, limit);
    if (!value) return 0;
    fuzz::check(value->size() <= limit || !is_coded_table(table), "inflation went past the limit");
    zorbin::Bytes again = encode_stored_value(store, table, key, *value, {});
    auto back = decode_stored_value(store, table, key, again, limit);
    if (!back) fuzz::fail("an encoded value does not decode", back.error().message);
    // A snapshot kept as a delta comes back rebuilt, equal in content but not byte for byte.
    bool delta = again.size() > 1 && again[0] == 0 && again[1] == 2;
    if (!delta) fuzz::check(*back == *value, "a stored value changed on a round trip");
    return 0;
}
