/*
 * Each call goes straight to the method of the same name on the wrapped backend and never passes
 * through another method of this class, so a layer that overrides put sees nothing of the puts
 * arriving through apply, and has to override each path it cares about.
 */
#pragma once
// A backend layered over another: every call is handed on as it is, and a
// layer (the value coding, the definition cache's watch, the writer's
// order) overrides only the calls it adds something to.

#include <memory>
#include <utility>
#include <vector>

#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

class ForwardingBackend : public StorageBackend {
public:
    // The pointer must not be null, because every call dereferences it unchecked. Shared ownership
    // keeps the wrapped backend alive at least as long as this layer.
    explicit ForwardingBackend(std::shared_ptr<StorageBackend> inner) : inner_(std::move(inner)) {}

    Result<void> put(std::uint8_t table_id, const Bytes& key, const Bytes& value) override {
        return inner_->put(table_id, key, value);
    }
    Result<void> remove(std::uint8_t table_id, const Bytes& key) override { return inner_->remove(table_id, key); }
    // Separate from read, which alone can report an error: a layer that changes stored values must
    // cover both, and the scans too.
    std::optional<Bytes> get(std::uint8_t table_id, const Bytes& key) const override { return inner_->get(table_id, key); }
    std::vector<Result<KeyValue>> scan_prefix(std::uint8_t table_id, const Bytes& prefix) const override {
        return inner_->scan_prefix(table_id, prefix);
    }
    Result<void> apply(const std::vector<StorageOp>& ops) override { return inner_->apply(ops); }
    // The list is not const, so the caller should not count on its values afterwards.
    Result<void> apply_taking_values(std::vector<StorageOp>& ops) override { return inner_->apply_taking_values(ops); }
    Result<void> flush() override { return inner_->flush(); }
    Result<std::optional<Bytes>> read(std::uint8_t table_id, const Bytes& key) const override {
        return inner_->read(table_id, key);
    }
    Result<bool> contains_key(std::uint8_t table_id, const Bytes& key) const override {
        return inner_->contains_key(table_id, key);
    }
    std::vector<Result<KeyValue>> scan_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                             bool reverse) const override {
        return inner_->scan_range(table_id, start, end, reverse);
    }
    Result<std::vector<KeyValue>> read_range(std::uint8_t table_id, const Bytes& start, const Bytes& end,
                                             std::uint64_t limit) const override {
        return inner_->read_range(table_id, start, end, limit);
    }
    std::vector<Result<KeyValue>> scan_table(std::uint8_t table_id) const override { return inner_->scan_table(table_id); }
    Result<std::optional<KeyValue>> first_entry(std::uint8_t table_id) const override {
        return inner_->first_entry(table_id);
    }
    Result<void> clear_table(std::uint8_t table_id) override { return inner_->clear_table(table_id); }
    // The open batch is the wrapped backend's state; nothing is buffered here, so commit_batch
    // must reach that same backend.
    void begin_batch() override { inner_->begin_batch(); }
    Result<void> commit_batch() override { return inner_->commit_batch(); }
    Result<std::uint64_t> count_entries(std::uint8_t table_id) const override { return inner_->count_entries(table_id); }
    std::unique_ptr<ReadView> read_view() const override { return inner_->read_view(); }

    // Calls made through this handle skip whatever a layer overrides. The reference is valid only
    // while this object lives.
    const std::shared_ptr<StorageBackend>& inner() const { return inner_; }

protected:
    std::shared_ptr<StorageBackend> inner_;
};

}  // namespace velvary::zorbin::db
