/*
 * Keeps the JSON text of commits in the envelopes table, under keys that group them by subject and
 * sort them by time. Writes go through the caller's batch, while reads scan by subject prefix. A
 * creating commit whose signature is the subject's own id is not written there at first;
 * load_commit_envelope finds it under its commit subject when the table has nothing. The key
 * builder and decode_envelope_entry share one byte layout and must change together.
 */
#include "velvary/zorbin/commit_envelopes.hpp"

#include <unicode/utf8.h>

#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/json_qv.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::zorbin {

namespace {

Result<std::string> json_text_of(const Resource& resource) {
    auto doc = resource.to_json_qv();
    if (!doc) return std::unexpected(doc.error());
    return json_qv_text(*doc);
}

}  // namespace

// The closing zero byte ends the subject, so a scan for "ab" does not also match entries of "abc".
Bytes envelope_key_prefix(std::string_view subject) {
    Bytes out = to_bytes(canonical_subject_string(subject));
    out.push_back(0x00);
    return out;
}

// Layout: subject, zero, eight time bytes, zero, commit id. The time is written high byte first so
// that byte order equals time order; 258 ends in 01 02. Negative times become 0, as the unsigned
// cast would otherwise sort them after every real time.
Bytes envelope_key(std::string_view subject, std::int64_t created_at, std::string_view commit_id) {
    Bytes out = envelope_key_prefix(subject);
    auto t = static_cast<std::uint64_t>(created_at > 0 ? created_at : 0);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(t >> shift));
    out.push_back(0x00);
    out.insert(out.end(), commit_id.begin(), commit_id.end());
    return out;
}

// Reverses envelope_key and returns nothing for a key or value that does not fit. The subject
// comes back in its canonical form, which may differ from the spelling a caller used.
std::optional<CommitEnvelope> decode_envelope_entry(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> value) {
    std::size_t zero = 0;
    while (zero < key.size() && key[zero] != 0x00) ++zero;
    if (zero == key.size()) return std::nullopt;
    auto subject = key.subspan(0, zero);
    if (!protocol::is_valid_utf8(subject)) return std::nullopt;
    auto rest = key.subspan(zero + 1);
    // The time bytes may themselves be zero, so the second separator is expected at a fixed place
    // instead of being searched for. Nine bytes is the minimum, which allows an empty commit id.
    if (rest.size() < 9 || rest[8] != 0x00) return std::nullopt;
    std::uint64_t t = 0;
    for (int i = 0; i < 8; ++i) t = (t << 8) | rest[i];
    auto id = rest.subspan(9);
    if (!protocol::is_valid_utf8(id) || !protocol::is_valid_utf8(value)) return std::nullopt;
    return CommitEnvelope{std::string(subject.begin(), subject.end()), std::string(id.begin(), id.end()),
                          std::string(value.begin(), value.end()), static_cast<std::int64_t>(t)};
}

// Only adds operations to the batch, so nothing changes until the caller writes it. Unsigned
// commits are skipped, since the signature serves as the commit id in the key.
Result<void> record_commit_envelope(Storelike& store, const AppliedCommitInfo& applied, std::vector<StorageOp>& batch) {
    if (!applied.signature) return {};
    auto json = json_text_of(applied.commit_resource);
    if (!json) return std::unexpected(json.error());
    Bytes key = envelope_key(applied.subject, applied.created_at, *applied.signature);
    // A create is a genesis commit or one that takes the subject from absent to present. If the
    // resource does not exist afterwards, the commit is recorded like any other.
    bool created = applied.is_genesis || (!applied.existed_before && applied.exists_after);
    if (created && applied.exists_after) {
        auto id = commit_id_from_subject(applied.subject);
        // Found under its commit subject instead.
        if (id && *id == *applied.signature) return {};
    }
    Bytes prefix = envelope_key_prefix(applied.subject);
    // Before the first entry is added, the creating commit is copied in. Once the table holds an
    // entry, subject_envelopes no longer falls back to load_commit_envelope, and the create would
    // vanish from the history.
    if (store.keep_envelope_history()) {
        auto existing = store.backend().scan_prefix(table::envelopes, prefix);
        if (existing.empty()) {
            if (auto creating = load_commit_envelope(store, applied.subject)) {
                batch.push_back(StorageOp::put(table::envelopes,
                                               envelope_key(applied.subject, creating->created_at, creating->commit_id),
                                               to_bytes(creating->json)));
            }
        }
    }
    // Without history only the newest recorded entry stays, so the subject's other entries are
    // removed in the same batch. An unreadable item stops the recording with an error.
    if (!store.keep_envelope_history()) {
        for (auto& item : store.backend().scan_prefix(table::envelopes, prefix)) {
            if (!item) return std::unexpected(item.error());
            if (item->first != key) batch.push_back(StorageOp::remove(table::envelopes, item->first));
        }
    }
    batch.push_back(StorageOp::put(table::envelopes, std::move(key), to_bytes(*json)));
    return {};
}

// Entries that cannot be read or decoded are skipped. The fallback runs when none is left, not
// only when the table is empty.
std::vector<CommitEnvelope> subject_envelopes(Storelike& store, std::string_view subject) {
    std::vector<CommitEnvelope> out;
    for (auto& item : store.backend().scan_prefix(table::envelopes, envelope_key_prefix(subject))) {
        if (!item) continue;
        if (auto e = decode_envelope_entry(item->first, item->second)) out.push_back(std::move(*e));
    }
    if (out.empty()) {
        if (auto creating = load_commit_envelope(store, subject)) out.push_back(std::move(*creating));
    }
    return out;
}

// Takes the last entry, which is the newest as long as the backend scans in key order. For equal
// times, the byte order of the commit ids decides.
std::optional<CommitEnvelope> latest_subject_envelope(Storelike& store, std::string_view subject) {
    auto all = subject_envelopes(store, subject);
    if (all.empty()) return std::nullopt;
    return std::move(all.back());
}

// Removes directly from the backend rather than through a batch, and carries on past entries that
// fail.
void remove_subject_envelopes(Storelike& store, std::string_view subject) {
    for (auto& item : store.backend().scan_prefix(table::envelopes, envelope_key_prefix(subject))) {
        if (item) (void)store.backend().remove(table::envelopes, item->first);
    }
}

// Works only for subjects that contain a commit id; the commit is then read as a resource of its
// own. It must have an integer createdAt, since the envelope needs a time. The subject is returned
// as passed in, not in canonical form.
std::optional<CommitEnvelope> load_commit_envelope(Storelike& store, std::string_view subject) {
    auto id = commit_id_from_subject(subject);
    if (!id) return std::nullopt;
    Subject commit_subject = Subject::parse("zorbin:commit:" + *id);
    auto stored = store.get_propvals_by_subject(commit_subject);
    if (!stored) return std::nullopt;
    Resource commit = Resource::from_propvals(commit_subject, std::move(stored->second));
    const Value* created_at = commit.find(property_url("createdAt"));
    if (!created_at) return std::nullopt;
    auto t = created_at->to_int();
    if (!t) return std::nullopt;
    auto json = json_text_of(commit);
    if (!json) return std::nullopt;
    return CommitEnvelope{std::string(subject), *id, std::move(*json), *t};
}

// Returns an empty string when no creator can be found.
std::string created_by_of(const Resource& resource) {
    if (const Value* by = resource.find(property_url("createdBy"))) return by->fmt();
    // Written before createdBy was kept: the message of the document's latest
    // change names who made it. A document that cannot be built names no one.
    Resource copy = resource.clone();
    if (!copy.ensure_materialized() || !copy.crdt_doc()) return {};
    return crdt_latest_message(*copy.crdt_doc()).value_or(std::string{});
}

}  // namespace velvary::zorbin
