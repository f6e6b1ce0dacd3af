/*
 * Moves single chat messages into chat log pages, one group at a time, a group being a parent with
 * an optional about. migrate_chat_logs repeats a step until it reports finished; a step goes
 * through groups until its budget is used up, then stores its position in plugin_meta. Within a
 * group all pages are written before any message is removed, so a stop in between loses no
 * message. A repeated group recognises entries already on pages by their key and goes on from
 * there.
 */
#include "velvary/zorbin/db/chat_migration.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "velvary/zorbin/chat_log_checks.hpp"
#include "velvary/zorbin/commit_envelopes.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/db/chat_log_pages.hpp"
#include "velvary/zorbin/db/chat_migration_keys.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/migration_agent.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/json_records.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view target = "zorbin_lib::db::chat_migration";

// A message on its way to a page. The subject is in canonical form, and reply_to keeps the stored
// text, because its target's page is known only once all pages are planned.
struct MigratedMessage {
    ChatLogEntry entry;
    std::string subject;
    std::string key;
    std::optional<std::string> reply_to;
};

std::optional<std::string> text_of(const Resource& r, std::string_view property) {
    const Value* v = r.find(property);
    if (!v) return std::nullopt;
    return v->fmt();
}

std::vector<std::string> subjects_of(const Resource& r) {
    const Value* v = r.find(property_url("isA"));
    if (!v) return {};
    auto subjects = v->to_subjects();
    return subjects ? std::move(*subjects) : std::vector<std::string>{};
}

bool lists(const std::vector<std::string>& subjects, std::string_view wanted) {
    return std::find(subjects.begin(), subjects.end(), wanted) != subjects.end();
}

// The subjects whose value of property is the subject text, in index order.
std::vector<std::string> referring(Db& db, std::string_view property, std::string_view subject) {
    std::vector<std::string> out;
    for (auto& atom : scan_prop_val_sub_index(db, property, Value::zorbin_url(Subject::parse(subject)))) {
        // Index entries that cannot be read are left out without an error.
        if (atom) out.push_back(atom->subject.fmt());
    }
    return out;
}

// Casts a wider net than the group: looking up by parent also finds resources that have an about,
// and looking up by about finds those of other parents. Callers must filter the result with
// in_group.
std::vector<std::string> candidates(Db& db, const std::string& parent, const std::optional<std::string>& about) {
    return about ? referring(db, property_url("about"), *about) : referring(db, property_url("parent"), parent);
}

bool in_group(const Resource& r, const std::string& parent, const std::optional<std::string>& about) {
    if (text_of(r, property_url("parent")) != parent) return false;
    // Compares two optionals, so a group without an about takes only resources that have none, and
    // one with an about needs the same text.
    return text_of(r, property_url("about")) == about;
}

Result<std::optional<Bytes>> read_meta(Db& db, std::string_view key) {
    return db.backend().read(id(StorageTable::plugin_meta), to_bytes(key));
}

}  // namespace

void write_chat_migration_state(std::string& out, const ChatMigrationState& state) { protocol::write(out, state); }

Result<ChatMigrationState> read_chat_migration_state(std::string_view text) {
    auto state = read_library_json<ChatMigrationState>(text);
    if (!state) return fail(state.error().text());
    return std::move(*state);
}

// Works in phases: collect and sort the messages, find those already on pages, plan the pages,
// write them, then remove the messages. The order is what allows a group to be run again after a
// failure at any point.
Result<void> migrate_chat_messages(Db& db, const std::string& parent, const std::optional<std::string>& about) {
    const std::string message_class = class_url("Message");
    std::vector<MigratedMessage> kept;
    for (const auto& candidate : candidates(db, parent, about)) {
        auto r = db.get_resource(Subject::parse(candidate));
        if (!r) continue;
        const auto classes = subjects_of(*r);
        if (!lists(classes, message_class) || !in_group(*r, parent, about)) continue;
        MigratedMessage m;
        // A missing creation time, or one that is not an integer, counts as 0.
        if (const Value* created = r->find(property_url("createdAt"))) m.entry.created_at = created->to_int().value_or(0);
        m.entry.author = created_by_of(*r);
        m.entry.text = text_of(*r, property_url("description")).value_or("");
        if (lists(classes, class_url("FollowEvent"))) m.entry.kind = crdt::CrdtValue(class_url("FollowEvent"));
        m.subject = r->subject().to_canonical_string();
        // The stored time is whatever an old file or a peer wrote: the bound
        // saturates at the top of the range, where no later change can pass it.
        const std::int64_t edit_bound = m.entry.created_at > std::numeric_limits<std::int64_t>::max() - chat_edit_threshold_ms
                                            ? std::numeric_limits<std::int64_t>::max()
                                            : m.entry.created_at + chat_edit_threshold_ms;
        // Only a change later than the bound counts as an edit. With a creation time of 1000 and a
        // threshold T, an envelope at 1000 + T leaves the entry unedited and one at 1001 + T marks
        // it.
        if (auto latest = latest_subject_envelope(db, m.subject); latest && latest->created_at > edit_bound) {
            m.entry.edited_at = latest->created_at;
        }
        // Built from nothing but the creation time and the subject, so a later run can find the
        // same message on a page again.
        m.key = page_id(m.entry.created_at, m.subject);
        m.reply_to = text_of(*r, property_url("replyTo"));
        kept.push_back(std::move(m));
    }
    // Equal times are ordered by subject, which makes the order, and so the division into pages,
    // independent of the order of the index scan.
    std::stable_sort(kept.begin(), kept.end(), [](const MigratedMessage& a, const MigratedMessage& b) {
        if (a.entry.created_at != b.entry.created_at) return a.entry.created_at < b.entry.created_at;
        return a.subject < b.subject;
    });
    if (kept.empty()) return {};

    auto chat = db.get_resource(Subject::parse(parent));
    if (!chat) {
        log_event(spdlog::level::warn, target, "Chat messages left as they are: their chat is missing",
                  {{"parent", parent}});
        // This counts as success, so one missing chat does not hold up the groups after it.
        return {};
    }
    const std::string drive = text_of(*chat, property_url("drive")).value_or(parent);

    // Entries already on pages (an earlier run) are known by their key.
    std::map<std::string, std::string> on_page;
    for (const auto& candidate : candidates(db, parent, about)) {
        auto page = db.get_resource(Subject::parse(candidate));
        if (!page || !is_chat_log(*page) || !in_group(*page, parent, about)) continue;
        if (!page->ensure_materialized() || !page->crdt_doc()) continue;
        const std::string page_subject = page->subject().to_canonical_string();
        for (const auto& [key, value] : read_crdt_entries(*page->crdt_doc())) on_page[key] = page_subject;
    }

    // These point into kept, which must not grow or be reordered from here on.
    std::vector<const MigratedMessage*> to_write;
    std::map<std::string, std::string> references;
    for (const auto& m : kept) {
        auto found = on_page.find(m.key);
        if (found == on_page.end()) {
            to_write.push_back(&m);
        } else {
            // A reference is the page's subject, "#" and the entry's key. Messages from an earlier
            // run are included so that new replies can point to them.
            references[m.subject] = found->second + "#" + m.key;
        }
    }
    // Everything is on pages already, so an earlier run stopped before it had removed all
    // messages. Only the removal is left to do.
    if (to_write.empty()) {
        for (const auto& m : kept) {
            if (auto removed = remove_migrated_message(db, m.subject); !removed) return removed;
        }
        return {};
    }

    auto signer = load_chat_migration_agent(db);
    if (!signer) return std::unexpected(signer.error());
    struct PagePlan {
        GenesisCertificate certificate;
        std::size_t from;
        std::size_t to;
    };
    std::vector<PagePlan> pages;
    // All certificates are minted before any page is written. They give the page subjects, so a
    // reply on one page can refer to a message on another, whichever is written first. With a page
    // size of 100, 250 messages would give the ranges 0 to 100, 100 to 200 and 200 to 250, the end
    // not included.
    for (std::size_t from = 0; from < to_write.size(); from += chat_log_page_size) {
        const std::size_t to = std::min(to_write.size(), from + chat_log_page_size);
        // A page takes the time of its first message, the earliest one on it thanks to the sort,
        // but at least 1: a message without a time would otherwise pass 0.
        auto minted = GenesisCertificate::mint(signer->agent, std::max<std::int64_t>(to_write[from]->entry.created_at, 1),
                                               parent, drive);
        if (!minted) return std::unexpected(minted.error());
        const std::string page_subject = Subject::parse(minted->second).to_canonical_string();
        for (std::size_t i = from; i < to; ++i) references[to_write[i]->subject] = page_subject + "#" + to_write[i]->key;
        pages.push_back({std::move(minted->first), from, to});
    }

    const std::string signer_subject = signer->agent.subject.fmt();
    for (const auto& plan : pages) {
        std::vector<std::pair<std::string, ChatLogEntry>> entries;
        for (std::size_t i = plan.from; i < plan.to; ++i) {
            const MigratedMessage& m = *to_write[i];
            ChatLogEntry entry = m.entry;
            if (entry.author.empty()) entry.author = signer_subject;
            if (m.reply_to) {
                // References are keyed by canonical subject, so that form is tried first and the
                // stored text second. A reply to something that is not being moved keeps its
                // stored text.
                auto target_ref = references.find(db.parse_subject(*m.reply_to).to_canonical_string());
                if (target_ref == references.end()) target_ref = references.find(*m.reply_to);
                entry.reply = target_ref != references.end() ? target_ref->second : *m.reply_to;
            }
            entries.emplace_back(m.key, std::move(entry));
        }
        // On an error the pages before this one remain. No message has been removed yet, and the
        // next run finds those entries on their pages.
        if (auto written = write_chat_log_page(db, parent, about, entries, signer->agent, plan.certificate); !written) {
            return written;
        }
    }

    std::vector<std::string> removed;
    for (const auto& m : kept) {
        // The index can list a subject more than once; it is removed only the first time.
        if (std::find(removed.begin(), removed.end(), m.subject) != removed.end()) continue;
        if (auto r = remove_migrated_message(db, m.subject); !r) return r;
        removed.push_back(m.subject);
    }
    return {};
}

// Does a limited amount of work and reports progress. The groups come from the saved state if
// there is one, otherwise from a scan of all messages. An unreadable state is an error and not a
// reason to start over.
Result<MigrationProgress> migrate_chat_logs_step(Db& db, std::uint64_t budget) {
    auto work = find_chat_messages_to_migrate(db);
    if (!work) return std::unexpected(work.error());
    if (!*work) return MigrationProgress{0, 0, true};

    auto stored = read_meta(db, meta_key::chat_log_migration_state);
    if (!stored) return std::unexpected(stored.error());
    ChatMigrationState state;
    if (stored->has_value()) {
        const Bytes& bytes = **stored;
        auto read = read_chat_migration_state(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!read) return fail("Unreadable chat migration state: " + read.error().message);
        state = std::move(*read);
    } else {
        std::map<std::pair<std::string, std::optional<std::string>>, std::uint64_t> groups;
        for (auto& atom : scan_prop_val_sub_index(db, property_url("isA"), Value::zorbin_url(Subject::parse(class_url("Message"))))) {
            if (!atom) continue;
            auto r = db.load_resource(atom->subject.fmt());
            if (!r) continue;
            auto parent = text_of(*r, property_url("parent"));
            // Messages without a parent belong to no group: they are neither counted nor moved.
            if (!parent) continue;
            ++groups[{*parent, text_of(*r, property_url("about"))}];
            ++state.total;
        }
        for (auto& [group, count] : groups) state.groups.push_back({group.first, group.second, count});
        if (state.total == 0) {
            if (auto f = finish_chat_log_migration(db, false); !f) return std::unexpected(f.error());
            return MigrationProgress{0, 0, true};
        }
    }

    std::uint64_t moved = 0;
    // A budget of 0 is raised to 1, so a step with groups left always attempts at least one and
    // the loop in migrate_chat_logs cannot spin without progress.
    const std::uint64_t limit = std::max<std::uint64_t>(budget, 1);
    while (state.next < state.groups.size()) {
        // Checked between groups, so a group is not split and a step may exceed its budget. With a
        // budget of 10 and groups of 4, 8 and 5 messages, the first two run (4, then 12 moved),
        // and the state is saved with next at 2.
        if (moved >= limit) {
            std::string json;
            write_chat_migration_state(json, state);
            auto put = db.backend().put(id(StorageTable::plugin_meta), to_bytes(meta_key::chat_log_migration_state),
                                        to_bytes(json));
            if (!put) return std::unexpected(put.error());
            return MigrationProgress{state.done, state.total, false};
        }
        const auto& group = state.groups[state.next];
        // On an error the position is not saved, so groups finished in this step come round again.
        // Their messages are gone by then, and the call returns early for them.
        if (auto r = migrate_chat_messages(db, group.parent, group.about); !r) return std::unexpected(r.error());
        moved += group.count;
        state.done += group.count;
        ++state.next;
    }
    if (auto f = finish_chat_log_migration(db, true); !f) return std::unexpected(f.error());
    return MigrationProgress{state.total, state.total, true};
}

// Each round reads the state back from the store, so this also picks up where an earlier,
// interrupted call last saved. A store with nothing to move finishes without a log line.
Result<void> migrate_chat_logs(Db& db) {
    while (true) {
        auto progress = migrate_chat_logs_step(db, chat_migration_budget);
        if (!progress) return std::unexpected(progress.error());
        if (!progress->finished) {
            log_event(spdlog::level::info, target,
                      fmt::format("Moving chat messages into chat logs: {}/{}", progress->done, progress->total));
            continue;
        }
        if (progress->total > 0) {
            log_event(spdlog::level::info, target, fmt::format("Chat messages moved into chat logs ({})", progress->total));
        }
        return {};
    }
}

}  // namespace velvary::zorbin::db
