#include <map>
#include <vector>

#include "velvary/store/hub_sync.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/subject.hpp"
#include "velvary/zorbin/sync/protocol.hpp"
#include "velvary/zorbin/sync/ws_apply.hpp"

namespace velvary::store {

namespace sync = zorbin::sync;
using sync::FrameKind;
using zorbin::Subject;

namespace {

constexpr std::string_view product_name = "Velvary";

std::uint8_t kind_byte(FrameKind kind) { return static_cast<std::uint8_t>(kind); }

std::span<const std::uint8_t> body_of(const zorbin::Bytes& frame) {
    return std::span<const std::uint8_t>(frame).subspan(1);
}

std::string canonical(std::string_view text) { return Subject::parse(text).to_canonical_string(); }

std::optional<std::string> parent_of(const zorbin::Resource& resource) {
    const zorbin::Value* parent = resource.find(zorbin::property_url("parent"));
    if (!parent) return std::nullopt;
    return canonical(parent->fmt());
}

bool is_did_drive(std::string_view drive) { return Subject::parse(drive).kind() == Subject::Kind::Did; }

// What the hub may push into the drive: what is in it already, or (for a
// did drive) a resource new to this store whose parent is in it, or (for a
// server drive) a subject under the drive's address. Admitted subjects join
// the scope, so a later entry can hang below them.
class ScopeGuard {
public:
    ScopeGuard(zorbin::db::Db& db, std::string_view drive, std::set<std::string>& scope)
        : db_(db), did_(is_did_drive(drive)), prefix_(canonical(drive)), scope_(scope) {}

    bool admit(const zorbin::Resource& resource) {
        const std::string subject = resource.subject().to_canonical_string();
        if (scope_.contains(subject)) return true;
        bool inside = false;
        if (did_) {
            const auto parent = parent_of(resource);
            inside = parent && scope_.contains(*parent) && !held(subject);
        } else {
            inside = subject.starts_with(prefix_);
        }
        if (inside) scope_.insert(subject);
        return inside;
    }

private:
    // A resource already stored outside the drive must not be moved into it.
    bool held(const std::string& subject) const {
        return db_.get_crdt_snapshot(subject).has_value() || db_.get_resource_local(subject).has_value();
    }

    zorbin::db::Db& db_;
    bool did_;
    std::string prefix_;
    std::set<std::string>& scope_;
};

// The next frame whole: one too large to keep ends the session, except where
// the exchange takes it on its own.
StoreResult<zorbin::Bytes> whole_frame(HubConnection& connection) {
    auto next = receive_hub_frame(connection);
    if (!next) return std::unexpected(next.error());
    if (next->cut) return std::unexpected(std::string(hub_too_large));
    return std::move(next->payload);
}

std::string too_large_key(std::string_view message, const std::string& subject) {
    return std::string(message) + "\n" + subject;
}

constexpr std::string_view history_too_large =
    "a record's history is too large to send to the hub; its state is sent instead";

void warn_too_large(const SessionBounds& bounds, std::string_view message, const std::string& subject,
                    std::uint64_t bytes) {
    if (bounds.too_large && !bounds.too_large->note(too_large_key(message, subject))) return;
    zorbin::log_event(spdlog::level::warn, "velvary_store", message,
                      {{"subject", subject}, {"bytes", std::to_string(bytes)}});
}

struct SessionState {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t awaiting_acks = 0;
    bool diff_received = false;
    bool awaiting_pushes = false;
};

// The frames of a pull, grouped as the protocol groups them, each entry let
// go once it is in its frame: the pull is held once, not as entries and
// frames both.
std::vector<zorbin::Bytes> encode_push_frames_consuming(std::string_view drive,
                                                        std::vector<sync::SyncPushEntry> entries) {
    std::vector<zorbin::Bytes> frames;
    if (entries.empty()) {
        frames.push_back(sync::encode_sync_push_frame(drive, {}, true));
        return frames;
    }
    const auto cost = [](const sync::SyncPushEntry& entry) { return entry.subject.size() + entry.data.size() + 6; };
    std::size_t start = 0;
    while (start < entries.size()) {
        // The first entry belongs to its frame however large it is.
        std::size_t size = cost(entries[start]);
        std::size_t end = start + 1;
        while (end < entries.size() && end - start < sync::max_push_entries) {
            size += cost(entries[end]);
            if (size > sync::max_push_bytes) break;
            ++end;
        }
        frames.push_back(sync::encode_sync_push_frame(
            drive, std::span<const sync::SyncPushEntry>(entries).subspan(start, end - start), end == entries.size()));
        for (std::size_t i = start; i < end; ++i) zorbin::Bytes().swap(entries[i].data);
        start = end;
    }
    return frames;
}

// The hub is served only what lies in the drive. The frames are built on
// the store, one copy of what is asked for, and sent off it.
StoreResult<void> serve_pull(StoreAccess& store, HubConnection& connection, std::string_view drive,
                             const std::vector<std::string>& pull, const std::set<std::string>& scope,
                             const SessionBounds& bounds, SessionState& state) {
    std::uint64_t served = 0;
    auto frames = on_store(store, [&](PlayerStore& s) -> StoreResult<std::vector<zorbin::Bytes>> {
        auto entries = pull_entries(*s.db, pull, scope, bounds);
        served = entries.size();
        return encode_push_frames_consuming(drive, std::move(entries));
    });
    if (!frames) return std::unexpected(frames.error());
    for (auto& frame : *frames) {
        state.awaiting_acks += 1;
        auto sent = send_hub_frame(connection, frame);
        // What went is let go at once.
        zorbin::Bytes().swap(frame);
        if (!sent) return sent;
    }
    state.sent += served;
    return {};
}

}  // namespace

std::string hub_refusal_text(std::span<const std::uint8_t> frame) {
    if (frame.empty()) return "the hub refused";
    auto refusal = sync::decode_refused(frame.subspan(1));
    if (!refusal) return "the hub refused";
    return "the hub refused: " + refusal->reason;
}

std::set<std::string> drive_scope(zorbin::db::Db& db, std::string_view drive) {
    const std::string root = canonical(drive);
    std::set<std::string> scope{root};
    const bool did = is_did_drive(drive);
    // One read of the store, record by record: one that does not decode is
    // passed over, so it cannot hide the drive's records stored after it.
    std::map<std::string, std::vector<std::string>> children;
    for (auto& entry : db.backend().scan_table(zorbin::db::id(zorbin::db::StorageTable::resources_v3))) {
        if (!entry) break;
        auto resource = zorbin::db::resource_from_stored(entry->first, entry->second, false, db.base_url());
        if (!resource || !*resource) continue;
        const std::string subject = (*resource)->subject().to_canonical_string();
        if (!did) {
            if (subject.starts_with(root)) scope.insert(subject);
            continue;
        }
        if (auto parent = parent_of(**resource)) children[*parent].push_back(subject);
    }
    if (!did) return scope;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string at = std::move(stack.back());
        stack.pop_back();
        const auto found = children.find(at);
        if (found == children.end()) continue;
        for (const auto& child : found->second)
            if (scope.insert(child).second) stack.push_back(child);
    }
    return scope;
}

std::vector<sync::SyncPushEntry> pull_entries(zorbin::db::Db& db, const std::vector<std::string>& pull,
                                              const std::set<std::string>& scope, const SessionBounds& bounds) {
    const auto base = db.base_url();
    // What the other side takes whole, the frame's own bytes aside.
    const std::size_t fits = bounds.max_message > hub_push_overhead ? bounds.max_message - hub_push_overhead : 0;
    std::vector<sync::SyncPushEntry> entries;
    for (const auto& text : pull) {
        const Subject subject = Subject::parse(text, base);
        const std::string key = subject.to_canonical_string();
        if (!scope.contains(key)) continue;
        // What the store holds: a pull is served on the store task, never by a fetch.
        auto resource = db.get_held_resource(subject);
        if (!resource) continue;
        auto snapshot = db.get_crdt_snapshot(key);
        if (!snapshot) continue;
        // The record with its whole history, not the folded state the store
        // reads every day: a store that takes it in can still go back to any
        // version it ever had. A stored state that does not read is served as
        // it is.
        // A history too long for that is sent as the record's state: the
        // other stores still take its latest values.
        const bool known_too_long = bounds.too_large && bounds.too_large->noted(too_large_key(history_too_large, text));
        if (const auto& doc = resource->crdt_doc(); doc && !known_too_long) {
            auto whole = zorbin::export_crdt_snapshot(*doc);
            if (whole.size() <= fits) {
                *snapshot = std::move(whole);
            } else if (snapshot->size() <= fits) {
                warn_too_large(bounds, history_too_large, text, whole.size());
            } else if (bounds.too_large) {
                bounds.too_large->note(too_large_key(history_too_large, text));
            }
        }
        if (snapshot->size() > fits) {
            warn_too_large(bounds, "a record is too large to send to the hub", text, snapshot->size());
            continue;
        }
        entries.push_back(sync::SyncPushEntry{text, std::move(*snapshot)});
    }
    return entries;
}

StoreResult<SyncCounts> run_sync_session(StoreAccess& store, HubConnection& connection, std::string_view origin,
                                         std::string_view drive, const zorbin::Agent& agent,
                                         const SessionBounds& bounds) {
    if (auto sent = send_hub_frame(connection, sync::encode_hello(product_name, {"commit-ok-slim", "canonical-scheme"}));
        !sent)
        return std::unexpected(sent.error());

    // Only the first frame may carry a challenge.
    std::string requested(origin);
    std::optional<zorbin::Bytes> pending;
    {
        auto first = whole_frame(connection);
        if (!first) return std::unexpected(first.error());
        if (!first->empty() && (*first)[0] == kind_byte(FrameKind::challenge)) {
            if (auto challenge = sync::decode_challenge(body_of(*first))) requested += "#" + *challenge;
        } else {
            pending = std::move(*first);
        }
    }
    auto auth = sync::encode_auth(agent, requested);
    if (!auth) return std::unexpected(auth.error().message);
    if (auto sent = send_hub_frame(connection, *auth); !sent) return std::unexpected(sent.error());
    for (;;) {
        zorbin::Bytes frame;
        if (pending) {
            frame = std::move(*pending);
            pending.reset();
        } else {
            auto next = whole_frame(connection);
            if (!next) return std::unexpected(next.error());
            frame = std::move(*next);
        }
        if (frame.empty()) continue;
        if (frame[0] == kind_byte(FrameKind::auth_ok)) break;
        if (frame[0] == kind_byte(FrameKind::refused)) return std::unexpected(hub_refusal_text(frame));
    }

    std::set<std::string> scope;
    auto stated = on_store(store, [&](PlayerStore& s) -> StoreResult<zorbin::Bytes> {
        scope = drive_scope(*s.db, drive);
        const auto vectors = sync::collect_version_vectors(*s.db, scope);
        const auto peers = sync::version_peers(vectors);
        return sync::encode_sync_state(drive, sync::state_digest(vectors), peers,
                                       sync::version_counters(vectors, peers));
    });
    if (!stated) return std::unexpected(stated.error());
    if (auto sent = send_hub_frame(connection, *stated); !sent) return std::unexpected(sent.error());

    SessionState state;
    for (;;) {
        auto next = receive_hub_frame(connection);
        if (!next) return std::unexpected(next.error());
        const zorbin::Bytes& frame = next->payload;
        if (next->cut) {
            // A record too large to take in: named, left out, and the session
            // goes on, so the drive's other records still come in and the
            // pass is not tried again at once for it.
            if (frame.empty() || frame[0] != kind_byte(FrameKind::sync_push))
                return std::unexpected(std::string(hub_too_large));
            auto head = sync::decode_sync_push_head(body_of(frame));
            if (!head) return std::unexpected(std::string("bad SYNC_PUSH"));
            warn_too_large(bounds, "a record from the hub is too large to take in",
                           head->first_subject.value_or(std::string()), next->size);
            if (head->last) state.awaiting_pushes = false;
        } else if (!frame.empty()) {
            const auto kind = frame[0];
            if (kind == kind_byte(FrameKind::refused)) return std::unexpected(hub_refusal_text(frame));
            if (kind == kind_byte(FrameKind::sync_ack)) {
                if (!state.diff_received) break;
                if (state.awaiting_acks > 0) state.awaiting_acks -= 1;
            } else if (kind == kind_byte(FrameKind::sync_diff)) {
                auto diff = sync::decode_sync_diff(body_of(frame));
                if (!diff) return std::unexpected(std::string("bad SYNC_DIFF"));
                state.diff_received = true;
                state.awaiting_pushes = !diff->diff.push.empty();
                if (!diff->diff.pull.empty()) {
                    if (auto served = serve_pull(store, connection, drive, diff->diff.pull, scope, bounds, state);
                        !served)
                        return std::unexpected(served.error());
                }
            } else if (kind == kind_byte(FrameKind::sync_push)) {
                auto push = sync::decode_sync_push(body_of(frame));
                if (!push) return std::unexpected(std::string("bad SYNC_PUSH"));
                // Its entries are all the import needs: the frame goes first,
                // so one copy of a large record is held, not two.
                zorbin::Bytes().swap(next->payload);
                // Each frame's import is one step of the store's.
                auto applied = on_store(store, [&](PlayerStore& s) -> StoreResult<std::uint64_t> {
                    ScopeGuard guard(*s.db, drive, scope);
                    const sync::ImportAdmit admit = [&guard](const zorbin::Resource& resource) {
                        return guard.admit(resource);
                    };
                    auto done = sync::import_sync_update(*s.db, std::move(push->entries), admit, bounds.refused);
                    if (!done) return std::unexpected(done.error().message);
                    return *done;
                });
                if (!applied) return std::unexpected(applied.error());
                state.received += *applied;
                if (push->last) state.awaiting_pushes = false;
            }
        }
        if (state.diff_received && state.awaiting_acks == 0 && !state.awaiting_pushes) break;
    }
    auto flushed = on_store(store, [](PlayerStore& s) -> StoreResult<void> {
        if (auto done = s.db->flush(); !done) return std::unexpected(done.error().message);
        return {};
    });
    if (!flushed) return std::unexpected(flushed.error());
    return SyncCounts{state.sent, state.received};
}

}  // namespace velvary::store
