// An OPTIONAL MATCH that only decides whether each row is kept is a test of whether its patterns match:
//   - a LeftOuterJoin whose new variables are read above it only by a filter `v IS NULL` (v one of them) keeps a
//     row exactly where its patterns find no match, one row per left row: it is a filter `NOT (pattern)` (an anti
//     semi-apply) over its left side; `v IS NOT NULL` keeps one row per match, which is the filter `(pattern)`
//     (a semi-apply) where a DISTINCT, or an aggregation whose every aggregate ignores repeats, comes first above;
//   - counted instead, `count(v)` in a grouping whose keys hold every left variable the patterns read, compared
//     with 0 (`= 0`: none; `> 0`, `<> 0`, `>= 1`: some), gives the same test per group, as every row of a group
//     matches alike; the count goes, the grouping stays.
// The clause's WHERE becomes the subquery's own. Every condition fails closed: a new variable read anywhere else
// (returned, projected, a property of it, tested another way) leaves the join alone.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/rewrite.h"

namespace quillmere::cypher::planner::passes {

namespace optional_join {

using ast::BinOp;
using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using ir::OpKind;

bool reads_any(const Expr& expr, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&expr](const std::string& name) { return mentions_variable(expr, name); });
}

bool is_listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::int64_t> integer_literal(const Expr& expr) {
    const auto* literal = expr.kind.get_if<ExprKind::Literal>();
    if (literal == nullptr) return std::nullopt;
    const auto* integer = literal->value.get_if<ast::LiteralValue::I64>();
    if (integer == nullptr) return std::nullopt;
    return integer->value;
}

// What a kept row says of the match.
enum class Test : std::uint8_t { None, Some };

// The test `conjunct` makes of a name of `names`: `v IS NULL` none, `v IS NOT NULL` some.
std::optional<Test> null_test(const Expr& conjunct, const std::vector<std::string>& names) {
    const Expr* operand = nullptr;
    Test test = Test::None;
    if (const auto* is_null = conjunct.kind.get_if<ExprKind::IsNull>()) {
        operand = &*is_null->operand;
    } else if (const auto* not_null = conjunct.kind.get_if<ExprKind::IsNotNull>()) {
        operand = &*not_null->operand;
        test = Test::Some;
    }
    const std::string* variable = operand == nullptr ? nullptr : bare_variable(*operand);
    if (variable == nullptr || !is_listed(names, *variable)) return std::nullopt;
    return test;
}

// The test `conjunct` makes of the count `column`: `= 0` none; `> 0`, `<> 0`, `>= 1` some (either way round).
std::optional<Test> count_test(const Expr& conjunct, const std::string& column) {
    const auto* binary = conjunct.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr) return std::nullopt;
    BinOp op = binary->op;
    const Expr* value = &*binary->right;
    const std::string* counted = bare_variable(*binary->left);
    if (counted == nullptr) {
        counted = bare_variable(*binary->right);
        value = &*binary->left;
        if (op == BinOp::Lt) op = BinOp::Gt;
        else if (op == BinOp::Lte) op = BinOp::Gte;
        else if (op == BinOp::Gt || op == BinOp::Gte) return std::nullopt;
    }
    const std::optional<std::int64_t> bound = integer_literal(*value);
    if (counted == nullptr || *counted != column || !bound) return std::nullopt;
    if (op == BinOp::Eq && *bound == 0) return Test::None;
    if ((op == BinOp::Gt || op == BinOp::Neq) && *bound == 0) return Test::Some;
    if (op == BinOp::Gte && *bound == 1) return Test::Some;
    return std::nullopt;
}

bool aggregate_reads(const ir::Aggregate& aggregate, const std::vector<std::string>& names) {
    const auto reads = [&names](const Expr& expr) { return reads_any(expr, names); };
    return std::any_of(aggregate.group_keys.begin(), aggregate.group_keys.end(), reads) ||
           std::any_of(aggregate.aggregates.begin(), aggregate.aggregates.end(), [&](const ir::AggregateExpr& each) {
               return reads(each.arg) || (each.second_arg && reads(*each.second_arg));
           });
}

// Whether an aggregate gives the same over rows repeated: DISTINCT ones, min and max.
bool ignores_repeats(const ir::AggregateExpr& each) {
    return each.distinct || each.function == ir::AggregateFunction::Min || each.function == ir::AggregateFunction::Max;
}

// Every name the join's patterns and WHERE read or bind, but its new variables: the names of its left side the
// test depends on.
std::vector<std::string> left_reads(const ir::LeftOuterJoin& join) {
    std::vector<std::string> reads;
    const auto add = [&](const std::string& name) {
        if (!is_listed(join.optional_vars, name) && !is_listed(reads, name)) reads.push_back(name);
    };
    const auto read = [&](const Expr& expr) {
        static_cast<void>(expr_walk::any_expr(expr, [&](const Expr& at) {
            if (const auto* x = at.kind.get_if<ExprKind::Property>()) add(x->variable);
            if (const auto* x = at.kind.get_if<ExprKind::Variable>()) add(x->name);
            if (const auto* x = at.kind.get_if<ExprKind::HasLabel>()) add(x->variable);
            return false;
        }));
    };
    for (const ast::Pattern& pattern : join.patterns) {
        for (const ast::PatternElement& element : pattern.elements) {
            element.visit([&](const auto& part) {
                if (part.variable) add(*part.variable);
                for (const auto& entry : part.properties) read(entry.second);
            });
        }
    }
    if (join.predicate) read(*join.predicate);
    return reads;
}

// An operator and the one above it.
struct Frame {
    LogicalOp* op;
    LogicalOp* parent;  // null for the root
};

// The input slot of `parent` holding `child`.
ir::OpPtr* slot_of(LogicalOp& parent, const LogicalOp* child) {
    ir::OpPtr* found = nullptr;
    std::visit(
        [&](auto& payload) {
            std::apply(
                [&](auto&... member) {
                    const auto look = [&](auto& field) {
                        using Field = std::remove_cvref_t<decltype(field)>;
                        if constexpr (std::is_same_v<Field, ir::OpPtr>) {
                            if (field.get() == child) found = &field;
                        } else if constexpr (std::is_same_v<Field, std::vector<ir::OpPtr>>) {
                            for (ir::OpPtr& each : field) {
                                if (each.get() == child) found = &each;
                            }
                        }
                    };
                    static_cast<void>(look);  // a payload without members has nothing to look at
                    (look(member), ...);
                },
                ir::members(payload));
        },
        parent.payload());
    return found;
}

// The changes that make one join a test, found before any is made.
struct Rewrite {
    Test test = Test::None;
    std::vector<std::pair<ir::Project*, std::size_t>> dropped_items;
    LogicalOp* test_filter = nullptr;  // the Filter holding the test
    LogicalOp* test_filter_parent = nullptr;
    const Expr* test_conjunct = nullptr;
    ir::Aggregate* counting = nullptr;  // the Aggregate whose count goes, for a counted test
    std::size_t count_at = 0;
};

class JoinRewrite {
  public:
    JoinRewrite(LogicalOp& join_op, std::vector<Frame> above) : join_op_(join_op), above_(std::move(above)) {}

    // Whether the join is a test; the changes are then noted in `rewrite_`.
    bool analyse() {
        const auto& join = *join_op_.get_if<ir::LeftOuterJoin>();
        if (join.optional_vars.empty() || join.patterns.empty()) return false;
        names_ = join.optional_vars;
        left_names_ = left_reads(join);
        std::size_t at = 0;
        if (!find_test(at)) return false;
        if (rewrite_.counting != nullptr && rewrite_.test == Test::Some && others_count_repeats_) return false;
        return rewrite_.test == Test::None || rewrite_.counting != nullptr ? nothing_reads_above(at)
                                                                          : repeats_ignored_above(at);
    }

    void apply() {
        auto& join = *join_op_.get_if<ir::LeftOuterJoin>();
        for (auto dropped = rewrite_.dropped_items.rbegin(); dropped != rewrite_.dropped_items.rend(); ++dropped) {
            dropped->first->items.erase(dropped->first->items.begin() + static_cast<std::ptrdiff_t>(dropped->second));
        }
        if (rewrite_.counting != nullptr) {
            auto& aggregates = rewrite_.counting->aggregates;
            aggregates.erase(aggregates.begin() + static_cast<std::ptrdiff_t>(rewrite_.count_at));
        }
        Expr matched = subquery(join);
        if (rewrite_.test == Test::None) matched = Expr(ExprKind::Not{ast::Box<Expr>(std::move(matched))});
        LogicalOp* parent = above_.front().op;
        ir::OpPtr* join_slot = slot_of(*parent, &join_op_);
        // The Filter replaces a join at least one operator taller than its left side, so it is never taller.
        Result<ir::OpPtr> filter = LogicalOp::make(ir::Filter{std::move(join.left), std::move(matched)});
        *join_slot = std::move(filter).value();
        auto& test_filter = *rewrite_.test_filter->get_if<ir::Filter>();
        std::vector<const Expr*> operands;
        flatten_top_level_and::walk(test_filter.predicate, operands);
        std::vector<Expr> rest;
        for (const Expr* operand : operands) {
            if (operand != rewrite_.test_conjunct) rest.push_back(operand->clone());
        }
        if (!rest.empty()) {
            // Fewer conjuncts than the Filter held: never too deep.
            Result<std::optional<Expr>> kept = helpers::rebuild_conjunction(std::move(rest));
            if (kept.ok() && *kept) test_filter.predicate = std::move(**kept);
            return;
        }
        ir::OpPtr* filter_slot = slot_of(*rewrite_.test_filter_parent, rewrite_.test_filter);
        ir::OpPtr input = std::move(test_filter.input);
        *filter_slot = std::move(input);
    }

  private:
    // The subquery the join's patterns and WHERE make: the pattern alone as a pattern test when it is one
    // without a WHERE, as the usual spelling writes it; else EXISTS { patterns WHERE .. }.
    static Expr subquery(ir::LeftOuterJoin& join) {
        if (join.patterns.size() == 1 && !join.predicate) {
            return Expr(ExprKind(ast::Box<ExprKind::PatternPredicate>(ExprKind::PatternPredicate{
                std::move(join.patterns.front())})));
        }
        std::optional<ast::Box<Expr>> where;
        if (join.predicate) where = ast::Box<Expr>(std::move(*join.predicate));
        return Expr(ExprKind(ast::Box<ExprKind::Exists>(ExprKind::Exists{std::move(join.patterns), std::move(where)})));
    }

    // Follows `names_` (and the left names the test depends on) through a projection; false where an item reads
    // a new variable otherwise than handing it on, or hands it on as a result of the statement.
    bool pass_project(ir::Project& project) {
        std::vector<std::string> next;
        std::vector<std::string> next_left(left_names_.size());
        for (std::size_t at = 0; at < project.items.size(); ++at) {
            const ast::ReturnItem& item = project.items[at];
            if (item.expr.kind.is<ExprKind::Star>()) return false;
            const std::string* from = bare_variable(item.expr);
            const std::string column = item.alias ? *item.alias : (from != nullptr ? *from : std::string{});
            for (std::size_t left = 0; left < left_names_.size(); ++left) {
                if (from != nullptr && *from == left_names_[left] && next_left[left].empty()) next_left[left] = column;
            }
            if (!reads_any(item.expr, names_)) continue;
            if (from == nullptr || project.is_return) return false;
            next.push_back(column);
            rewrite_.dropped_items.emplace_back(&project, at);
        }
        const auto dropped_here = std::count_if(rewrite_.dropped_items.begin(), rewrite_.dropped_items.end(),
                                                [&](const auto& dropped) { return dropped.first == &project; });
        if (dropped_here == static_cast<std::ptrdiff_t>(project.items.size())) return false;  // no item left
        names_ = std::move(next);
        left_names_ = std::move(next_left);
        return true;
    }

    // Walks up to the Filter that tests the new variables (or their count), through operators that commute with
    // it; `at` is then the position above it.
    bool find_test(std::size_t& at) {
        for (; at < above_.size(); ++at) {
            LogicalOp& op = *above_[at].op;
            switch (op.kind()) {
                case OpKind::Project:
                    if (!pass_project(*op.get_if<ir::Project>()) || names_.empty()) return false;
                    break;
                case OpKind::Sort:
                    for (const ast::SortItem& item : op.get_if<ir::Sort>()->items) {
                        if (reads_any(item.expr, names_)) return false;
                    }
                    break;
                case OpKind::Filter:
                    if (!take_test(op, above_[at].parent)) return false;
                    if (rewrite_.test_filter != nullptr) {
                        ++at;
                        return true;
                    }
                    break;
                case OpKind::Aggregate:
                    if (rewrite_.counting != nullptr || !take_count(*op.get_if<ir::Aggregate>())) return false;
                    break;
                default:
                    return false;
            }
        }
        return false;
    }

    // Notes the test of a Filter reading the new variables (or their count); false when it reads them otherwise.
    bool take_test(LogicalOp& op, LogicalOp* parent) {
        const auto& filter = *op.get_if<ir::Filter>();
        std::vector<const Expr*> operands;
        flatten_top_level_and::walk(filter.predicate, operands);
        for (const Expr* operand : operands) {
            if (!reads_any(*operand, names_)) continue;
            std::optional<Test> test = rewrite_.counting != nullptr ? count_test(*operand, names_.front())
                                                                    : null_test(*operand, names_);
            if (!test || rewrite_.test_filter != nullptr || parent == nullptr) return false;
            rewrite_.test = *test;
            rewrite_.test_filter = &op;
            rewrite_.test_filter_parent = parent;
            rewrite_.test_conjunct = operand;
        }
        return true;
    }

    // Notes an Aggregate that counts a new variable under keys holding every left name the test depends on;
    // the count's column is then the one name followed.
    bool take_count(ir::Aggregate& aggregate) {
        if (aggregate.group_keys.empty()) return false;  // no row in, still one row out
        for (const Expr& key : aggregate.group_keys) {
            if (reads_any(key, names_)) return false;
        }
        for (const std::string& left : left_names_) {
            const bool keyed = !left.empty() && std::any_of(aggregate.group_keys.begin(), aggregate.group_keys.end(),
                                                            [&](const Expr& key) {
                                                                const std::string* name = bare_variable(key);
                                                                return name != nullptr && *name == left;
                                                            });
            if (!keyed) return false;
        }
        std::optional<std::size_t> count;
        for (std::size_t at = 0; at < aggregate.aggregates.size(); ++at) {
            const ir::AggregateExpr& each = aggregate.aggregates[at];
            if (!reads_any(each.arg, names_) && !(each.second_arg && reads_any(*each.second_arg, names_))) continue;
            const std::string* counted = bare_variable(each.arg);
            if (count || each.function != ir::AggregateFunction::Count || each.second_arg || counted == nullptr) {
                return false;
            }
            count = at;
        }
        if (!count) return false;
        // The other aggregates see one row per left row where nothing matches; where something does, as many as
        // it matches, which only aggregates that ignore repeats cannot tell.
        for (std::size_t at = 0; at < aggregate.aggregates.size(); ++at) {
            if (at != *count && !ignores_repeats(aggregate.aggregates[at])) others_count_repeats_ = true;
        }
        rewrite_.counting = &aggregate;
        rewrite_.count_at = *count;
        names_ = {ir::agg_col_name(aggregate.aggregates[*count])};
        return true;
    }

    // Whether no operator from `at` up reads the followed names but projections that drop or hand them on.
    bool nothing_reads_above(std::size_t at) {
        for (; at < above_.size() && !names_.empty(); ++at) {
            LogicalOp& op = *above_[at].op;
            switch (op.kind()) {
                case OpKind::Project:
                    if (!pass_project(*op.get_if<ir::Project>())) return false;
                    break;
                case OpKind::Filter:
                    if (reads_any(op.get_if<ir::Filter>()->predicate, names_)) return false;
                    break;
                case OpKind::Sort:
                    for (const ast::SortItem& item : op.get_if<ir::Sort>()->items) {
                        if (reads_any(item.expr, names_)) return false;
                    }
                    break;
                case OpKind::Skip:
                case OpKind::Limit:
                case OpKind::Distinct:
                    break;
                case OpKind::Aggregate:
                    // Its rows hold its keys and aggregates alone.
                    if (aggregate_reads(*op.get_if<ir::Aggregate>(), names_)) return false;
                    names_.clear();
                    break;
                default:
                    return false;
            }
        }
        return names_.empty();
    }

    // Whether, from `at` up, the rows reach a DISTINCT, or an aggregation whose every aggregate ignores repeated
    // rows, through projections and filters only, and nothing reads the followed names on the way.
    bool repeats_ignored_above(std::size_t at) {
        for (; at < above_.size(); ++at) {
            LogicalOp& op = *above_[at].op;
            switch (op.kind()) {
                case OpKind::Project:
                    if (!pass_project(*op.get_if<ir::Project>())) return false;
                    break;
                case OpKind::Filter:
                    if (reads_any(op.get_if<ir::Filter>()->predicate, names_)) return false;
                    break;
                case OpKind::Distinct:
                    return names_.empty();
                case OpKind::Aggregate: {
                    const auto& aggregate = *op.get_if<ir::Aggregate>();
                    return !aggregate_reads(aggregate, names_) &&
                           std::all_of(aggregate.aggregates.begin(), aggregate.aggregates.end(), ignores_repeats);
                }
                default:
                    return false;
            }
        }
        return false;
    }

    LogicalOp& join_op_;
    std::vector<Frame> above_;  // nearest first
    std::vector<std::string> names_;
    std::vector<std::string> left_names_;  // as the rows at hand name them; empty once dropped
    Rewrite rewrite_;
    bool others_count_repeats_ = false;  // the counting Aggregate has another aggregate that counts repeated rows
};

// The first join that is a test, rewritten; false when there is none.
bool rewrite_one(LogicalOp& plan) {
    struct Seen {
        LogicalOp* op;
        std::size_t parent;  // the root's is its own
    };
    std::vector<Seen> seen;
    std::vector<Seen> pending{{&plan, 0}};
    while (!pending.empty()) {
        const Seen next = pending.back();
        pending.pop_back();
        const std::size_t at = seen.size();
        seen.push_back({next.op, seen.empty() ? 0 : next.parent});
        for (LogicalOp* input : next.op->inputs()) pending.push_back({input, at});
        if (next.op->kind() != OpKind::LeftOuterJoin || at == 0) continue;
        std::vector<Frame> above;
        for (std::size_t up = seen[at].parent;; up = seen[up].parent) {
            above.push_back({seen[up].op, up == 0 ? nullptr : seen[seen[up].parent].op});
            if (up == 0) break;
        }
        JoinRewrite rewrite(*next.op, std::move(above));
        if (!rewrite.analyse()) continue;
        rewrite.apply();
        return true;
    }
    return false;
}

}  // namespace optional_join

void optional_as_anti_join(ir::LogicalOp& plan) {
    // Each rewrite removes one join, so the loop ends.
    while (optional_join::rewrite_one(plan)) {
    }
    post_order(plan, [](ir::LogicalOp&) {});
}

}  // namespace quillmere::cypher::planner::passes
