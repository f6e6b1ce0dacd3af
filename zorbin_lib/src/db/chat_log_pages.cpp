/*
 * Writes a chat log page as a signed genesis commit, and removes single messages whose content has
 * moved to such pages. A page is first built as a CRDT document, whose full snapshot then travels
 * in the commit along with the parent and about values. Removal gathers the commits connected to a
 * message while the message is still stored, then deletes the message, its envelopes and those
 * commits that name it as their subject.
 */
#include "velvary/zorbin/db/chat_log_pages.hpp"

#include <algorithm>

#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/commit_apply_genesis.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_envelopes.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/removal.hpp"

namespace velvary::zorbin::db {

crdt::CrdtMap chat_log_entry_map(const ChatLogEntry& entry) {
    // The extra fields go in first, so the entry's own fields win where the two share a key.
    // Optional fields that are unset write nothing and leave an extra value of that key in place.
    crdt::CrdtMap map(entry.extra.begin(), entry.extra.end());
    map["a"] = crdt::CrdtValue(entry.author);
    map["t"] = crdt::CrdtValue(entry.text);
    map["c"] = crdt::CrdtValue(entry.created_at);
    if (entry.reply) map["r"] = crdt::CrdtValue(*entry.reply);
    if (entry.edited_at) map["e"] = crdt::CrdtValue(*entry.edited_at);
    if (entry.kind) map["k"] = *entry.kind;
    return map;
}

Result<void> write_chat_log_page(Db& db, std::string_view parent, const std::optional<std::string>& about,
                                 const std::vector<std::pair<std::string, ChatLogEntry>>& entries, const Agent& signer,
                                 const GenesisCertificate& certificate) {
    CrdtDoc doc = new_crdt_doc();
    if (auto r = value_to_crdt(doc, property_url("isA"), subjects_from_strings({class_url("ChatLog")})); !r) return r;
    const Value parent_value = Value::zorbin_url(Subject::parse(parent));
    if (auto r = value_to_crdt(doc, property_url("parent"), parent_value); !r) return r;
    CommitBuilder builder(Subject::parse("placeholder"));
    // Parent and about are set twice, in the document and on the commit itself.
    builder.set_value(property_url("parent"), parent_value);
    if (about) {
        const Value about_value = Value::zorbin_url(Subject::parse(*about));
        if (auto r = value_to_crdt(doc, property_url("about"), about_value); !r) return r;
        builder.set_value(property_url("about"), about_value);
    }
    for (const auto& [key, entry] : entries) {
        if (auto r = insert_crdt_entry(doc, key, chat_log_entry_map(entry)); !r) return r;
    }
    // The snapshot holds what the document contains at this moment, so every entry has to be
    // inserted before it.
    builder.set_crdt_update(export_crdt_snapshot(doc));
    auto commit = create_genesis_commit(std::move(builder), certificate, signer, db);
    if (!commit) return std::unexpected(commit.error());
    // Signed here by the migration's own agent: only the indexes are kept up.
    CommitApplyOptions options{.rights_agent = {},
                               .origin = std::nullopt,
                               .check_schema = false,
                               .check_constraints = false,
                               .check_signature = false,
                               .check_timestamp = false,
                               .enforce_rights = false,
                               .causality_guard = false,
                               .update_indexes = true};
    auto applied = db.save_commit(*commit, options);
    if (!applied) return std::unexpected(applied.error());
    return {};
}

namespace {

// Comparing the raw texts could miss a match, since one subject can be written in more than one
// way; both sides are parsed by this store first. Invalid UTF-8 is replaced before parsing.
bool same_subject(const Db& db, std::string_view a, std::string_view b) {
    return db.parse_subject(protocol::lossy_utf8(a)).to_canonical_string() ==
           db.parse_subject(protocol::lossy_utf8(b)).to_canonical_string();
}

}  // namespace

Result<void> remove_migrated_message(Db& db, std::string_view subject) {
    // The list must be complete before anything is removed, as the last commit and the envelopes
    // are read from what is about to go. A message that cannot be loaded only costs its last
    // commit.
    std::vector<std::string> commits;
    if (auto stored = db.load_resource(subject)) {
        if (const Value* last = stored->find(property_url("lastCommit"))) commits.push_back(last->fmt());
    }
    for (const auto& envelope : subject_envelopes(db, subject)) commits.push_back(commit_subject(envelope.commit_id));
    // The subject itself yields one more commit name: from its id if it is a did subject with one,
    // otherwise from the whole text.
    auto own_id = did_subject_id(subject);
    commits.push_back(commit_subject(own_id ? *own_id : subject));
    // std::unique drops only neighbouring duplicates, hence the sort. A last commit that also has
    // an envelope would otherwise be handled twice.
    std::sort(commits.begin(), commits.end());
    commits.erase(std::unique(commits.begin(), commits.end()), commits.end());

    auto removed = remove_resource(db, db.parse_subject(subject));
    if (!removed) return std::unexpected(removed.error());
    remove_subject_envelopes(db, subject);

    for (const std::string& found : commits) {
        const std::string commit = normalize_did_subject(found);
        auto propvals = db.get_propvals(to_bytes(commit));
        if (propvals) {
            auto of = propvals->find(property_url("subject"));
            // Only a commit that made this message goes with it. Both sides in
            // this store's canonical form: a commit names a URL subject as
            // signed, the store keys it rebased.
            if (of != propvals->end() && same_subject(db, of->second.fmt(), subject)) {
                // The tombstone is cleared only if the removal succeeded. A commit that cannot be
                // removed does not fail the call.
                if (remove_resource(db, db.parse_subject(commit))) clear_tombstone(db, commit);
            }
        }
        remove_subject_envelopes(db, commit);
    }
    return {};
}

}  // namespace velvary::zorbin::db
