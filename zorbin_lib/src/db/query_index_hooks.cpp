// Members-index keys and stored plugin triggers read with the query index's
// own readers, and the full-text entries of each write, under every
// database's hooks.
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/index_hooks.hpp"
#include "velvary/zorbin/query/members_index.hpp"
#include "velvary/zorbin/query/plugin_trigger_reader.hpp"
#include "velvary/zorbin/query/query_filter.hpp"
#include "velvary/zorbin/query/search_index.hpp"

namespace velvary::zorbin::db {

std::optional<MembersKeyParts> StoredFormHooks::split_members_key(std::span<const std::uint8_t> key) {
    auto parsed = parse_members_key_owned(key);
    if (!parsed) return std::nullopt;
    return MembersKeyParts{Bytes(parsed->digest.begin(), parsed->digest.end()), std::move(parsed->subject)};
}

Result<DecodedTrigger> StoredFormHooks::decode_trigger(std::span<const std::uint8_t> value) {
    BinaryReader reader(value);
    auto trigger = read_plugin_trigger(reader);
    if (!trigger) return fail(trigger.error().message);
    DecodedTrigger out;
    out.encoded_query = trigger->query.encode();
    out.on_enter = trigger->on_enter;
    out.on_leave = trigger->on_leave;
    return out;
}

// Documents are filed under the subject as the store keys it (rebased on its
// base URL), the key the full build and every removal use: filed under the
// text a writer happened to give, a rebased subject's document would outlive
// the resource.
Result<void> StoredFormHooks::index_text(Db& db, const Resource& resource, std::vector<StorageOp>& batch) {
    return index_resource_text(db.backend(), resource, db.parse_subject(resource.subject().fmt()).to_canonical_string(),
                               batch);
}

Result<void> StoredFormHooks::remove_text(Db& db, std::string_view canonical, std::vector<StorageOp>& batch) {
    const std::string keyed = db.parse_subject(canonical).to_canonical_string();
    if (auto removed = remove_from_search_index(db.backend(), keyed, batch); !removed) return removed;
    if (keyed == canonical) return {};
    return remove_from_search_index(db.backend(), canonical, batch);
}

std::shared_ptr<IndexHooks> default_index_hooks() { return make_watched_query_hooks(); }

void IndexHookSlot::set(std::shared_ptr<IndexHooks> hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = hooks ? std::move(hooks) : default_index_hooks();
}

std::shared_ptr<IndexHooks> IndexHookSlot::get() const {
    std::lock_guard lock(mutex_);
    return hooks_;
}

}  // namespace velvary::zorbin::db
