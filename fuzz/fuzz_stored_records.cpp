// Stored resource records and the database's small records, as a damaged or
// foreign store file hands them over: the first byte picks the reader, the
// second the key length, then the key and the stored value.
#include "fuzz_support.hpp"

#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/memory_store.hpp"

using namespace velvary;
using namespace velvary::zorbin::db;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t key_size = std::min<std::size_t>(data[1], size - 2);
    zorbin::Bytes key(data + 2, data + 2 + key_size);
    zorbin::Bytes value(data + 2 + key_size, data + size);
    std::string key_text(key.begin(), key.end());
    auto backend = std::make_shared<zorbin::MemoryBackend>();
    switch (data[0] % 4) {
        case 0: {
            auto resource = resource_from_stored(key, value, true, std::nullopt);
            if (!resource || !*resource) return 0;
            auto again = zorbin::encode_propvals((*resource)->propvals());
            if (!again) return 0;
            auto back = zorbin::decode_propvals(*again);
            fuzz::check(back && back->size() == (*resource)->propvals().size(), "a stored record does not read back");
            return 0;
        }
        case 1: {
            // Raw bytes in the file: the value coding and the record reader together.
            (void)backend->put(id(StorageTable::resources_v3), key, value);
            (void)backend->put(id(StorageTable::loro_snapshots), key, value);
            (void)backend->put(id(StorageTable::did_mapping), key, value);
            Db db("/nonexistent", backend, std::nullopt);
            (void)db.load_resource(key_text);
            (void)db.get_crdt_snapshot(key_text);
            (void)db.get_did_mapping(key_text);
            auto scan = db.all_resources(data[0] & 0x80);
            while (auto item = scan.next()) {
            }
            return 0;
        }
        default: {
            (void)backend->put(id(StorageTable::plugin_meta), zorbin::to_bytes("active_drive"), value);
            (void)backend->put(id(StorageTable::plugin_meta), zorbin::to_bytes("defaults_fingerprint"), value);
            Db db("/nonexistent", backend, std::nullopt);
            auto drive = db.get_active_drive();
            auto fingerprint = db.get_defaults_fingerprint();
            fuzz::check(fingerprint.has_value(), "a stored fingerprint read failed");
            fuzz::check(drive == *fingerprint, "two readers of the same metadata text disagree");
            if (drive) fuzz::check(zorbin::to_bytes(*drive) == value, "a metadata text changed when read");
            return 0;
        }
    }
}
