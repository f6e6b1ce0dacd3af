#pragma once
// Answering queries over a database: the plain path over the atom indexes,
// the indexed path over a watched filter's members, the expression filters
// and the aggregates, and the member check that applies the reader's rights.
// It keeps no state: everything it reads is the database's, and the one
// thing it writes (a filter's members on its first use) is a write of the
// database's writer.

#include <string>
#include <vector>

#include "velvary/zorbin/aggregates.hpp"
#include "velvary/zorbin/hierarchy.hpp"
#include "velvary/zorbin/query/query_filter.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

class Db;

// What the member check of a query makes of one member.
struct QueryMember {
    enum class Outcome { Skip, SubjectOnly, WithResource };
    Outcome outcome = Outcome::Skip;
    std::optional<Resource> resource;
};

class QueryEngine {
public:
    explicit QueryEngine(Db& db) : db_(db) {}
    QueryEngine(const QueryEngine&) = delete;
    QueryEngine& operator=(const QueryEngine&) = delete;

    Result<QueryResult> query(const Query& query);
    Result<QueryResult> query_atoms(const Query& query);
    // The members of the unpaged base query that pass the expression filters.
    Result<std::vector<std::string>> query_with_expressions(const Query& query);
    QueryMember load_query_member(const Subject& member, const Query& query, RightsCache& rights);
    // Members from members_index_v6, built on a filter's first use.
    Result<QueryResult> query_indexed(const Query& query);
    Result<QueryResult> query_sorted_indexed(const Query& query, const QueryFilter& filter);
    // Over every member of the query, not only its page.
    Result<std::vector<AggregateResult>> query_aggregates(const Query& query);

private:
    QueryMember check_member(const Subject& member, const ForAgent& for_agent, bool nested, RightsCache& rights);
    // Whether a member off the page adds to the count; reads stored records only.
    bool counts_off_page(const Subject& member, const ForAgent& for_agent, RightsCache& rights);

    Db& db_;
};

}  // namespace velvary::zorbin::db
