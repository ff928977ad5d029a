// One form per aggregate, so that the counting operators the physical plan chooses meet every spelling of a count:
//   - a collect(x), DISTINCT or not, whose column is read above only as size(column) is count(x) of the same
//     DISTINCT, and each of those reads the column itself: both skip nulls (and count each value once under
//     DISTINCT), and an empty group gives 0 in both. A column read any other way, or handed to anything but a
//     projection, filter, ordering or aggregation, keeps the list;
//   - a sum of `CASE WHEN c THEN 1 ELSE 0 END` (or without the ELSE) is the count of `CASE WHEN c THEN 1 END`: a row
//     adds 1 to both exactly where c holds, and no row gives 0 in both, in any group;
//   - such a count of a value that is null exactly where c does not hold, over all rows (no grouping key, the only
//     aggregate), is count(*) over the rows where c holds: an empty input gives 0 in both. With a grouping key a
//     group where c never holds would vanish, and beside another aggregate the rows it reads would, so those stay;
//   - in a grouping (with keys), an aggregate that cannot fail and whose column nothing above reads goes: the
//     groups stay the same;
//   - counts of the rows of `DISTINCT v` alone (or of a grouping by v alone without aggregates) (count(*) or count(v), ungrouped; v handed on under its own name or
//     another, through further such projections and filters that read only it and cannot fail), v a node or a
//     single hop's relationship no row holds null in, are count(DISTINCT v) over the rows before the DISTINCT,
//     filtered there: the distinct rows are the distinct values of v, none of them null, and a filter of v alone
//     keeps the same values of those rows as of the distinct ones;
//   - count(v), v a variable no row can hold null in (a node, relationship or path a match binds outside every
//     optional part, or a rename of one, or a name a filter below keeps only where it is not null), is count(*):
//     both count the rows (after the rules above, which may make such a count).
// Each rewritten aggregate keeps the column name it had.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/parser/ascii.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/pass_index_seek.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using ir::OpKind;

// Whether a filter on the way down from `top`, through operators that hand on some of their input's rows as they
// are (or rename them), drops every row where `name` is null.
bool null_rejected(const LogicalOp& top, std::string name) {
    for (const LogicalOp* at = &top;;) {
        if (const auto* filter = at->get_if<ir::Filter>()) {
            const Expr operand(ExprKind::Variable{name});
            for (const Expr& conjunct : helpers::decompose_conjuncts(filter->predicate)) {
                if (rejects_null_of(conjunct, operand)) return true;
            }
        } else if (const auto* project = at->get_if<ir::Project>()) {
            const std::string* from = handed_on_as(*project, name);
            if (from == nullptr) return false;
            name = *from;
        } else if (!at->get_if<ir::Sort>() && !at->get_if<ir::Skip>() && !at->get_if<ir::Limit>() &&
                   !at->get_if<ir::Distinct>()) {
            return false;
        }
        at = at->inputs().front();
    }
}

// Whether every row `op` gives holds a value other than null under `name`: bound by a scan, lookup, hop or path
// of a match on the way down, never under the optional side of a LeftOuterJoin, or kept by a filter only where
// it is not null.
bool never_null(const LogicalOp& top, const std::string& name) {
    const Binding binding = binding_of(top, name);
    return (binding.as != BoundAs::Other && !binding.optional) || null_rejected(top, name);
}

// An aggregate's column name kept through a rewrite of the aggregate itself.
void keep_column_name(ir::AggregateExpr& aggregate) {
    if (!aggregate.alias && !aggregate.original_text) aggregate.original_text = ir::agg_col_name(aggregate);
}

void count_of_never_null_as_count_star(ir::Aggregate& aggregate) {
    for (ir::AggregateExpr& each : aggregate.aggregates) {
        if (each.function != ir::AggregateFunction::Count || each.distinct || each.second_arg) continue;
        const std::string* variable = bare_variable(each.arg);
        if (variable == nullptr || !never_null(*aggregate.input, *variable)) continue;
        keep_column_name(each);
        each.arg = Expr(ExprKind::Star{}, each.arg.span);
    }
}

// Whether `each` is count(*) or count(`name`), without DISTINCT.
bool counts_rows_of(const ir::AggregateExpr& each, const std::string& name) {
    if (each.function != ir::AggregateFunction::Count || each.distinct || each.second_arg) return false;
    const std::string* variable = bare_variable(each.arg);
    return each.arg.kind.is<ExprKind::Star>() || (variable != nullptr && *variable == name);
}

// The rows of a DISTINCT of one variable: a Distinct over a projection of that variable (under its own name or
// another), or a grouping by the bare variable alone without aggregates, seen from above through projections
// handing the one column on (renamed or not) and filters reading nothing but it that cannot fail. Such a filter
// keeps a distinct value or drops it whichever of its rows it meets, so it may as well meet them before the
// DISTINCT.
struct DistinctRows {
    std::string variable;
    std::string column;          // the name the rows above read it by
    ir::OpPtr* rows;             // the rows before the DISTINCT
    std::vector<Expr> filters;   // the filters' predicates, as read over those rows, nearest the rows first
};

// The DISTINCT of one variable at `op` itself, its projection (none for a grouping) in `project`.
std::optional<DistinctRows> distinct_of_one(LogicalOp& op, const ir::Project*& project) {
    if (auto* grouping = op.get_if<ir::Aggregate>()) {
        const std::string* key = grouping->group_keys.size() == 1 && grouping->aggregates.empty()
                                     ? bare_variable(grouping->group_keys.front())
                                     : nullptr;
        if (key == nullptr) return std::nullopt;
        project = nullptr;
        return DistinctRows{*key, *key, &grouping->input, {}};
    }
    auto* distinct = op.get_if<ir::Distinct>();
    auto* projected = distinct == nullptr ? nullptr : distinct->input->get_if<ir::Project>();
    if (projected == nullptr || projected->is_return || projected->items.size() != 1) return std::nullopt;
    const ast::ReturnItem& item = projected->items.front();
    const std::string* variable = bare_variable(item.expr);
    if (variable == nullptr) return std::nullopt;
    project = projected;
    return DistinctRows{*variable, item.alias ? *item.alias : *variable, &projected->input, {}};
}

std::optional<DistinctRows> distinct_rows(LogicalOp& top) {
    // Down to the DISTINCT through the operators that may stand over it, nearest the aggregation first.
    std::vector<LogicalOp*> between;
    LogicalOp* at = &top;
    const ir::Project* project = nullptr;
    std::optional<DistinctRows> found;
    while (!(found = distinct_of_one(*at, project))) {
        if (!at->subplans().empty()) return std::nullopt;
        if (auto* filter = at->get_if<ir::Filter>()) {
            if (can_fail(filter->predicate, *filter->input)) return std::nullopt;
            between.push_back(at);
            at = filter->input.get();
        } else if (auto* projection = at->get_if<ir::Project>(); projection != nullptr && !projection->is_return &&
                                                                 projection->items.size() == 1 &&
                                                                 bare_variable(projection->items.front().expr)) {
            between.push_back(at);
            at = projection->input.get();
        } else {
            return std::nullopt;
        }
    }
    // Up again, following the column's name; each filter's predicate taken down through the projections below it.
    std::vector<const ir::Project*> below;
    if (project != nullptr) below.push_back(project);
    for (auto op = between.rbegin(); op != between.rend(); ++op) {
        if (const auto* projection = (*op)->get_if<ir::Project>()) {
            const ast::ReturnItem& item = projection->items.front();
            if (*bare_variable(item.expr) != found->column) return std::nullopt;
            if (item.alias) found->column = *item.alias;
            below.push_back(projection);
            continue;
        }
        Expr predicate = (*op)->get_if<ir::Filter>()->predicate.clone();
        for (auto under = below.rbegin(); under != below.rend(); ++under) {
            const std::optional<validation::Scope> reads = names_read(predicate);
            if (!reads) return std::nullopt;
            std::optional<Expr> moved = through_projection(**under, predicate, *reads);
            if (!moved) return std::nullopt;
            predicate = std::move(*moved);
        }
        const std::optional<validation::Scope> reads = names_read(predicate);
        const bool reads_only_variable =
            reads && std::all_of(reads->begin(), reads->end(), [&](const std::string& name) {
                return name == found->variable;
            });
        if (!reads_only_variable) return std::nullopt;
        found->filters.push_back(std::move(predicate));
    }
    return found;
}

// Whether it rewrote the counts, dropping the DISTINCT (heights above are then stale).
bool counted_distinct_rows_as_count_distinct(ir::Aggregate& aggregate) {
    if (!aggregate.group_keys.empty() || aggregate.aggregates.empty()) return false;
    std::optional<DistinctRows> found = distinct_rows(*aggregate.input);
    if (!found) return false;
    const Binding binding = binding_of(**found->rows, found->variable);
    const bool is_entity = binding.as == BoundAs::Node || (binding.as == BoundAs::Relationship && !binding.walk);
    if (!is_entity || binding.optional) return false;
    for (const ir::AggregateExpr& each : aggregate.aggregates) {
        if (!counts_rows_of(each, found->column)) return false;
    }
    // The filters stand where the DISTINCT and the projections stood, at least one operator more: no plan grows.
    ir::OpPtr rows = std::move(*found->rows);
    for (Expr& predicate : found->filters) {
        Result<ir::OpPtr> filter = LogicalOp::make(ir::Filter{std::move(rows), std::move(predicate)});
        if (!filter.ok()) throw InternalError("a filter moved below a DISTINCT made the plan deeper");
        rows = std::move(filter).value();
    }
    for (ir::AggregateExpr& each : aggregate.aggregates) {
        keep_column_name(each);
        each.distinct = true;
        each.arg = Expr(ExprKind::Variable{found->variable}, each.arg.span);
    }
    aggregate.input = std::move(rows);
    return true;
}

// Whether the rows above an Aggregate (`above`, nearest first) may read the column of `each`: an operator that
// reads it (by its name, or, up to the first projection, as the aggregate call itself), or one that hands it on
// to the statement's result or to anything but a filter, ordering, SKIP, LIMIT, DISTINCT or a projection.
bool column_read_above(const ir::AggregateExpr& each, const std::vector<LogicalOp*>& above) {
    const std::string column = ir::agg_col_name(each);
    ir::AggregateExpr unnamed = each.clone();
    unnamed.alias.reset();
    const std::string call = ir::agg_col_name(unnamed);
    bool below_projection = true;
    const auto is_call = [&call](const Expr& expr) {
        const auto* function = expr.kind.get_if<ExprKind::FunctionCall>();
        return function != nullptr && helpers::parse_agg_name(function->name).has_value() &&
               eval::column_name::expr_to_column_name(expr) == call;
    };
    for (LogicalOp* op : above) {
        // An aggregation above names its own calls' columns: it reads this one by its name only.
        const bool reads_calls = below_projection && op->kind() != OpKind::Aggregate;
        for (const Expr* expr : own_expressions(*op)) {
            if (mentions_variable(*expr, column) || (reads_calls && expr_walk::any_expr(*expr, is_call))) return true;
        }
        switch (op->kind()) {
            case OpKind::Filter:
            case OpKind::Sort:
            case OpKind::Skip:
            case OpKind::Limit:
            case OpKind::Distinct:
                break;
            case OpKind::Project: {
                const auto& items = op->get_if<ir::Project>()->items;
                const bool hands_all_on = std::any_of(items.begin(), items.end(), [](const ast::ReturnItem& item) {
                    return item.expr.kind.is<ExprKind::Star>();
                });
                if (!hands_all_on) return false;
                below_projection = false;
                break;
            }
            case OpKind::Aggregate:
                return false;
            default:
                return true;
        }
    }
    return true;
}

// Whether evaluating `each` over the rows of `input` cannot fail: count, collect, min or max of `*`, a literal, a
// parameter, a variable or a property of a node or a single relationship.
bool cannot_fail(const ir::AggregateExpr& each, const LogicalOp& input) {
    using ir::AggregateFunction;
    if (each.second_arg || (each.function != AggregateFunction::Count && each.function != AggregateFunction::Collect &&
                            each.function != AggregateFunction::Min && each.function != AggregateFunction::Max)) {
        return false;
    }
    const ExprKind& arg = each.arg.kind;
    if (arg.is<ExprKind::Star>() || arg.is<ExprKind::Literal>() || arg.is<ExprKind::Parameter>() ||
        arg.is<ExprKind::Variable>()) {
        return true;
    }
    const auto* property = arg.get_if<ExprKind::Property>();
    if (property == nullptr) return false;
    const Binding binding = binding_of(input, property->variable);
    return binding.as == BoundAs::Node || (binding.as == BoundAs::Relationship && !binding.walk);
}

// In a grouping, the aggregates whose columns nothing above reads go where they cannot fail: the groups are the
// same without them.
void unread_aggregates_dropped(ir::Aggregate& aggregate, const std::vector<LogicalOp*>& above) {
    if (aggregate.group_keys.empty()) return;  // without keys the one row stays, and an empty list would lose it
    std::erase_if(aggregate.aggregates, [&](const ir::AggregateExpr& each) {
        return cannot_fail(each, *aggregate.input) && !column_read_above(each, above);
    });
}

// The reads of a list column above its Aggregate, when every one is size(column).
class SizeReads {
  public:
    // `column` is the aggregate's column; `call` the column name of its call without the alias.
    SizeReads(std::string column, std::string call) : call_(std::move(call)) { names_.push_back(std::move(column)); }

    // Notes the reads in `expr`; false when one is not size(column) (or a subquery may read the column). Below
    // the first projection above the Aggregate the column is also read as the aggregate call itself.
    bool note(Expr& expr) {
        bool only_sizes = true;
        const expr_walk::Rewriter rewriter{
            [&](Expr& at, const expr_walk::BoundNames& bound) {
                if (at.kind.is<ExprKind::ExistsSubquery>() || is_read(at, bound)) only_sizes = false;
                if (const Expr* argument = size_argument(at); argument != nullptr && is_read(*argument, bound)) {
                    sizes_.push_back(&at);
                    return false;
                }
                return only_sizes;
            },
            nullptr};
        expr_walk::rewrite_in_place(expr, rewriter);
        return only_sizes;
    }

    // Follows a Project: the names the column is handed on under; false when an item computes from it otherwise.
    // An item of the statement's result that reads the column keeps its column name as an alias; a WITH item
    // without one binds no name, and must stay without.
    bool pass(ir::Project& project) {
        std::vector<std::string> next;
        for (ast::ReturnItem& item : project.items) {
            if (item.expr.kind.is<ExprKind::Star>()) {
                next.insert(next.end(), names_.begin(), names_.end());
                continue;
            }
            if (const std::optional<std::string> name = read_name(item.expr); name && is_column(*name)) {
                next.push_back(item.alias ? *item.alias : *name);
                continue;
            }
            const std::size_t before = sizes_.size();
            if (!note(item.expr)) return false;
            if (sizes_.size() == before || item.alias) continue;
            if (!project.is_return) return false;
            item.alias = eval::column_name::expr_to_column_name(item.expr);
        }
        names_ = std::move(next);
        first_ = false;
        return true;
    }

    bool column_gone() const { return names_.empty(); }
    std::size_t size_reads() const { return sizes_.size(); }
    void forget_column() {
        names_.clear();
        first_ = false;
    }

    // Each size(column) read becomes a read of the column, which now holds the count.
    void read_counts(const std::string& column) {
        for (Expr* read : sizes_) {
            const std::string* name = bare_variable(read->kind.get_if<ExprKind::FunctionCall>()->args.front());
            *read = Expr(ExprKind::Variable{name != nullptr ? *name : column}, read->span);
        }
    }

  private:
    // The name `expr` reads a column by: a bare variable, or, below the first projection above the Aggregate, an
    // aggregate call.
    std::optional<std::string> read_name(const Expr& expr) const {
        if (const std::string* variable = bare_variable(expr)) return *variable;
        if (first_ && is_aggregate_call(expr) && eval::column_name::expr_to_column_name(expr) == call_) {
            return names_.front();
        }
        return std::nullopt;
    }

    bool is_column(const std::string& name) const {
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }

    // Whether `expr` reads the column where no comprehension or quantifier around it binds the name.
    bool is_read(const Expr& expr, const expr_walk::BoundNames& bound) const {
        const std::optional<std::string> name = read_name(expr);
        return name && !bound.contains(*name) && is_column(*name);
    }

    static bool is_aggregate_call(const Expr& expr) {
        const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
        return call != nullptr && helpers::parse_agg_name(call->name).has_value();
    }

    static const Expr* size_argument(const Expr& expr) {
        const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
        if (call == nullptr || call->args.size() != 1 || call->distinct ||
            !parser::equals_ignoring_ascii_case(call->name, "size")) {
            return nullptr;
        }
        return &call->args.front();
    }

    std::string call_;
    std::vector<std::string> names_;
    std::vector<Expr*> sizes_;
    bool first_ = true;  // no projection between the reads and the Aggregate yet
};

// Whether every operator in `above` (nearest first) reads the column only through size(); the reads are noted.
bool read_only_as_size(SizeReads& reads, const std::vector<LogicalOp*>& above) {
    for (LogicalOp* op : above) {
        if (reads.column_gone()) return true;
        switch (op->kind()) {
            case OpKind::Filter:
                if (!reads.note(op->get_if<ir::Filter>()->predicate)) return false;
                break;
            case OpKind::Sort:
                for (ast::SortItem& item : op->get_if<ir::Sort>()->items) {
                    if (!reads.note(item.expr)) return false;
                }
                break;
            case OpKind::Skip:
            case OpKind::Limit:
                break;
            case OpKind::Project:
                if (!reads.pass(*op->get_if<ir::Project>())) return false;
                break;
            case OpKind::Aggregate: {
                auto& aggregate = *op->get_if<ir::Aggregate>();
                // A grouping key is named by its text above: a key reading the column keeps it a list.
                for (Expr& key : aggregate.group_keys) {
                    const std::size_t before = reads.size_reads();
                    if (!reads.note(key) || reads.size_reads() != before) return false;
                }
                for (ir::AggregateExpr& each : aggregate.aggregates) {
                    if (!reads.note(each.arg)) return false;
                    if (each.second_arg && !reads.note(*each.second_arg)) return false;
                }
                reads.forget_column();
                break;
            }
            default:
                return false;
        }
    }
    return reads.column_gone();
}

// Each collect whose column is read only through size() as the count of the values. Aggregates of one call written
// twice share its column: they change together, or (one differing) not at all.
void size_of_collect_as_count(ir::Aggregate& aggregate, const std::vector<LogicalOp*>& above) {
    for (ir::AggregateExpr& each : aggregate.aggregates) {
        if (each.function != ir::AggregateFunction::Collect || each.second_arg) continue;
        const std::string column = ir::agg_col_name(each);
        std::vector<ir::AggregateExpr*> sharing;
        bool alike = true;
        for (ir::AggregateExpr& other : aggregate.aggregates) {
            if (ir::agg_col_name(other) != column) continue;
            sharing.push_back(&other);
            alike = alike && other.function == each.function && other.distinct == each.distinct && !other.second_arg;
        }
        if (!alike) continue;
        ir::AggregateExpr unnamed = each.clone();
        unnamed.alias.reset();
        SizeReads reads(column, ir::agg_col_name(unnamed));
        if (!read_only_as_size(reads, above)) continue;
        for (ir::AggregateExpr* same : sharing) {
            keep_column_name(*same);
            same->function = ir::AggregateFunction::Count;
            same->function_name = "count";
        }
        reads.read_counts(column);
    }
}

bool is_integer(const Expr& expr, std::int64_t value) {
    const auto* literal = expr.kind.get_if<ExprKind::Literal>();
    if (literal == nullptr) return false;
    const auto* integer = literal->value.get_if<ast::LiteralValue::I64>();
    return integer != nullptr && integer->value == value;
}

bool is_null_literal(const Expr& expr) {
    const auto* literal = expr.kind.get_if<ExprKind::Literal>();
    return literal != nullptr && literal->value.is<ast::LiteralValue::Null>();
}

// sum(CASE WHEN c THEN 1 ELSE 0 END), or without the ELSE, as count(CASE WHEN c THEN 1 END), in place.
void sum_of_case_as_count(ir::Aggregate& aggregate) {
    for (ir::AggregateExpr& each : aggregate.aggregates) {
        if (each.function != ir::AggregateFunction::Sum || each.distinct || each.second_arg) continue;
        auto* choice = each.arg.kind.get_if<ExprKind::Case>();
        if (choice == nullptr || choice->operand || choice->alternatives.size() != 1) continue;
        if (choice->default_expr && !is_integer(**choice->default_expr, 0)) continue;
        if (!is_integer(*choice->alternatives.front().second, 1)) continue;
        keep_column_name(each);
        choice->default_expr.reset();
        each.function = ir::AggregateFunction::Count;
        each.function_name = "count";
    }
}

// The condition c of a count of `CASE WHEN c THEN k END` (or `ELSE null`), k a literal other than null or a
// variable no row of `input` holds null in, and c Boolean by its kind: the value is null exactly where c is false
// or null.
const Expr* counted_condition(const ir::AggregateExpr& each, const LogicalOp& input) {
    if (each.function != ir::AggregateFunction::Count || each.distinct || each.second_arg) return nullptr;
    const auto* choice = each.arg.kind.get_if<ExprKind::Case>();
    if (choice == nullptr || choice->operand || choice->alternatives.size() != 1) return nullptr;
    if (choice->default_expr && !is_null_literal(**choice->default_expr)) return nullptr;
    const auto& [condition, result] = choice->alternatives.front();
    const std::string* variable = bare_variable(*result);
    const bool never_null_result = variable != nullptr
                                       ? never_null(input, *variable)
                                       : result->kind.is<ExprKind::Literal>() && !is_null_literal(*result);
    if (!never_null_result || !is_boolean_kind(*condition)) return nullptr;
    return &*condition;
}

// A count of `CASE WHEN c THEN k END` over all rows (no grouping key, the only aggregate) is count(*) of the rows
// where c holds: both give 0 over no row, and a null c counts in neither. The rows are filtered below the count.
void count_of_case_as_filtered_count(LogicalOp& op, ir::Aggregate& aggregate, const std::vector<LogicalOp*>& above) {
    if (!aggregate.group_keys.empty() || aggregate.aggregates.size() != 1) return;
    ir::AggregateExpr& each = aggregate.aggregates.front();
    const Expr* condition = counted_condition(each, *aggregate.input);
    const LogicalOp& root = above.empty() ? op : *above.back();
    if (condition == nullptr || root.height() + 1 > ir::kMaxPlanDepth) return;
    Result<ir::OpPtr> filter = LogicalOp::make(ir::Filter{std::move(aggregate.input), condition->clone()});
    if (!filter.ok()) return;  // not reached: the height was checked, and the input is dropped with the plan
    aggregate.input = std::move(filter).value();
    keep_column_name(each);
    each.arg = Expr(ExprKind::Star{}, each.arg.span);
    static_cast<void>(op.refresh_height());
    for (LogicalOp* upper : above) static_cast<void>(upper->refresh_height());
}

// Calls `rewrite(op, aggregate, above)` for each Aggregate of the plan, `above` the operators over it nearest
// first, before the operators under it are listed (a rewrite may replace them). On a heap work list.
using AggregateRewrite = std::function<void(LogicalOp& op, ir::Aggregate& aggregate, const std::vector<LogicalOp*>&)>;
void for_each_aggregate(LogicalOp& plan, const AggregateRewrite& rewrite) {
    struct Frame {
        LogicalOp* op;
        std::size_t parent;  // index into `seen`; the root's is its own
    };
    std::vector<Frame> seen;
    std::vector<Frame> pending{{&plan, 0}};
    while (!pending.empty()) {
        const Frame frame = pending.back();
        pending.pop_back();
        const std::size_t at = seen.size();
        seen.push_back({frame.op, seen.empty() ? 0 : frame.parent});
        if (auto* aggregate = frame.op->get_if<ir::Aggregate>()) {
            std::vector<LogicalOp*> above;
            for (std::size_t up = at; up != 0;) {
                up = seen[up].parent;
                above.push_back(seen[up].op);
            }
            rewrite(*frame.op, *aggregate, above);
        }
        for (LogicalOp* input : frame.op->inputs()) pending.push_back({input, at});
    }
}

}  // namespace

void aggregate_normal_form(LogicalOp& plan) {
    // Aggregates nothing reads go first, so that a grouping left without any reads as the DISTINCT it is.
    for_each_aggregate(plan, [](LogicalOp&, ir::Aggregate& aggregate, const std::vector<LogicalOp*>& above) {
        unread_aggregates_dropped(aggregate, above);
    });
    for_each_aggregate(plan, [](LogicalOp& op, ir::Aggregate& aggregate, const std::vector<LogicalOp*>& above) {
        size_of_collect_as_count(aggregate, above);
        if (counted_distinct_rows_as_count_distinct(aggregate)) {
            static_cast<void>(op.refresh_height());
            for (LogicalOp* upper : above) static_cast<void>(upper->refresh_height());
        }
        sum_of_case_as_count(aggregate);
        count_of_case_as_filtered_count(op, aggregate, above);
        count_of_never_null_as_count_star(aggregate);
    });
}

}  // namespace quillmere::cypher::planner::passes
