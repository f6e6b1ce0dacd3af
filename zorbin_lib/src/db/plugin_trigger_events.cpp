// Writing a batch: a plugin's trigger on a watched query hears of the
// members that entered or left it, through an event stored in the same
// write transaction as the change. Listeners hear of every members-index
// operation after the write.
#include <map>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/protocol/random.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/plugin_triggers.hpp"
#include "velvary/zorbin/query/members_index.hpp"

namespace velvary::zorbin::db {

namespace {

std::string random_tail() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{protocol::random_u64()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out(24, ' ');
    for (char& c : out) c = alphabet[pick(generator)];
    return out;
}

// Times before 1970 are written as 0.
std::int64_t not_negative(std::int64_t ms) { return ms < 0 ? 0 : ms; }

// Takes out every put that repeats the operation right before it (the same
// put: table, key and value): it changes nothing in the file, yet each would
// be coded, watched and weighed again on its way there. A long token that
// repeats a trigram ("xxxx…") files the same trigram entry once per repeat.
// The members index keeps all of its operations: listeners hear of each.
void drop_repeated_puts(std::vector<StorageOp>& batch, std::uint8_t members) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        StorageOp& op = batch[i];
        if (kept > 0 && op.table != members && op.method == StorageOp::put_method && op == batch[kept - 1]) continue;
        if (kept != i) batch[kept] = std::move(op);
        ++kept;
    }
    batch.resize(kept);
}

}  // namespace

Result<std::vector<FoundTrigger>> find_plugin_triggers(Db& db, std::span<const std::uint8_t> filter) {
    auto hooks = db.index_hooks();
    std::vector<FoundTrigger> out;
    for (auto& entry : db.backend().scan_table(id(StorageTable::plugin_trigger))) {
        if (!entry) return std::unexpected(entry.error());
        auto decoded = hooks->decode_trigger(entry->second);
        if (!decoded) return fail("Failed to decode PluginTrigger: " + decoded.error().message);
        if (!decoded->encoded_query) return std::unexpected(decoded->encoded_query.error());
        if (filter.size() != 16 || !std::ranges::equal(zorbin::filter_digest(*decoded->encoded_query), filter)) continue;
        auto key = split_plugin_trigger_key(entry->first);
        if (!key) return std::unexpected(key.error());
        out.push_back(FoundTrigger{std::move(key->first), std::move(key->second), decoded->on_enter, decoded->on_leave});
    }
    return out;
}

Result<void> Db::write_batch(std::vector<StorageOp>& batch, const std::optional<std::string>& origin,
                             bool take_values) {
    auto hooks = index_hooks();
    const std::uint8_t members = id(StorageTable::members_index_v6);

    std::map<std::pair<Bytes, std::string>, std::int64_t> net;
    for (const auto& op : batch) {
        if (op.table != members) continue;
        auto parts = hooks->split_members_key(op.key);
        if (!parts) continue;
        net[{std::move(parts->filter), std::move(parts->member)}] += op.method == StorageOp::put_method ? 1 : -1;
    }

    std::vector<StorageOp> events;
    for (const auto& [pair, count] : net) {
        if (count == 0) continue;
        auto triggers = find_plugin_triggers(*this, pair.first);
        if (!triggers) return std::unexpected(triggers.error());
        const bool enter = count > 0;
        for (const auto& trigger : *triggers) {
            if (enter ? !trigger.on_enter : !trigger.on_leave) continue;
            PluginEvent event;
            event.id = fmt::format("{:020}-{}", not_negative(clock_()), random_tail());
            event.at = not_negative(clock_());
            event.key = PluginEventKey{trigger.drive, trigger.plugin};
            event.subject = pair.second;
            event.edge = enter ? PluginEdge::Enter : PluginEdge::Leave;
            std::string json;
            event.serialize(json);
            events.push_back(StorageOp::put(id(StorageTable::plugin_meta), to_bytes(event.storage_key()), to_bytes(json)));
        }
    }
    for (auto& op : events) batch.push_back(std::move(op));

    drop_repeated_puts(batch, members);
    // Only the members index's keys are read after the write.
    if (auto written = take_values ? backend().apply_taking_values(batch) : backend().apply(batch); !written)
        return written;

    std::vector<MembersChange> changes;
    for (const auto& op : batch) {
        if (op.table != members) continue;
        auto parts = hooks->split_members_key(op.key);
        if (!parts) continue;
        changes.push_back(MembersChange{std::move(parts->filter), std::move(parts->member), origin,
                                        op.method == StorageOp::put_method});
    }
    if (!changes.empty()) {
        for (const auto& change : changes) send_members_change(change);
        // The same on the one channel of every change.
        for (const auto& change : changes) {
            ChangeNotice notice{parse_subject(change.member), std::nullopt};
            notice.kind = ChangeNotice::Kind::MembersChanged;
            notice.origin = change.origin;
            notice.filter_hash = change.filter_hash;
            notice.member = change.member;
            notice.added = change.added;
            send_change(notice);
        }
    }
    return {};
}

}  // namespace velvary::zorbin::db
