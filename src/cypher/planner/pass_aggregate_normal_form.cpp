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
//   - counts of the rows of `DISTINCT v` alone (count(*) or count(v), ungrouped; v handed on under its own name or
//     another), v a node or a single hop's relationship no row holds null in, are count(DISTINCT v) over the rows
//     before the DISTINCT: the distinct rows are the distinct values of v, none of them null;
//   - count(v), v a variable no row can hold null in (a node, relationship or path a match binds outside every
//     optional part, or a rename of one), is count(*): both count the rows (after the rules above, which may make
//     such a count).
// Each rewritten aggregate keeps the column name it had.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/parser/ascii.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using ir::OpKind;

// Whether every row `op` gives holds a value other than null under `name`: bound by a scan, lookup, hop or path
// of a match on the way down, never under the optional side of a LeftOuterJoin.
bool never_null(const LogicalOp& top, const std::string& name) {
    const Binding binding = binding_of(top, name);
    return binding.as != BoundAs::Other && !binding.optional;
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

// The variable below a Distinct whose rows hold it alone: its input a projection of that one variable, under its
// own name or another.
const std::string* distinct_variable(const LogicalOp& op) {
    const auto* distinct = op.get_if<ir::Distinct>();
    const auto* project = distinct == nullptr ? nullptr : distinct->input->get_if<ir::Project>();
    if (project == nullptr || project->is_return || project->items.size() != 1) return nullptr;
    return bare_variable(project->items.front().expr);
}

// Whether it rewrote the counts, dropping the Distinct and its projection (heights above are then stale).
bool counted_distinct_rows_as_count_distinct(ir::Aggregate& aggregate) {
    if (!aggregate.group_keys.empty() || aggregate.aggregates.empty()) return false;
    const std::string* found = distinct_variable(*aggregate.input);
    if (found == nullptr) return false;
    const std::string name = *found;
    const ast::ReturnItem& item = aggregate.input->get_if<ir::Distinct>()->input->get_if<ir::Project>()->items.front();
    const std::string& column = item.alias ? *item.alias : name;
    const LogicalOp& rows = *aggregate.input->get_if<ir::Distinct>()->input->get_if<ir::Project>()->input;
    const Binding binding = binding_of(rows, name);
    const bool is_entity = binding.as == BoundAs::Node || (binding.as == BoundAs::Relationship && !binding.walk);
    if (!is_entity || binding.optional) return false;
    for (const ir::AggregateExpr& each : aggregate.aggregates) {
        if (!counts_rows_of(each, column)) return false;
    }
    for (ir::AggregateExpr& each : aggregate.aggregates) {
        keep_column_name(each);
        each.distinct = true;
        each.arg = Expr(ExprKind::Variable{name}, each.arg.span);
    }
    ir::OpPtr below = std::move(aggregate.input->get_if<ir::Distinct>()->input->get_if<ir::Project>()->input);
    aggregate.input = std::move(below);
    return true;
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

// The condition c of a count of `CASE WHEN c THEN k END` (or `ELSE null`), k a literal other than null and c
// Boolean by its kind: the value is null exactly where c is false or null.
const Expr* counted_condition(const ir::AggregateExpr& each) {
    if (each.function != ir::AggregateFunction::Count || each.distinct || each.second_arg) return nullptr;
    const auto* choice = each.arg.kind.get_if<ExprKind::Case>();
    if (choice == nullptr || choice->operand || choice->alternatives.size() != 1) return nullptr;
    if (choice->default_expr && !is_null_literal(**choice->default_expr)) return nullptr;
    const auto& [condition, result] = choice->alternatives.front();
    if (!result->kind.is<ExprKind::Literal>() || is_null_literal(*result) || !is_boolean_kind(*condition)) {
        return nullptr;
    }
    return &*condition;
}

// A count of `CASE WHEN c THEN k END` over all rows (no grouping key, the only aggregate) is count(*) of the rows
// where c holds: both give 0 over no row, and a null c counts in neither. The rows are filtered below the count.
void count_of_case_as_filtered_count(LogicalOp& op, ir::Aggregate& aggregate, const std::vector<LogicalOp*>& above) {
    if (!aggregate.group_keys.empty() || aggregate.aggregates.size() != 1) return;
    ir::AggregateExpr& each = aggregate.aggregates.front();
    const Expr* condition = counted_condition(each);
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

}  // namespace

void aggregate_normal_form(LogicalOp& plan) {
    // Each operator with the operators above it, nearest first, on a heap work list.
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
        // An Aggregate is rewritten before its inputs are listed: a rule may replace them.
        if (auto* aggregate = frame.op->get_if<ir::Aggregate>()) {
            std::vector<LogicalOp*> above;
            for (std::size_t up = at; up != 0;) {
                up = seen[up].parent;
                above.push_back(seen[up].op);
            }
            size_of_collect_as_count(*aggregate, above);
            if (counted_distinct_rows_as_count_distinct(*aggregate)) {
                static_cast<void>(frame.op->refresh_height());
                for (LogicalOp* upper : above) static_cast<void>(upper->refresh_height());
            }
            sum_of_case_as_count(*aggregate);
            count_of_case_as_filtered_count(*frame.op, *aggregate, above);
            count_of_never_null_as_count_star(*aggregate);
        }
        for (LogicalOp* input : frame.op->inputs()) pending.push_back({input, at});
    }
}

}  // namespace quillmere::cypher::planner::passes
