#pragma once
// The storage core of a database: the backend over the store file (its
// values coded, the definition cache told of every write) and the one writer
// every write goes through. Whoever writes, through the database or straight
// to its backend, writes in the writer's turn; reads never take it, so they
// go to the file's reader connections beside a running write.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velvary/zorbin/db/definition_cache.hpp"
#include "velvary/zorbin/db/forwarding_backend.hpp"
#include "velvary/zorbin/db/resource_cache.hpp"
#include "velvary/zorbin/db/write_lane.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

// A backend whose writes each take the writer's turn (at once when the
// calling thread already holds it: a step of the running write).
class OrderedWriteBackend final : public ForwardingBackend {
public:
    explicit OrderedWriteBackend(std::shared_ptr<StorageBackend> inner) : ForwardingBackend(std::move(inner)) {}

    WriteLane& lane() { return lane_; }
    const WriteLane& lane() const { return lane_; }
    // Writes handed on so far, each counted once it has gone through: a
    // reader that sees the same figure before and after a walk (and holds
    // the turn for the second look) knows no write came between.
    std::uint64_t writes() const { return writes_.load(std::memory_order_acquire); }

    // Writes take the turn; reads, begin_batch and flush (durability of
    // what was written, not a write of its own) are handed on as they are.
    Result<void> put(std::uint8_t table_id, const Bytes& key, const Bytes& value) override;
    Result<void> remove(std::uint8_t table_id, const Bytes& key) override;
    Result<void> apply(const std::vector<StorageOp>& ops) override;
    Result<void> apply_taking_values(std::vector<StorageOp>& ops) override;
    Result<void> clear_table(std::uint8_t table_id) override;
    Result<void> commit_batch() override;

private:
    void counted();

    // The lane lives with the backend: a holder of the backend handle (the
    // durable-flush thread) may outlast the database.
    WriteLane lane_;
    std::atomic<std::uint64_t> writes_{0};
};

class StorageCore {
public:
    // Wraps the file's backend in the value coding, the definition cache's
    // watch and the writer.
    explicit StorageCore(std::shared_ptr<StorageBackend> file);

    StorageBackend& backend() const { return *backend_; }
    std::weak_ptr<StorageBackend> weak_backend() const { return backend_; }
    DefinitionCache* definitions() const { return definitions_.get(); }
    // Stored resources as the database's reads built them, forgotten by every write that touches them.
    ResourceCache& resources() const { return *resources_; }

    // The writer's turn, held for the whole of one write.
    WriteLane::Turn turn() { return backend_->lane().take(); }
    // Writes running or waiting for their turn.
    std::size_t writers() const { return backend_->lane().users(); }
    std::uint64_t writes() const { return backend_->writes(); }
    // For the writer: a nested step of its write is running.
    bool nested_write_step() const { return backend_->lane().nested_step_running(); }

private:
    std::shared_ptr<DefinitionCache> definitions_ = std::make_shared<DefinitionCache>();
    std::shared_ptr<ResourceCache> resources_ = std::make_shared<ResourceCache>();
    std::shared_ptr<OrderedWriteBackend> backend_;
};

}  // namespace velvary::zorbin::db
