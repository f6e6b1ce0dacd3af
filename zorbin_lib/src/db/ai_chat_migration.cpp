/*
 * Moves the messages of AI chats, held as separate resources, into chat log pages and removes the
 * originals. migrate_ai_chat_logs repeats migrate_ai_chat_logs_step until it reports that it is
 * finished; a step loads or builds a work list, handles whole chats through migrate_ai_chats until
 * its budget is used up, and saves its place. For one chat, entries are built, pages written, old
 * resources removed and last the chat's message list dropped. That order, with keys that stay the
 * same from run to run, lets a chat that was broken off be taken up again.
 */
#include "velvary/zorbin/db/ai_chat_migration.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "velvary/zorbin/ai_message_parts.hpp"
#include "velvary/zorbin/chat_log_checks.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_envelopes.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/resource_document.hpp"
#include "velvary/zorbin/crdt_map.hpp"
#include "velvary/zorbin/db/chat_migration_keys.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/migration_agent.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/json_records.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view target = "zorbin_lib::db::ai_chat_migration";

std::vector<std::string> subjects_in(const Resource& r, std::string_view property) {
    const Value* v = r.find(property);
    if (!v) return {};
    auto subjects = v->to_subjects();
    return subjects ? std::move(*subjects) : std::vector<std::string>{};
}

std::vector<std::string> children_of(Db& db, std::string_view subject) {
    std::vector<std::string> out;
    for (auto& atom : scan_prop_val_sub_index(db, property_url("parent"), Value::zorbin_url(Subject::parse(subject)))) {
        if (atom) out.push_back(atom->subject.fmt());
    }
    return out;
}

// An MCP resource is written out with its details, while any other one, and one that fails to
// load, is kept as a bare subject. Sorted keys give the records a fixed member order.
json::Value context_record(Db& db, const std::string& subject) {
    auto r = db.get_resource(Subject::parse(subject));
    json::Object o;
    if (r && has_class(*r, ai_class_url("mcp-resource"))) {
        o.emplace_back("type", "mcp-resource");
        o.emplace_back("name", resource_property_text(*r, property_url("name")).value_or(""));
        o.emplace_back("uri", resource_property_text(*r, ai_property_url("mcp-uri")).value_or(""));
        o.emplace_back("serverId", resource_property_text(*r, ai_property_url("mcp-server-id")).value_or(""));
        if (auto mime = resource_property_text(*r, property_url("mimetype"))) o.emplace_back("mimetype", *mime);
    } else {
        o.emplace_back("type", "zorbin-resource");
        o.emplace_back("subject", subject);
    }
    return json::sort_keys(json::Value(std::move(o)));
}

// Two layers: an error means the read failed, an empty optional that no state has been stored,
// which makes the step build a new one.
Result<std::optional<Bytes>> read_meta(Db& db, std::string_view key) {
    return db.backend().read(id(StorageTable::plugin_meta), to_bytes(key));
}

}  // namespace

void write_ai_chat_state(std::string& out, const AiState& state) { protocol::write(out, state); }

Result<AiState> read_ai_chat_state(std::string_view text) {
    auto state = read_library_json<AiState>(text);
    if (!state) return fail(state.error().text());
    return std::move(*state);
}

Result<std::vector<MigratedAiMessage>> build_ai_message_resources(Db& db, const std::vector<std::string>& messages) {
    std::vector<MigratedAiMessage> out;
    for (const auto& subject : messages) {
        auto r = db.get_resource(Subject::parse(subject));
        if (!r) {
            // Only a missing message is passed over, as happens when an earlier run already
            // removed it. Any other error stops the chat, because migrate_ai_chats would otherwise
            // go on without the message and drop the list that names it.
            if (r.error().error_type == ZorbinErrorType::NotFoundError) continue;
            return std::unexpected(r.error());
        }
        if (!has_class(*r, ai_class_url("ai-message"))) continue;
        MigratedAiMessage m;
        if (const Value* created = r->find(property_url("createdAt"))) m.created_at = created->to_int().value_or(0);
        m.subject = r->subject().to_canonical_string();
        auto role = resource_property_text(*r, ai_property_url("role"));
        json::Array parts;
        for (const auto& part_subject : subjects_in(*r, ai_property_url("content"))) {
            auto part = db.get_resource(Subject::parse(part_subject));
            if (!part) {
                if (part.error().error_type == ZorbinErrorType::NotFoundError) continue;
                return std::unexpected(part.error());
            }
            if (auto record = ai_message_parts_to_json(*part)) parts.push_back(std::move(*record));
        }
        json::Array context;
        for (const auto& c : subjects_in(*r, ai_property_url("provided-context"))) context.push_back(context_record(db, c));

        m.entry.author = created_by_of(*r);
        m.entry.created_at = m.created_at;
        m.entry.extra["role"] = crdt::CrdtValue(role ? last_path_segment(*role) : std::string("assistant"));
        m.entry.extra["parts"] = crdt::CrdtValue(json::to_string(json::Value(std::move(parts))));
        if (!context.empty()) m.entry.extra["ctx"] = crdt::CrdtValue(json::to_string(json::Value(std::move(context))));
        if (auto sc = resource_property_text(*r, property_url("serverProvidedContext"))) m.entry.extra["sc"] = crdt::CrdtValue(*sc);
        if (auto err = resource_property_text(*r, property_url("description"))) m.entry.extra["err"] = crdt::CrdtValue(*err);
        // The key comes from the message's own time and subject, not from the time
        // migrate_ai_chats may later give the entry, so a repeated run gets the same key and finds
        // the entry on its page.
        m.key = page_id(m.created_at, m.subject);
        out.push_back(std::move(m));
    }
    return out;
}

Result<void> migrate_ai_chats(Db& db, const std::string& chat) {
    auto chat_resource = db.get_resource(Subject::parse(chat));
    if (!chat_resource) return {};
    const auto messages = subjects_in(*chat_resource, ai_property_url("messages"));
    if (messages.empty()) return {};
    const std::string drive = resource_property_text(*chat_resource, property_url("drive")).value_or(chat);

    auto gathered = build_ai_message_resources(db, messages);
    if (!gathered) return std::unexpected(gathered.error());

    // Entries that an earlier, broken-off run already put on a page, with the time they have
    // there, read from the "c" entry. They are not written a second time.
    std::map<std::string, std::int64_t> recorded;
    for (const auto& child : children_of(db, chat_resource->subject().fmt())) {
        auto page = db.get_resource(Subject::parse(child));
        if (!page || !is_chat_log(*page)) continue;
        if (!page->ensure_materialized() || !page->crdt_doc()) continue;
        for (const auto& [key, value] : read_crdt_entries(*page->crdt_doc())) {
            recorded.emplace(key, crdt_map_int_field_c(value).value_or(0));
        }
    }

    // Strictly increasing times within the chat, except entries already on a page.
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    std::vector<const MigratedAiMessage*> to_write;
    for (auto& m : *gathered) {
        if (auto found = recorded.find(m.key); found != recorded.end()) {
            m.entry.created_at = found->second;
        } else {
            // One past the latest time, held at the maximum so that the addition cannot overflow.
            // Messages created at 100, 100 and 90 get 100, 101 and 102, in the order the chat
            // lists them.
            const std::int64_t after = latest == std::numeric_limits<std::int64_t>::max() ? latest : latest + 1;
            m.entry.created_at = std::max(m.created_at, after);
            to_write.push_back(&m);
        }
        latest = std::max(latest, m.entry.created_at);
    }

    auto signer = load_chat_migration_agent(db);
    if (!signer) return std::unexpected(signer.error());
    const std::string signer_subject = signer->agent.subject.fmt();
    // One page for each run of chat_log_page_size messages, the last one possibly shorter: with a
    // size of 50, 120 messages would give pages of 50, 50 and 20.
    for (std::size_t from = 0; from < to_write.size(); from += chat_log_page_size) {
        const std::size_t to = std::min(to_write.size(), from + chat_log_page_size);
        // Each page gets its own certificate, dated with the time of its first entry but at least
        // 1, so a message without a usable time does not lead to a date of 0 or less.
        auto minted = GenesisCertificate::mint(signer->agent, std::max<std::int64_t>(to_write[from]->entry.created_at, 1),
                                               chat, drive);
        if (!minted) return std::unexpected(minted.error());
        std::vector<std::pair<std::string, ChatLogEntry>> entries;
        for (std::size_t i = from; i < to; ++i) {
            ChatLogEntry entry = to_write[i]->entry;
            if (entry.author.empty()) entry.author = signer_subject;
            entries.emplace_back(to_write[i]->key, std::move(entry));
        }
        if (auto written = write_chat_log_page(db, chat, std::nullopt, entries, signer->agent, minted->first); !written) {
            return written;
        }
    }

    // Removal starts only after every page is written, so a failure up to here leaves the old
    // messages in place. It goes over all gathered messages, also those recorded earlier, since
    // the run that wrote them may have stopped before removing them.
    for (const auto& m : *gathered) {
        std::vector<std::string> owned;
        if (auto stored = db.load_resource(m.subject)) {
            for (auto& s : subjects_in(*stored, ai_property_url("content"))) owned.push_back(std::move(s));
            for (auto& s : subjects_in(*stored, ai_property_url("provided-context"))) owned.push_back(std::move(s));
        }
        for (auto& s : children_of(db, m.subject)) owned.push_back(std::move(s));
        const std::string message_id = subject_did_id(m.subject);
        // The same part can turn up as content and again as a child; the ids kept here make sure
        // that it is removed once.
        std::set<std::string> removed_ids;
        for (const auto& subject : owned) {
            auto part = db.load_resource(subject);
            if (!part) continue;
            auto parent = resource_property_text(*part, property_url("parent"));
            if (!parent || subject_did_id(*parent) != message_id) continue;
            // A part shared with another message or chat has another parent and stays.
            if (!removed_ids.insert(subject_did_id(subject)).second) continue;
            if (auto r = remove_migrated_message(db, subject); !r) return r;
        }
        // The message goes after its parts: without it, a repeated run could no longer find the
        // parts it lists.
        if (auto r = remove_migrated_message(db, m.subject); !r) return r;
    }

    // Dropping the list comes last, since a repeated run finds the messages through it and returns
    // at once when it is empty. A chat with an external subject is not changed here.
    if (Subject::parse(chat).kind() != Subject::Kind::External) {
        Resource updated = std::move(*chat_resource);
        if (auto r = updated.remove_propval(ai_property_url("messages")); !r) return r;
        // The change carries the usual time-stamped message; the signer is on the commit.
        if (auto r = updated.prepare_crdt_update(crdt_commit_message_now()); !r) return r;
        auto commit = sign_at(updated.commit_builder(), signer->agent, db, updated);
        if (!commit) return std::unexpected(commit.error());
        auto saved = updated.save(db, *commit);
        if (!saved) return std::unexpected(saved.error());
    }
    return {};
}

Result<MigrationProgress> migrate_ai_chat_logs_step(Db& db, std::uint64_t budget) {
    auto work = find_ai_messages_to_migrate(db);
    if (!work) return std::unexpected(work.error());
    if (!*work) return MigrationProgress{0, 0, true};

    auto stored = read_meta(db, meta_key::ai_chat_log_migration_state);
    if (!stored) return std::unexpected(stored.error());
    AiState state;
    if (stored->has_value()) {
        const Bytes& bytes = **stored;
        auto read = read_ai_chat_state(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // Unreadable state is an error and not a fresh start, so the saved place and totals are
        // not silently replaced.
        if (!read) return fail("Unreadable AI chat migration state: " + read.error().message);
        state = std::move(*read);
    } else {
        for (auto& atom : scan_prop_val_sub_index(db, property_url("isA"), Value::zorbin_url(Subject::parse(ai_class_url("ai-chat"))))) {
            if (!atom) continue;
            auto r = db.load_resource(atom->subject.fmt());
            if (!r) continue;
            auto listed = subjects_in(*r, ai_property_url("messages"));
            if (listed.empty()) continue;
            // The count is the number of listed messages, including any that turn out to be
            // missing, so done and total are measured alike and meet at the end.
            state.chats.push_back({atom->subject.fmt(), listed.size()});
            state.total += listed.size();
        }
        std::stable_sort(state.chats.begin(), state.chats.end(),
                         [](const AiGroup& a, const AiGroup& b) { return a.chat < b.chat; });
        if (state.total == 0) {
            if (auto f = finish_ai_chat_log_migration(db, false); !f) return std::unexpected(f.error());
            return MigrationProgress{0, 0, true};
        }
    }

    std::uint64_t moved = 0;
    // A budget of 0 still moves one chat, so repeated steps make progress.
    const std::uint64_t limit = std::max<std::uint64_t>(budget, 1);
    while (state.next < state.chats.size()) {
        // Checked between chats, so a chat is never split and a step may exceed its budget. With a
        // budget of 10 and chats of 4, 8 and 5 messages, the first step moves two chats, and the
        // saved state has next at 2 and done at 12.
        if (moved >= limit) {
            std::string json;
            write_ai_chat_state(json, state);
            // The place is saved only here. A step that fails midway leaves the earlier state as
            // it was, and the chats handled since then are visited again.
            auto put = db.backend().put(id(StorageTable::plugin_meta), to_bytes(meta_key::ai_chat_log_migration_state),
                                        to_bytes(json));
            if (!put) return std::unexpected(put.error());
            return MigrationProgress{state.done, state.total, false};
        }
        const auto& group = state.chats[state.next];
        if (auto r = migrate_ai_chats(db, group.chat); !r) return std::unexpected(r.error());
        moved += group.count;
        state.done += group.count;
        ++state.next;
    }
    if (auto f = finish_ai_chat_log_migration(db, true); !f) return std::unexpected(f.error());
    return MigrationProgress{state.total, state.total, true};
}

// Each unfinished step has moved at least one chat, so the loop comes to an end. An error ends it
// at once, and a later call goes on from the last saved state, if there is one.
Result<void> migrate_ai_chat_logs(Db& db) {
    while (true) {
        auto progress = migrate_ai_chat_logs_step(db, chat_migration_budget);
        if (!progress) return std::unexpected(progress.error());
        if (!progress->finished) {
            log_event(spdlog::level::info, target,
                      fmt::format("Moving AI chat messages into chat logs: {}/{}", progress->done, progress->total));
            continue;
        }
        if (progress->total > 0) {
            log_event(spdlog::level::info, target,
                      fmt::format("AI chat messages moved into chat logs ({})", progress->total));
        }
        return {};
    }
}

}  // namespace velvary::zorbin::db
