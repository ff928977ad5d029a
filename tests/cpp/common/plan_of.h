// The plan the query entry would run for a query text, planned afresh (no caches) on a connection.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "cypher/entry/execute.h"

namespace quillmere::testing {

// Throws (failing the test) when the text does not parse or plan.
inline cypher::plan_cache::PlanPtr plan_of(storage::sqlite::Connection& conn, std::string_view query,
                                           const types::PropertyMap* params = nullptr) {
    const cypher::QueryCaches no_caches;
    Result<cypher::parse_cache::StatementPtr> statement = cypher::parse_checked(query, params, no_caches);
    if (!statement.ok()) throw std::runtime_error("parse: " + statement.error().message());
    cypher::executor::ExecContext ctx;
    ctx.params = params;
    Result<cypher::plan_cache::PlanPtr> plan =
        cypher::plan_query(conn, **statement, query, params, ctx, no_caches);
    if (!plan.ok()) throw std::runtime_error("plan: " + plan.error().message());
    return std::move(plan).value();
}

}  // namespace quillmere::testing
