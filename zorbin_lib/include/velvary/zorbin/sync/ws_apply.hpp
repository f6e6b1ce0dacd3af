#pragma once
// Entries pushed by the hub, merged into the stored documents of their
// subjects and written back with their snapshots and index entries.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/sync/protocol.hpp"

namespace velvary::zorbin::db {
class Db;
}

namespace velvary::zorbin::sync {

// The number of entries that made a resource (repeats of a subject counted);
// a write error ends the import and is given back.
Result<std::uint64_t> import_sync_update(db::Db& db, const std::vector<SyncPushEntry>& entries);

// Asked of every rebuilt resource, in entry order, before it counts: a
// resource it turns down is neither counted nor written. The sync session
// keeps what the hub pushes inside the drive it is syncing.
using ImportAdmit = std::function<bool(const Resource& rebuilt)>;
Result<std::uint64_t> import_sync_update(db::Db& db, const std::vector<SyncPushEntry>& entries,
                                         const ImportAdmit& admit);

// What an importer that runs again and again (a sync pass after another)
// has already warned of: an entry refused is named once per subject and
// bytes, however often the hub pushes it again.
struct ImportNotes {
    std::set<std::string> refused;
};
Result<std::uint64_t> import_sync_update(db::Db& db, const std::vector<SyncPushEntry>& entries,
                                         const ImportAdmit& admit, ImportNotes* notes);
// The same, taking the entries: each one's bytes are let go once merged.
Result<std::uint64_t> import_sync_update(db::Db& db, std::vector<SyncPushEntry>&& entries, const ImportAdmit& admit,
                                         ImportNotes* notes);

}  // namespace velvary::zorbin::sync
