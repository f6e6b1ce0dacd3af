/*
 * Gives writes a single order and builds the stack of backends that a store runs on. Each write
 * here takes a turn in the lane, runs on the inner backend and moves the counter before the turn
 * ends. Writes from two threads therefore never overlap, and the count moves in write order.
 */
#include "velvary/zorbin/db/storage_core.hpp"

#include "velvary/zorbin/db/store_codec.hpp"

namespace velvary::zorbin::db {

// Counted after the write, failed or not, so a reader that read the old
// figure either saw the write's data or sees the figure move.
void OrderedWriteBackend::counted() { writes_.fetch_add(1, std::memory_order_release); }

Result<void> OrderedWriteBackend::put(std::uint8_t table_id, const Bytes& key, const Bytes& value) {
    auto turn = lane_.take();
    auto done = inner_->put(table_id, key, value);
    counted();
    return done;
}

Result<void> OrderedWriteBackend::remove(std::uint8_t table_id, const Bytes& key) {
    auto turn = lane_.take();
    auto done = inner_->remove(table_id, key);
    counted();
    return done;
}

Result<void> OrderedWriteBackend::apply(const std::vector<StorageOp>& ops) {
    auto turn = lane_.take();
    auto done = inner_->apply(ops);
    counted();
    return done;
}

Result<void> OrderedWriteBackend::apply_taking_values(std::vector<StorageOp>& ops) {
    auto turn = lane_.take();
    auto done = inner_->apply_taking_values(ops);
    counted();
    return done;
}

Result<void> OrderedWriteBackend::clear_table(std::uint8_t table_id) {
    auto turn = lane_.take();
    auto done = inner_->clear_table(table_id);
    counted();
    return done;
}

Result<void> OrderedWriteBackend::commit_batch() {
    auto turn = lane_.take();
    auto done = inner_->commit_batch();
    counted();
    return done;
}

// Calls pass from the outside in: ordering, definition watching, value coding, file. Coding sits
// next to the file, so the layers above it handle plain values.
StorageCore::StorageCore(std::shared_ptr<StorageBackend> file)
    : backend_(std::make_shared<OrderedWriteBackend>(std::make_shared<DefinitionWatchingBackend>(
          std::make_shared<ValueCodingBackend>(std::move(file)), definitions_, resources_))) {}

}  // namespace velvary::zorbin::db
