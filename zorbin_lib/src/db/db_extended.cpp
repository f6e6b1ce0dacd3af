// Reads the way a client sees them: endpoints answer their paths, stored
// resources pass the agent's read right and then the class extenders.
#include <fmt/format.h>

#include "velvary/zorbin/collections.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resources.hpp"

namespace velvary::zorbin::db {

namespace {

constexpr std::string_view log_target = "zorbin_lib::db";

// The document snapshot a read started with, put back into whatever leaves
// it, unless a handler swapped in a resource with another subject.
struct KeptSnapshot {
    std::optional<Bytes> bytes;
    std::string canonical;

    void put_back(Resource& resource) const {
        // Compares canonical forms, so the snapshot is never attached to a different resource that
        // a handler chose to return.
        if (!bytes || resource.subject().to_canonical_string() != canonical) return;
        PropVals values = resource.propvals();
        // Replaces a value the handler left under this property as well as filling in a missing
        // one.
        values.insert_or_assign(property_url("loroUpdate"), Value::loro_doc(*bytes));
        resource.replace_propvals(std::move(values));
    }
};

// The order matters: put_back compares the resource's own subject with the one that was loaded, so
// it has to run before set_subject puts the requested text in its place.
ResourceResponse answer_for_request(ExtendedResource served, const std::string& requested, const KeptSnapshot& kept) {
    Resource resource = std::move(served.resource);
    kept.put_back(resource);
    resource.set_subject(requested);
    if (served.referenced) return ResourceResponse::with_referenced(std::move(resource), std::move(*served.referenced));
    return ResourceResponse::of(std::move(resource));
}

// A URL on any host is answered as if asked of this store.
std::string rebase_on(const Subject& subject, std::string_view base) {
    if (subject.kind() != Subject::Kind::External || !subject.url().host()) return subject.with_server_url(base);
    while (base.ends_with('/')) base.remove_suffix(1);
    // Trailing slashes were cut from the base because the path brings its own: base "B//" with
    // path "/x" and query "q=1" gives "B/x?q=1".
    std::string out = std::string(base) + subject.url().path();
    if (subject.url().query()) out += "?" + *subject.url().query();
    if (subject.url().fragment()) out += "#" + *subject.url().fragment();
    return out;
}

}  // namespace

Result<ResourceResponse> Db::get_resource_extended(const Subject& subject, bool skip_dynamic,
                                                   const ForAgent& for_agent) {
    log_event(spdlog::level::trace, log_target, "get_resource_extended");
    const Subject base = subject.strip_query_and_fragment();
    {
        // An endpoint takes precedence over a stored resource at the same path. The read check
        // below is reached only by stored resources, so for_agent is handed on to the endpoint's
        // handler.
        if (registries_.endpoint_at(subject.url().path())) return call_endpoint(subject.fmt(), for_agent);
    }

    // Loaded without query and fragment, since these are not part of the stored name; hooks still
    // receive the full requested subject and can read parameters from it.
    auto loaded = get_resource(base);
    if (!loaded) return std::unexpected(loaded.error());
    Resource resource = std::move(*loaded);
    // Checked before the extender loop, so no hook runs for an agent that may not read the
    // resource.
    if (auto allowed = check_rights(*this, resource, for_agent, Right::Read); !allowed) {
        return std::unexpected(allowed.error());
    }

    // Taken before the loop because handlers may change the resource or return one without its
    // snapshot.
    KeptSnapshot kept{std::nullopt, resource.subject().to_canonical_string()};
    if (const Value* update = resource.find(property_url("loroUpdate"))) {
        if (const Bytes* bytes = update->get_if<Value::Kind::LoroDoc>()) kept.bytes = *bytes;
    }

    std::optional<std::string> root;
    for (const ClassExtender& extender : class_extenders()) {
        if (!extender.applies_to(resource)) continue;
        if (!extender.matches_classes(resource)) continue;
        auto scope = extender.check_drive_scope(root, resource, *this);
        if (!scope) return std::unexpected(scope.error());
        // The root found for one extender is passed to the next check, so it carries over between
        // iterations.
        root = scope->root;
        if (!scope->in_scope) continue;
        // The first extender in scope ends the read here: its hooks do not run, and "incomplete"
        // tells the client that dynamic parts were left out.
        if (skip_dynamic) {
            if (auto marked = set_validated(resource, *this, property_url("incomplete"), Value::boolean(true));
                !marked) {
                return std::unexpected(marked.error());
            }
            kept.put_back(resource);
            return ResourceResponse::of(std::move(resource));
        }
        if (extender.get_hook) {
            auto task = (*extender.get_hook)(GetHookContext{subject.fmt(), resource, this, for_agent});
            // An empty task means the hook declines, and the loop goes on to the next extender
            // without trying this one's on_get. The first extender that answers wins, so their
            // order matters.
            if (!task) continue;
            auto served = task->run();
            if (!served) return std::unexpected(served.error());
            return answer_for_request(std::move(*served), subject.fmt(), kept);
        }
        if (extender.on_get) {
            auto served = extender.on_get(resource);
            if (!served) return std::unexpected(served.error());
            return answer_for_request(ExtendedResource{std::move(*served), std::nullopt}, subject.fmt(), kept);
        }
    }
    // No extender answered, so the stored resource goes out under the subject as requested,
    // including its query.
    resource.set_subject(subject.fmt());
    return ResourceResponse::of(std::move(resource));
}

Result<void> Db::register_class_extender(ClassExtender extender) {
    // Has to come before the move, which leaves the local extender unfit for inspection.
    extender.warn_on_url_classes();
    registries_.register_class_extender(std::move(extender));
    return {};
}

void Db::register_endpoint(Endpoint endpoint) {
    registries_.register_endpoint(std::move(endpoint));
}

Result<ResourceResponse> Db::call_endpoint(std::string_view subject, const ForAgent& for_agent) {
    log_event(spdlog::level::trace, log_target, "call_endpoint");
    const std::string base = base_url_.value_or(std::string(default_base_url));
    // The rebased URL serves for the lookup and is what the handler sees; answers are still
    // labelled with the subject the caller asked for.
    const std::string rebased = rebase_on(Subject::parse(subject), base);
    auto url = Url::parse(rebased);
    if (!url) return fail(url.error());
    const std::string path = url->path();

    std::optional<Endpoint> found = registries_.endpoint_at(path);
    if (!found) return fail(fmt::format("No endpoint found for {}", subject));

    const auto pairs = form_pairs(url->query().value_or(""));
    bool all_params = true;
    for (const auto& param : found->params) {
        bool present = false;
        for (const auto& [key, value] : pairs) {
            // A parameter with an empty value counts as missing: for params a and b, the query
            // "a=1&b=" leaves b absent, so the endpoint is described instead of run. An endpoint
            // that declares no parameters has its handler called at once.
            if (key == param && !value.empty()) {
                present = true;
                break;
            }
        }
        if (!present) {
            all_params = false;
            break;
        }
    }

    if (all_params && found->handle) {
        auto answered = found->handle(EndpointRequest{rebased, this, for_agent});
        if (!answered) {
            // Copies the error and rewrites only its message, so its other fields still reach the
            // caller.
            ZorbinError e = answered.error();
            e.message = fmt::format("Error handling {} Endpoint: {}", found->shortname, e.message);
            return std::unexpected(std::move(e));
        }
        if (answered->resource) answered->resource->set_subject(subject);
        return std::move(*answered);
    }
    // Reached when a parameter is missing or there is no handler: the answer is then a description
    // of the endpoint itself, not an error.
    auto described = found->to_resource(*this, subject);
    if (!described) return std::unexpected(described.error());
    described->set_subject(subject);
    return ResourceResponse::of(std::move(*described));
}

}  // namespace velvary::zorbin::db
