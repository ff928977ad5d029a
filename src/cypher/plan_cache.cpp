// The plan cache and the test of which statements it may hold.
#include "cypher/plan_cache.h"

#include <type_traits>
#include <utility>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/projection.h"

namespace quillmere::cypher::plan_cache {

namespace {

bool varies(const std::optional<ast::Expr>& expr) {
    return expr && (expr_has_param(*expr) || expr_reads_clock(*expr));
}

// SKIP and LIMIT are folded into the plan, so a parameter or a read of the clock in either makes the plan good
// for one call only.
template <class Tail>
bool paging_has_param(const Tail& tail) {
    return varies(tail.skip) || varies(tail.limit);
}

}  // namespace

Result<PlanPtr> PlanCache::get_or_plan(std::string_view text, std::uint64_t generation, const PlanFn& plan) {
    QM_ASSIGN_OR_RETURN(CachedPlan cached, get_or_plan_with_memo(text, generation, plan));
    return std::move(cached.plan);
}

Result<CachedPlan> PlanCache::get_or_plan_with_memo(std::string_view text, std::uint64_t generation,
                                                    const PlanFn& plan) {
    return cache_.get_or_make(TextGenerationView{text, generation}, [&plan]() -> Result<CachedPlan> {
        QM_ASSIGN_OR_RETURN(ir::OpPtr planned, plan());
        return with_physical_plan(std::move(planned));
    });
}

std::optional<CachedPlan> PlanCache::find(std::string_view text, std::uint64_t generation) const {
    return cache_.get(TextGenerationView{text, generation});
}

CachedPlan with_physical_plan(ir::OpPtr planned) {
    PlanPtr shared(std::move(planned));
    auto memo = std::make_shared<const schema_infer::PlanMemo>(shared);
    auto physical = std::make_shared<const physical::Plan>(physical::plan_physical(*shared, memo.get(), memo->refs()));
    const bool is_read_only = ir::is_read_only(*shared);
    return CachedPlan{std::move(shared), std::move(memo), std::move(physical), is_read_only};
}

bool intermediates_block_caching(const std::vector<ast::IntermediateClause>& clauses) {
    for (const ast::IntermediateClause& clause : clauses) {
        const auto* with = clause.get_if<ast::WithClause>();
        if (with != nullptr && paging_has_param(*with)) return true;
    }
    return false;
}

namespace {

bool clauses_block_caching(const std::vector<ast::Clause>& clauses) {
    for (const ast::Clause& clause : clauses) {
        if (clause.get_if<ast::ClauseCases::Call>() != nullptr) return true;
        const auto* with = clause.get_if<ast::WithClause>();
        if (with != nullptr && paging_has_param(*with)) return true;
    }
    return false;
}

// Whether a statement's own body allows keeping its plan. The statements an EXPLAIN or a UNION stands for are
// added to `pending`, to be judged in turn.
template <class Body>
bool body_is_cacheable(const Body& body, std::vector<const ast::Statement*>& pending) {
    using S = ast::Statement;
    if constexpr (std::is_same_v<Body, ast::MatchStatement> || std::is_same_v<Body, ast::SetStatement>) {
        return !paging_has_param(body) && !intermediates_block_caching(body.intermediate_clauses);
    } else if constexpr (std::is_same_v<Body, ast::UnwindStatement>) {
        return body.body.visit([](const auto& form) {
            return !paging_has_param(form) && !intermediates_block_caching(form.intermediate_clauses);
        });
    } else if constexpr (std::is_same_v<Body, ast::MultiClauseStatement>) {
        return !paging_has_param(body) && !clauses_block_caching(body.clauses);
    } else if constexpr (std::is_same_v<Body, S::Explain>) {
        pending.push_back(&*body.statement);
        return true;
    } else if constexpr (std::is_same_v<Body, S::Union>) {
        for (const ast::Statement& member : body.statements) pending.push_back(&member);
        return true;
    } else if constexpr (std::is_same_v<Body, S::CreateIndex> || std::is_same_v<Body, S::DropIndex> ||
                         std::is_same_v<Body, S::Call>) {
        return false;
    } else {
        // Create, MatchCreate, MatchMerge, Delete, Remove, Merge and Return.
        return !paging_has_param(body);
    }
}

}  // namespace

bool is_plan_cacheable(const ast::Statement& statement) {
    // Union members are judged one by one from a work list; an Explain stands for the statement it explains.
    std::vector<const ast::Statement*> pending{&statement};
    while (!pending.empty()) {
        const ast::Statement* current = pending.back();
        pending.pop_back();
        const bool cacheable =
            current->visit([&pending](const auto& body) { return body_is_cacheable(body, pending); });
        if (!cacheable) return false;
        // The subqueries of EXISTS { statement } are planned with the statement, their SKIP and LIMIT folded too.
        (void)planner::expr_walk::any_expr_in_statement(*current, [&pending](const ast::Expr& expr) {
            if (const auto* subquery = expr.kind.get_if<ast::ExprKind::ExistsSubquery>()) {
                pending.push_back(&*subquery->statement);
            }
            return false;
        });
    }
    return true;
}

}  // namespace quillmere::cypher::plan_cache
