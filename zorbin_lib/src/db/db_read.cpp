// Reading resources: the stored record first, then what a subject that is
// not stored can still be answered with.
#include <fmt/format.h>

#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/db/crdt_history.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/url.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

bool same_url_ignoring_scheme(const std::optional<std::string>& base, std::string_view url) {
    if (!base) return false;
    auto reduce = [](std::string_view text) {
        if (text.starts_with("https://")) text.remove_prefix(8);
        if (text.starts_with("http://")) text.remove_prefix(7);
        while (!text.empty() && text.back() == '/') text.remove_suffix(1);
        return text;
    };
    std::string_view b = reduce(*base);
    std::string_view u = reduce(url);
    return u == b || (u.size() > b.size() && u.starts_with(b) && u[b.size()] == '/');
}

std::string_view strip_leading_slashes(std::string_view text) {
    while (text.starts_with('/')) text.remove_prefix(1);
    return text;
}

// The agent's resource as anyone holding its key would build it: no creation
// time, and a document with fixed peer and time so every store builds the same.
Result<std::optional<Resource>> built_agent_resource(std::string_view key) {
    // A key that makes no agent, or an agent that makes no resource, gives an empty optional
    // rather than an error, and get_resource then goes on to its not-found answer. Only a failure
    // while building the document is reported as an error.
    auto agent = Agent::from_public_key(key);
    if (!agent) return std::optional<Resource>{};
    auto resource = agent->to_resource();
    if (!resource) return std::optional<Resource>{};
    PropVals values = resource->propvals();
    values.erase(property_url("createdAt"));
    CrdtDoc doc = new_crdt_doc_with_clock([] { return std::int64_t{0}; });
    // The peer is set before the first value is written, because a CRDT operation carries the id
    // of the peer that made it.
    if (auto peer = set_crdt_peer_id(doc, 0); !peer) return std::unexpected(peer.error());
    for (const auto& [property, value] : values) {
        if (auto written = value_to_crdt(doc, property, value); !written) return std::unexpected(written.error());
    }
    commit_crdt_doc(doc, "");
    Resource out(resource->subject().fmt());
    out.from_crdt_doc(std::move(doc));
    return std::optional<Resource>(std::move(out));
}

}  // namespace

// A lookup that fails answers false just as an absent record does, so false alone does not prove
// that the record is missing. The subject is normalized first because records are keyed by that
// form.
bool Db::has_resource(std::string_view subject) const {
    auto found = backend().contains_key(id(StorageTable::resources_v3), Bytes(to_bytes(normalize_did_subject(subject))));
    return found && *found;
}

std::optional<std::pair<std::string, PropVals>> Db::get_propvals_by_subject(const Subject& subject) {
    // The explicit string_view picks the overload that takes text.
    auto found = get_propvals_by_subject(std::string_view(subject.to_canonical_string()));
    if (!found) return std::nullopt;
    return std::move(*found);
}

// Answers from the kept copies if it can; otherwise builds the resource from its stored values,
// drive mapping and snapshot, and offers the result for keeping. Returns nullopt when there is no
// stored record, and leaves it to the caller whether that is an error.
std::optional<Resource> Db::stored_resource(const Subject& parsed) {
    const std::string canonical = parsed.to_canonical_string();

    // A stored record read before and not written since is served as it was built.
    const std::string stored_key = normalize_did_subject(canonical);
    // One registry serves the whole call: the lookup of a kept copy, the reading of the document
    // and the keeping of the result. A lens brought into force meanwhile cannot mix two registries
    // in one resource.
    auto lenses = active_lens_registry();
    // Its document reads the record's history when a whole snapshot or an
    // earlier version is asked of it; everyday reads take the state alone.
    const auto with_history = [&](Resource resource) {
        if (resource.crdt_doc())
            set_crdt_history_source(*resource.crdt_doc(), crdt_history_source(weak_backend(), stored_key));
        return resource;
    };
    if (auto kept = storage_.resources().find(stored_key, parsed.fmt(), lenses)) return with_history(std::move(*kept));
    // Taken before the read view opens and handed to keep() at the end, so a write that lands
    // during the read shows as a changed number. Taken later, it could make values from before
    // that write look current.
    const std::uint64_t seen = storage_.resources().generation();

    // The record, its DID mapping and its snapshot come from one commit, in
    // one read transaction.
    auto view = backend().read_view();
    if (auto stored = get_propvals_by_subject(std::string_view(canonical))) {
        auto& [key, propvals] = *stored;
        Subject subject = parsed;
        // A drive hint that came with the subject wins; the stored mapping only fills in a missing
        // one.
        if (subject.kind() == Subject::Kind::Did && !subject.drive_hint()) {
            if (auto drive = get_did_mapping(key)) subject = subject.with_drive_hint(*drive);
        }
        std::optional<Bytes> stored_snapshot = get_crdt_snapshot(key);
        // The three reads that must agree are done, so the transaction ends here and is not held
        // open while the snapshot is imported.
        view.reset();
        Resource resource = Resource::from_propvals(std::move(subject), std::move(propvals));
        // Stays true when there is no snapshot at all, so a record with property values alone is
        // kept too, with an empty kept_snapshot.
        bool readable = true;
        std::optional<Bytes> kept_snapshot;
        if (auto& snapshot = stored_snapshot) {
            auto doc = import_crdt_snapshot(*snapshot);
            if (doc) {
                // Copied before the next line moves the original away, since both the resource and
                // the kept entry need the bytes.
                kept_snapshot = *snapshot;
                resource.from_crdt_parts(std::move(*doc), std::move(*snapshot), lenses.get());
            } else {
                // Not kept, so every read of it is logged.
                readable = false;
                log_event(spdlog::level::warn, log_target,
                          "The stored snapshot could not be read; serving the stored property values instead",
                          {{"subject", key}, {"error", doc.error().message}});
            }
        }
        if (readable) {
            storage_.resources().keep(key, parsed.fmt(), std::move(lenses), resource, std::move(kept_snapshot), seen);
        }
        return with_history(std::move(resource));
    }
    return std::nullopt;
}

// Looks only at what is stored. Unlike get_resource it asks no endpoint, builds no agent and
// fetches nothing, so a missing record is an error at once.
Result<Resource> Db::get_held_resource(const Subject& requested) {
    Subject parsed = parse_subject(requested.fmt());
    if (auto stored = stored_resource(parsed)) return std::move(*stored);
    return std::unexpected(not_found_error(fmt::format("{} is not held here", parsed.fmt())));
}

// Tries the sources in a fixed order: the stored record, then an endpoint at the path. After that
// a subject that is no DID goes to the fetch, while an agent DID is looked for under other
// spellings of its key and then built from the key. Other DIDs end in a not-found error.
Result<Resource> Db::get_resource(const Subject& requested) {
    // A plain tally that orders nothing else, hence relaxed. The nested call for another agent
    // spelling is counted as well.
    resource_gets_.fetch_add(1, std::memory_order_relaxed);
    Subject parsed = parse_subject(requested.fmt());
    if (auto stored = stored_resource(parsed)) return std::move(*stored);

    // Not stored. What follows may write (a fetched record is stored), and
    // must see its own writes; the stored lookup's read view is gone.
    const std::string base = base_url_.value_or(std::string(default_base_url));
    const std::string url = parsed.with_server_url(base);
    std::optional<Agent> agent;
    // Having no agent is not an error here: the endpoint is then asked as the public agent, and a
    // fetch goes out without one.
    if (auto a = require_agent()) agent = std::move(*a);

    // A path one of the endpoints serves is answered by it, stored nothing.
    if (auto rebased = Url::parse(url)) {
        if (registries_.endpoint_at(rebased->path())) {
            const ForAgent for_agent = agent ? ForAgent::agent(agent->subject.fmt()) : ForAgent::public_agent();
            auto answer = call_endpoint(url, for_agent);
            if (!answer) return std::unexpected(answer.error());
            if (!answer->resource) {
                // The caller is owed a resource, and a redirect holds none, so it becomes an error
                // that names the target.
                return fail(fmt::format("The endpoint for {} answered with a redirect to {}", url, answer->redirect));
            }
            return std::move(*answer->resource);
        }
    }

    const std::string path = parsed.path();
    bool agent_path = false;
    bool did_path = false;
    // A DID can be the subject itself or the path of a URL. In the second case the leading slashes
    // are dropped before its kind is asked, as the kind is read from the bare DID.
    if (parsed.kind() == Subject::Kind::Did) {
        did_path = true;
        agent_path = did_subject_kind(parsed.fmt()) == DidSubjectKind::agent;
    } else if (is_did_resolver_path(path)) {
        did_path = true;
        agent_path = did_subject_kind(strip_leading_slashes(path)) == DidSubjectKind::agent;
    }

    if (!did_path) {
        Subject rebased = base_url_ ? Subject::parse(url, *base_url_) : Subject::parse(url);
        if (rebased.kind() == Subject::Kind::External && !same_url_ignoring_scheme(base_url_, url)) {
            if (auto fetched = fetch_remote_resource(url, agent)) return fetched;
        }
        return fetch_or_not_found(url, agent);
    }

    if (agent_path) {
        std::string_view q = path;
        if (q.starts_with('/')) q.remove_prefix(1);
        if (auto key = agent_key_from_subject(q)) {
            auto spellings = base64_spelling_variants(*key);
            for (std::size_t i = 1; i < spellings.size(); ++i) {
                for (std::string_view scheme : {"zorbin:agent:", "did:qv:agent:"}) {
                    std::string other = std::string(scheme) + spellings[i];
                    // Only a spelling with stored values is followed. Without this check the
                    // nested call would arrive at this loop again for a spelling that is not
                    // stored.
                    if (!has_propvals_for_url(other)) continue;
                    auto found = get_resource(parse_subject(other));
                    if (!found) return found;
                    // The record was found under another spelling, but the caller gets it under
                    // the subject it asked for.
                    found->set_subject(requested.fmt());
                    return found;
                }
            }
            // Comes after the spellings, so a stored agent record wins over one made from the key
            // alone.
            auto built = built_agent_resource(*key);
            if (!built) return std::unexpected(built.error());
            if (*built) return std::move(**built);
        }
    }
    // A DID that got this far is reported as missing and not fetched.
    if (parsed.kind() == Subject::Kind::Did || path_is_did_subject(path) || is_did_subject(url)) {
        return std::unexpected(not_found_error(fmt::format("DID Resource {} not found locally", url)));
    }
    return fetch_or_not_found(url, agent);
}

// Goes to the network only for a subject that parses as external, and passes on that fetch's own
// error. Any other kind gets a not-found error without a request.
Result<Resource> Db::fetch_or_not_found(std::string_view subject, const std::optional<Agent>& agent) {
    Subject parsed = base_url_ ? Subject::parse(subject, *base_url_) : Subject::parse(subject);
    if (parsed.kind() == Subject::Kind::External) return fetch_remote_resource(subject, agent);
    return std::unexpected(not_found_error(fmt::format("Failed to retrieve locally: '{}'", subject)));
}

}  // namespace velvary::zorbin::db
