// The one entry through which a query text becomes rows, inside a transaction the caller owns or one of its
// own: parse (through the parse cache when given, the literals of MATCH pattern maps lifted into hidden
// parameters, literal_params.h), check parameters, install the per-thread parameter and
// pattern-cache slots, plan (through the plan cache when given), answer EXPLAIN, refuse writes in a read-only
// context, run, and after an index statement raise the index generation.
#pragma once

#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/eval/regex_cache.h"
#include "cypher/executor/context.h"
#include "cypher/executor/kept_tree.h"
#include "cypher/executor/run.h"
#include "cypher/parse_cache.h"
#include "cypher/plan_cache.h"
#include "cypher/record/result_table.h"
#include "storage/sqlite/connection.h"
#include "transaction/index_generation.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher {

// The handle's caches, each borrowed and each optional on its own.
struct QueryCaches {
    parse_cache::ParseCache* parse_cache = nullptr;
    plan_cache::PlanCache* plan_cache = nullptr;
    transaction::IndexGeneration* index_generation = nullptr;
    // The handle's kept operator tree: a reading statement runs through it (executor::KeptTree::run).
    executor::KeptTree* kept_tree = nullptr;
};

// `params` null: no map was given (no check is made, and a parameter fails where it is used); a present map,
// empty or not, is checked against the statement's references first. The map is read in place, never copied,
// and counts against ctx.max_query_memory for the whole run: a map past the cap alone fails, before anything is
// run or written, with LimitExceeded "query memory". `ctx` is consumed by the call.
[[nodiscard]] Result<record::ResultTable> execute_cypher(storage::sqlite::Connection& conn, std::string_view query,
                                                         const types::PropertyMap* params, executor::ExecContext ctx,
                                                         const QueryCaches& caches);

// Told by execute_in_own_transaction when the statement's transaction has begun (`reading`: BEGIN DEFERRED for
// a plan that only reads, else BEGIN IMMEDIATE) and when it has ended, committed or rolled back.
class OwnTransactionListener {
  public:
    virtual void opened(bool reading) = 0;
    virtual void ended() = 0;

  protected:
    ~OwnTransactionListener() = default;
};

// execute_cypher on a connection with no transaction open, in a transaction of the statement's own: the file's
// schema cookie is looked at first (so an index another connection made or dropped retires the cached plans),
// the statement is parsed and planned, EXPLAIN answers without a transaction, and the plan runs between BEGIN
// (DEFERRED for a reading plan, IMMEDIATE for a writing one) and COMMIT; any failure, COMMIT's included, rolls
// back, and the statement's failure (or COMMIT's) is returned. `caches.index_generation` must be given.
[[nodiscard]] Result<record::ResultTable> execute_in_own_transaction(storage::sqlite::Connection& conn,
                                                                     std::string_view query,
                                                                     const types::PropertyMap* params,
                                                                     executor::ExecContext ctx,
                                                                     const QueryCaches& caches,
                                                                     OwnTransactionListener& listener);

// The statement of `query`, through the parse cache when given, checked against `params` when a map is given.
[[nodiscard]] Result<parse_cache::StatementPtr> parse_checked(std::string_view query, const types::PropertyMap* params,
                                                              const QueryCaches& caches);

// The plan of `statement` (parsed from `query`): from the plan cache under the current index generation when both
// are given and the statement may be cached, else planned afresh. `query` is the key the plan is cached under:
// the query text, or for a statement with lifted literals the text with them replaced (literal_params::Prepared);
// `params` then holds their hidden values.
[[nodiscard]] Result<plan_cache::PlanPtr> plan_query(storage::sqlite::Connection& conn,
                                                     const ast::Statement& statement, std::string_view query,
                                                     const types::PropertyMap* params, const executor::ExecContext& ctx,
                                                     const QueryCaches& caches);

// plan_query's plan with its memo from the plan cache (no memo when the plan was not cached); the entries set
// the memo on the context they run the plan with.
[[nodiscard]] Result<plan_cache::CachedPlan> plan_query_with_memo(storage::sqlite::Connection& conn,
                                                                  const ast::Statement& statement,
                                                                  std::string_view query,
                                                                  const types::PropertyMap* params,
                                                                  const executor::ExecContext& ctx,
                                                                  const QueryCaches& caches);

// True for EXPLAIN statements, whose answer is the plan's text.
bool is_explain(const ast::Statement& statement);
// True when the plan's top operator creates or drops an index.
bool is_index_statement(const ir::LogicalOp& plan);

}  // namespace quillmere::cypher
