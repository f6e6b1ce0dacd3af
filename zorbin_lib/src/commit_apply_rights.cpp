/*
 * Decides whether an agent may create a resource or change a chat log page, and tells which rights
 * a change touches. Creation goes through check_append: append rights on the parent decide, and
 * only if no parent can be had do the special cases for agents, DID subjects and top-level drives
 * apply. These checks return the reason for a yes as text and a refusal as an error. Signers are
 * brought into one canonical form through the store before they are compared.
 */
#include "velvary/zorbin/commit_apply_rights.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/parent_chain.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::hierarchy";

// The signer and the author of a chat entry both pass through here, so same_agent compares texts
// that were made the same way.
std::string store_subject_text(Storelike& store, std::string_view text) {
    return store.parse_subject(Subject::parse(normalize_agent_subject(text)).fmt()).fmt();
}

}  // namespace

std::string agent_canonical_text(Storelike& store, const ForAgent& for_agent) {
    return store_subject_text(store, for_agent.fmt());
}

// If the store has no agent of its own, the answer is no for everyone and the node's privileges
// apply to nobody.
bool is_server_agent(Storelike& store, const ForAgent& for_agent) {
    auto node = store.require_agent();
    if (!node) return false;
    std::string node_text = store.parse_subject(node->subject.fmt()).fmt();
    return same_agent(node_text, agent_canonical_text(store, for_agent));
}

// Three signers pass: sudo, the agent that the resource describes, and the node's own agent. The
// agent itself is tested first, so a node creating its own Agent resource is given that reason.
Result<std::string> check_agent_creation(Storelike& store, std::string_view subject, const ForAgent& for_agent) {
    if (for_agent.is_sudo()) return std::string("Sudo may create any Agent resource");
    if (same_agent(agent_canonical_text(store, for_agent), subject))
        return std::string("An agent may create its own Agent resource");
    if (is_server_agent(store, for_agent)) return std::string("The node's own agent may create Agent resources");
    return std::unexpected(unauthorized_error(fmt::format(
        "Only {} itself may create its Agent resource; the commit was signed by {}", subject, for_agent.fmt())));
}

Result<std::string> check_top_level_drive_creation(Storelike& store, std::string_view subject,
                                                   const ForAgent& for_agent) {
    if (for_agent.is_sudo()) return std::string("Sudo may create top-level Drives");
    if (is_server_agent(store, for_agent)) return std::string("The node's own agent may create top-level Drives");
    return std::unexpected(unauthorized_error(fmt::format(
        "Only this node's own agent may create the top-level Drive {}; the commit was signed by {}", subject,
        for_agent.fmt())));
}

Result<std::string> check_append(Storelike& store, const Resource& resource, const ForAgent& for_agent) {
    log_event(spdlog::level::trace, kTarget, "check_append", {{"subject", resource.subject().fmt()}});
    auto parent = get_parent(resource, store);
    if (parent) return check_rights(store, *parent, for_agent, Right::Append);
    // Kept and not returned at once, because agents and top-level drives may have no parent. The
    // dead ends below return this error, so the caller learns why the parent was not found.
    ZorbinError parent_error = parent.error();
    const std::string& subject = resource.subject().fmt();

    if (did_subject_kind(subject) == DidSubjectKind::agent) return check_agent_creation(store, subject, for_agent);
    if (is_did_subject(subject)) {
        // Without a parent property the resource is a root and may be created by any signer. If a
        // parent is named but could not be had, append rights on the named drive decide instead.
        if (!resource.find(property_url("parent"))) return std::string("DID without a parent can be created");
        const Value* drive_value = resource.find(property_url("drive"));
        if (!drive_value) return std::unexpected(parent_error);
        Subject drive = Subject::parse(drive_value->fmt());
        // A resource that names itself as its drive cannot vouch for its own creation, so the
        // parent's error stands.
        if (drive == resource.subject()) return std::unexpected(parent_error);
        auto drive_resource = store.get_resource(drive);
        if (!drive_resource) return std::unexpected(parent_error);
        return check_rights(store, *drive_resource, for_agent, Right::Append);
    }

    // The classes the store can give; one it cannot give is skipped.
    if (const Value* is_a = resource.find(property_url("isA"))) {
        auto classes = is_a->to_subjects();
        if (!classes) return std::unexpected(classes.error());
        const std::string drive_class = class_url("Drive");
        // The first class that proves to be Drive settles the matter. Other classes give no right
        // to create, so a resource without Drive among them ends with the parent's error.
        for (const auto& c : *classes) {
            auto definition = store.get_class(c);
            if (!definition) {
                log_event(spdlog::level::warn, kTarget,
                          fmt::format("Class {} is not available here, so {} is not validated against it: {}", c,
                                      subject, definition.error().message));
                continue;
            }
            if (definition->subject == drive_class) return check_top_level_drive_creation(store, subject, for_agent);
        }
    }
    return std::unexpected(parent_error);
}

// Meant for a signer without write rights on the page. It works by exclusion: apart from the two
// bookkeeping properties, any changed property or datatype is refused, and what remains are the
// entries, each of which must belong to the signer.
Result<void> check_chat_log_page_change(Storelike& store, const ForAgent& for_agent,
                                        const std::vector<std::string>& changed_properties, bool datatypes_changed,
                                        const std::vector<ChatEntryChange>& entries) {
    const std::string created_at = property_url("createdAt");
    const std::string last_commit = property_url("lastCommit");
    for (const auto& p : changed_properties) {
        if (p != created_at && p != last_commit) {
            return std::unexpected(unauthorized_error(fmt::format(
                "Without write rights on a chat log page you can only change its entries, not the property {}", p)));
        }
    }
    if (datatypes_changed) {
        return std::unexpected(unauthorized_error(
            "Without write rights on a chat log page you can only change its entries, not its datatypes"));
    }
    const std::string agent = agent_canonical_text(store, for_agent);
    // A value that is no map, or whose "a" is missing or not text, counts as not authored. An
    // entry without a readable author is therefore refused here.
    auto authored = [&](const crdt::CrdtValue& value) {
        const auto* map = value.if_map();
        if (!map) return false;
        auto a = map->find("a");
        if (a == map->end() || !a->second.if_text()) return false;
        return same_agent(store_subject_text(store, *a->second.if_text()), agent);
    };
    for (const auto& e : entries) {
        // Testing before protects other people's entries from change and removal; testing after
        // stops an entry from being written under someone else's name. A new entry has no before
        // and a removed one no after, and the empty side is skipped.
        for (const auto* value : {&e.before, &e.after}) {
            if (*value && !authored(**value)) {
                return std::unexpected(unauthorized_error(fmt::format(
                    "Chat log entry {} is not yours: only its author or a writer of the chat may change or remove it",
                    e.key)));
            }
        }
    }
    return {};
}

// Copies the two flags as given and matches the changed properties by their full URL. Parent
// counts among the rights because check_append takes rights from the parent, so moving a resource
// can change who may append.
RightsTouch rights_props_touched(const std::set<std::string>& changed, bool first, bool second) {
    RightsTouch t;
    t.first = first;
    t.second = second;
    if (changed.empty()) return t;
    t.read = changed.contains(property_url("read"));
    t.write = changed.contains(property_url("write"));
    t.append = changed.contains(property_url("append"));
    t.parent = changed.contains(property_url("parent"));
    return t;
}

}  // namespace velvary::zorbin
