#include "velvary/zorbin/db/storage_core.hpp"

#include "velvary/zorbin/db/store_codec.hpp"

namespace velvary::zorbin::db {

Result<void> OrderedWriteBackend::put(std::uint8_t table_id, const Bytes& key, const Bytes& value) {
    auto turn = lane_.take();
    return inner_->put(table_id, key, value);
}

Result<void> OrderedWriteBackend::remove(std::uint8_t table_id, const Bytes& key) {
    auto turn = lane_.take();
    return inner_->remove(table_id, key);
}

Result<void> OrderedWriteBackend::apply(const std::vector<StorageOp>& ops) {
    auto turn = lane_.take();
    return inner_->apply(ops);
}

Result<void> OrderedWriteBackend::clear_table(std::uint8_t table_id) {
    auto turn = lane_.take();
    return inner_->clear_table(table_id);
}

Result<void> OrderedWriteBackend::commit_batch() {
    auto turn = lane_.take();
    return inner_->commit_batch();
}

StorageCore::StorageCore(std::shared_ptr<StorageBackend> file)
    : backend_(std::make_shared<OrderedWriteBackend>(std::make_shared<DefinitionWatchingBackend>(
          std::make_shared<ValueCodingBackend>(std::move(file)), definitions_, resources_))) {}

}  // namespace velvary::zorbin::db
