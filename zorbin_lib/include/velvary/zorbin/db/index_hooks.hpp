#pragma once
// Where the query and search indexes join a write: every write of a resource
// or commit calls these while it gathers its batch, so their entries change
// in the same write transaction as the resource. The database's own atom
// indexes do not go through here. The base class keeps nothing.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

class Db;

// A stored plugin trigger as the trigger pass needs it: its flags and its
// query in stored form (or why that form cannot be made).
struct DecodedTrigger {
    Result<Bytes> encoded_query = Bytes{};
    bool on_enter = false;
    bool on_leave = false;
};

// A members-index key split into its filter digest and member subject.
struct MembersKeyParts {
    Bytes filter;
    std::string member;
};

class IndexHooks {
public:
    virtual ~IndexHooks() = default;

    // Watched-query members: the puts (removal false) or removes (removal
    // true) of members-index entries that this index atom of the resource causes.
    virtual Result<void> check_atom(Db&, const IndexAtom&, const Atom&, bool /*removal*/, const Resource&,
                                    std::vector<StorageOp>&) {
        return {};
    }
    // Re-sorts the members of the watched queries a changed resource is in.
    virtual Result<void> reindex_members(Db&, const Resource& /*old*/, const Resource& /*now*/,
                                         std::vector<StorageOp>&) {
        return {};
    }
    // Full text: the entries of a written resource, and the removal of a subject's.
    virtual Result<void> index_text(Db&, const Resource&, std::vector<StorageOp>&) { return {}; }
    virtual Result<void> remove_text(Db&, std::string_view /*canonical*/, std::vector<StorageOp>&) { return {}; }

    // After a whole resource was written and before its change notice: the lens upkeep.
    virtual void after_resource_write(Db&, const Resource&) {}

    // Nothing for a key that does not parse.
    virtual std::optional<MembersKeyParts> split_members_key(std::span<const std::uint8_t>) { return std::nullopt; }
    // The error text is the decoder's.
    virtual Result<DecodedTrigger> decode_trigger(std::span<const std::uint8_t>) {
        return fail("no plugin trigger reader is installed");
    }
};

// Members keys and stored triggers read in their stored forms, and the
// full-text entries of every write; the base of the hooks a database starts with.
class StoredFormHooks : public IndexHooks {
public:
    std::optional<MembersKeyParts> split_members_key(std::span<const std::uint8_t> key) override;
    Result<DecodedTrigger> decode_trigger(std::span<const std::uint8_t> value) override;
    Result<void> index_text(Db& db, const Resource& resource, std::vector<StorageOp>& batch) override;
    Result<void> remove_text(Db& db, std::string_view canonical, std::vector<StorageOp>& batch) override;
};

// What a database starts with (and goes back to when its hooks are cleared).
std::shared_ptr<IndexHooks> default_index_hooks();

// The hooks a database writes with. Every write takes them, and so do the
// sync's announcements after its batches, outside the writer's turn; the
// slot keeps a lock of its own, held only to take or swap the handle.
class IndexHookSlot {
public:
    IndexHookSlot() : hooks_(default_index_hooks()) {}
    // No hooks puts the defaults back.
    void set(std::shared_ptr<IndexHooks> hooks);
    std::shared_ptr<IndexHooks> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<IndexHooks> hooks_;
};

}  // namespace velvary::zorbin::db
