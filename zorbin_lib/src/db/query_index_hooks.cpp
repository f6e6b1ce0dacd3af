// Members-index keys and stored plugin triggers read with the query index's
// own readers, under every database's hooks.
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/index_hooks.hpp"
#include "velvary/zorbin/query/members_index.hpp"
#include "velvary/zorbin/query/plugin_trigger_reader.hpp"
#include "velvary/zorbin/query/query_filter.hpp"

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

std::shared_ptr<IndexHooks> default_index_hooks() { return make_watched_query_hooks(); }
}  // namespace velvary::zorbin::db
