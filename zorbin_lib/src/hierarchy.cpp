/*
 * Answers whether an agent may read, write or append to a resource by climbing from that resource
 * through its parents. step wraps a visit with the cache and the loop guard; walk applies the
 * rules to one resource and calls step again for its commit target, drive or parent. The path set
 * holds the chain being visited and is shared by the whole recursion. A success carries a text
 * naming the reason, a failure is an error, and RightsCache keeps only the yes or no.
 */
#include "velvary/zorbin/hierarchy.hpp"

#include <set>

#include <fmt/format.h>

#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view hierarchy_target = "zorbin_lib::hierarchy";
constexpr std::string_view cached_grant = "Allowed (cached for this request)";

// The resources on the way up from where the check started; one that comes
// round again is a loop.
using Path = std::set<std::string>;

// Normalizes the agent's spelling and lets the store resolve it, so that a grant and the asking
// agent are compared in the same form.
Subject comparable_subject(Storelike& store, std::string_view text) {
    return store.parse_subject(Subject::parse(normalize_agent_subject(text)).fmt());
}

ZorbinError cached_denial(Right right, const ForAgent& agent) {
    return unauthorized_error(
        fmt::format("No {} right found for {} (cached for this request)", right_property_url(right), agent.fmt()));
}

ZorbinError final_denial(Right right, const ForAgent& agent) {
    if (agent.is_public()) {
        std::string_view what = right == Right::Read ? "readable" : right == Right::Write ? "editable" : "appendable";
        return unauthorized_error(fmt::format("This resource is not publicly {}. Try signing in", what));
    }
    return unauthorized_error(fmt::format("No {} right has been found for {} in this resource or its parents",
                                          right_property_url(right), agent.fmt()));
}

// Declared ahead because step and walk call each other.
Result<std::string> walk(Storelike& store, const Resource& r, const ForAgent& agent, Right right, RightsCache* cache,
                         Path& path);

Result<std::string> step(Storelike& store, const Resource& r, const ForAgent& agent, Right right, RightsCache* cache,
                         Path& path) {
    if (cache) {
        if (auto known = cache->lookup(right, r.subject())) {
            if (*known) return std::string(cached_grant);
            return std::unexpected(cached_denial(right, agent));
        }
    }
    const std::string key = r.subject().to_canonical_string();
    // The subject stays in path only while its own walk runs. If D is both drive and parent, the
    // visit through the drive is erased again, so the later climb to the parent is not mistaken
    // for a loop.
    path.insert(key);
    auto outcome = walk(store, r, agent, right, cache, path);
    path.erase(key);
    // Any error is stored as a refusal, a failed load included. The original message is not kept;
    // a later step for this subject answers with cached_denial.
    if (cache) cache->record(right, r.subject(), outcome.has_value());
    return outcome;
}

// The order of the rules matters: sudo, the agent itself and the server agent are settled before
// the commit rule, so its refusals do not apply to them.
Result<std::string> walk(Storelike& store, const Resource& r, const ForAgent& agent, Right right, RightsCache* cache,
                         Path& path) {
    const std::string subject_text = r.subject().fmt();
    if (agent.is_sudo()) return std::string("Sudo has root access, and can edit anything.");
    const Subject agent_subject = comparable_subject(store, agent.fmt());
    // This also covers the agent's children: their walk climbs to the parent and succeeds here
    // once it arrives at the agent.
    if (r.subject().eq(agent_subject)) return std::string("Agents can always edit themselves or their children.");
    // Without a server agent the rule is skipped and the check goes on.
    if (auto server = store.require_agent()) {
        if (store.parse_subject(server->subject.fmt()).eq(agent_subject)) {
            return std::string("Server agent has root access, and can edit anything.");
        }
    }
    if (right == Right::Read && did_subject_kind(normalize_agent_subject(subject_text)) == DidSubjectKind::agent) {
        return std::string("Agents are publicly readable.");
    }

    // A resource with a subject property is treated as a commit, and reading it requires the read
    // right on its target. Its own grants, drive and parent are not consulted, since this block
    // returns on each path.
    if (const Value* target = r.find(property_url("subject"))) {
        if (right == Right::Append) return fail("Commits cannot have children, you cannot Append to them.");
        if (right == Right::Write) return fail("Commits cannot be edited.");
        const Subject target_subject = Subject::parse(target->fmt());
        if (path.contains(target_subject.to_canonical_string())) return std::unexpected(final_denial(right, agent));
        auto loaded = get_resource_for_rights(store, target_subject);
        if (!loaded) return std::unexpected(loaded.error());
        return step(store, *loaded, agent, Right::Read, cache, path);
    }

    // Write implies the other rights: a Read check looks at the read list and then the write list,
    // an Append check at append and then write. For Write both entries are the same, so one pass
    // is enough.
    const Right inspected[] = {right, Right::Write};
    const std::size_t count = right == Right::Write ? 1 : 2;
    for (std::size_t i = 0; i < count; ++i) {
        const Value* listed = r.find(right_property_url(inspected[i]));
        if (!listed) continue;
        auto subjects = listed->to_subjects();
        // A missing list is skipped, but one that cannot be read as subjects ends the walk with
        // its error.
        if (!subjects) return std::unexpected(subjects.error());
        for (const auto& s : *subjects) {
            if (s == ForAgent::public_text) return fmt::format("PublicAgent has been granted rights in {}", subject_text);
            if (comparable_subject(store, s).eq(agent_subject)) {
                return fmt::format("Right has been explicitly set in {}", subject_text);
            }
        }
    }

    // The drive is tried ahead of the parents. It is passed over if it is this resource or already
    // on the chain, since visiting it again would recurse without end.
    if (const Value* drive_value = r.find(property_url("drive"))) {
        const Subject drive = Subject::parse(drive_value->fmt());
        if (!drive.eq(r.subject()) && !path.contains(drive.to_canonical_string())) {
            std::optional<bool> known = cache ? cache->lookup(right, drive) : std::nullopt;
            // An empty optional and a stored false differ here: empty leads to a load, while false
            // goes straight on to the parents.
            if (known == true) return std::string(cached_grant);
            if (!known) {
                if (auto loaded = get_resource_for_rights(store, drive)) {
                    // A drive that does not grant leaves the answer to the parents.
                    if (auto granted = step(store, *loaded, agent, right, cache, path)) return granted;
                }
            }
        }
    }

    log_event(spdlog::level::debug, hierarchy_target, "rights walk: no explicit grant here, ascending to parent",
              {{"subject", subject_text}});
    auto parent_value = r.get(property_url("parent"));
    if (!parent_value) {
        log_event(spdlog::level::warn, hierarchy_target,
                  "rights walk TERMINATED: no parent (this is where the 401 originates)",
                  {{"subject", subject_text},
                   {"agent", agent.fmt()},
                   {"right", std::string(right_name(right))},
                   {"parent_err", parent_value.error().message}});
        return std::unexpected(final_denial(right, agent));
    }
    const Subject parent = Subject::parse(parent_value->fmt());
    if (parent.eq(r.subject())) {
        log_event(spdlog::level::warn, hierarchy_target,
                  "rights walk TERMINATED: circular parent (parent = same resource)", {{"subject", subject_text}});
        return std::unexpected(final_denial(right, agent));
    }
    // With A below B and B below A, path holds A and B while B is visited, so parent A is found
    // here and the climb ends in a denial.
    if (path.contains(parent.to_canonical_string())) {
        log_event(spdlog::level::warn, hierarchy_target,
                  "rights walk TERMINATED: circular parent (the chain comes back to an earlier resource)",
                  {{"subject", subject_text}, {"parent", parent.fmt()}});
        return std::unexpected(final_denial(right, agent));
    }
    // A cached refusal is final here, unlike for the drive, because the parent is the last place
    // to ask. Looking before loading saves the fetch.
    if (cache) {
        if (auto known = cache->lookup(right, parent)) {
            if (*known) return std::string(cached_grant);
            return std::unexpected(cached_denial(right, agent));
        }
    }
    auto loaded = get_resource_for_rights(store, parent);
    // A parent that cannot be loaded denies access. Its error goes to the log only, and the caller
    // gets the ordinary refusal.
    if (!loaded) {
        log_event(spdlog::level::warn, hierarchy_target,
                  "rights walk TERMINATED: parent fetch failed (this is where the 401 originates)",
                  {{"subject", subject_text},
                   {"agent", agent.fmt()},
                   {"right", std::string(right_name(right))},
                   {"parent_err", loaded.error().message}});
        return std::unexpected(final_denial(right, agent));
    }
    log_event(spdlog::level::debug, hierarchy_target, "rights walk: ascending",
              {{"subject", subject_text}, {"parent", loaded->subject().fmt()}});
    return step(store, *loaded, agent, right, cache, path);
}

}  // namespace

std::string right_property_url(Right right) {
    switch (right) {
        case Right::Read: return property_url("read");
        case Right::Write: return property_url("write");
        case Right::Append: return property_url("append");
    }
    return property_url("read");
}

std::string_view right_name(Right right) {
    switch (right) {
        case Right::Read: return "Read";
        case Right::Write: return "Write";
        case Right::Append: return "Append";
    }
    return "Read";
}

// An empty result means unknown, because nothing was recorded or the cache is marked broken. The
// key holds the right and the subject but no agent, so one cache must serve checks for a single
// agent.
std::optional<bool> RightsCache::lookup(Right right, const Subject& subject) const {
    std::lock_guard lock(mutex_);
    if (broken_) return std::nullopt;
    auto it = entries_.find({right, subject.to_canonical_string()});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void RightsCache::record(Right right, const Subject& subject, bool allowed) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    entries_.insert_or_assign({right, subject.to_canonical_string()}, allowed);
}

// Entries stay in place, but lookup and record ignore them from here on, so checks continue
// uncached.
void RightsCache::mark_broken() {
    std::lock_guard lock(mutex_);
    broken_ = true;
}

Result<Resource> get_resource_for_rights(Storelike& store, const Subject& subject) {
    return store.get_resource(subject);
}

Result<std::string> check_rights_cached(Storelike& store, const Resource& resource, const ForAgent& for_agent,
                                        Right right, RightsCache* cache) {
    Path path;
    return step(store, resource, for_agent, right, cache, path);
}

Result<std::string> check_rights(Storelike& store, const Resource& resource, const ForAgent& for_agent, Right right) {
    log_event(spdlog::level::trace, hierarchy_target, "check_rights",
              {{"subject", resource.subject().fmt()},
               {"agent", for_agent.fmt()},
               {"right", std::string(right_name(right))}});
    Path path;
    // walk is called here without step, so the starting subject has to be added by hand; otherwise
    // a chain leading back to it would be noticed one round late.
    path.insert(resource.subject().to_canonical_string());
    return walk(store, resource, for_agent, right, nullptr, path);
}

Result<std::string> check_write(Storelike& store, const Resource& resource, const ForAgent& for_agent) {
    return check_rights(store, resource, for_agent, Right::Write);
}

}  // namespace velvary::zorbin
