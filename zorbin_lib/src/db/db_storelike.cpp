// The parts of the store interface the database answers plainly: writing a
// whole resource, raw transactions and change notices.
#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"

namespace velvary::zorbin::db {

Result<void> Db::add_resource_opts(const Resource& resource, bool, bool, bool overwrite_existing) {
    Subject subject = parse_subject(resource.subject().fmt());
    const std::string key = subject.to_canonical_string();
    SubjectLock lock = lock_subject(key);
    if (!overwrite_existing && has_resource(key)) return fail(fmt::format("{} already exists", key));
    std::vector<StorageOp> ops;
    if (auto pushed = push_resource_write_ops(*this, resource, ops); !pushed) return pushed;
    if (auto snapshot = resource.snapshot_bytes()) {
        ops.push_back(StorageOp::put(id(StorageTable::loro_snapshots), to_bytes(key), std::move(*snapshot)));
    }
    return backend_->apply(ops);
}

Result<void> Db::apply_transaction(const std::vector<StorageOp>& ops) { return backend_->apply(ops); }

Result<void> Db::remove_atom_from_index(const Subject&, std::string_view, const Value&, std::vector<StorageOp>&) {
    return {};
}

Result<void> Db::remove_from_search_index(std::string_view, std::vector<StorageOp>&) { return {}; }

void Db::subscribe(std::function<void(const ChangeNotice&)> listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(std::move(listener));
}

void Db::send_change(const ChangeNotice& notice) {
    std::vector<std::function<void(const ChangeNotice&)>> listeners;
    {
        std::lock_guard lock(listeners_mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(notice);
}

}  // namespace velvary::zorbin::db
