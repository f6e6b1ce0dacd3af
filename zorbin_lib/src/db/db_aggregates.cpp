// Statistics over every member of a query, not only its page: each member is
// loaded once, and a member that does not load is left out of every figure.
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/query_engine.hpp"
#include "velvary/zorbin/query/expression_filters.hpp"

namespace velvary::zorbin::db {

Result<std::vector<AggregateResult>> QueryEngine::query_aggregates(const Query& q) {
    auto members = query_with_expressions(q);
    if (!members) return std::unexpected(members.error());
    std::vector<Resource> resources;
    resources.reserve(members->size());
    for (const std::string& member : *members) {
        if (auto loaded = db_.load_resource(member)) resources.push_back(std::move(*loaded));
    }
    return compute_aggregates(resources, *q.aggregation, db_.clock());
}

}  // namespace velvary::zorbin::db
