// Two nodes are equal when they are the same node. Where `a = b` (or `id(a) = id(b)`) holds a node the rows
// already bind and a node only a read of its own binds (a scan, or a lookup by property, under tests of that node
// alone), the read goes: the node is the other one under a second name, the read's label and keys become tests of
// it. Beside the rows of a cross product or a correlated join the read is dropped and the rows handed on; in the
// optional side of an OPTIONAL MATCH it reads the left row's node, so that a node failing the tests still gives
// the null row. What remains (two nodes each bound by more than a read, or an optional side's node equated with a
// required one) compares ids, which the id seek can turn into a lookup.
// Relationships stay compared as they are: id() gives a node's id and null for anything else, and two
// relationships of one MATCH are never the same one.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/ascii.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace entity_ids {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using ir::OpKind;

// Whether the rows of `top` hold a node (or null) under `name`, by what binds it below.
bool is_node(const LogicalOp& top, const std::string& name) { return binding_of(top, name).as == BoundAs::Node; }

Expr id_of(const std::string& variable, Span span) {
    std::vector<Expr> args;
    args.emplace_back(ExprKind::Variable{variable}, span);
    return Expr(ExprKind(ast::Box<ExprKind::FunctionCall>(ExprKind::FunctionCall{"id", std::move(args), false, std::nullopt})),
                span);
}

// Rewrites each `a = b` of `predicate` whose two variables `input` binds to nodes, outside every comprehension or
// quantifier that binds either name.
void compare_ids(Expr& predicate, const LogicalOp& input) {
    const expr_walk::Rewriter rewriter{
        [&input](Expr& expr, const expr_walk::BoundNames& bound) {
            auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
            if (binary == nullptr || binary->op != ast::BinOp::Eq) return true;
            const std::string* left = bare_variable(*binary->left);
            const std::string* right = bare_variable(*binary->right);
            if (left == nullptr || right == nullptr || bound.contains(*left) || bound.contains(*right)) return true;
            if (!is_node(input, *left) || !is_node(input, *right)) return true;
            Expr left_id = id_of(*left, binary->left->span);
            Expr right_id = id_of(*right, binary->right->span);
            *binary->left = std::move(left_id);
            *binary->right = std::move(right_id);
            return false;
        },
        nullptr};
    expr_walk::rewrite_in_place(predicate, rewriter);
}

}  // namespace entity_ids

namespace entity_merge {

using ast::BinOp;
using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using ir::OpKind;
using ir::OpPtr;

// The variable of `id(v)`; null for anything else.
const std::string* id_argument(const Expr& expr) {
    const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
    if (call == nullptr || call->args.size() != 1 || !parser::equals_ignoring_ascii_case(call->name, "id")) {
        return nullptr;
    }
    return bare_variable(call->args.front());
}

// The two names of `a = b` or `id(a) = id(b)`, a and b variables; nothing for any other conjunct.
std::optional<std::pair<std::string, std::string>> equated(const Expr& conjunct) {
    const auto* binary = conjunct.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr || binary->op != BinOp::Eq) return std::nullopt;
    const std::string* left = bare_variable(*binary->left);
    const std::string* right = bare_variable(*binary->right);
    if (left == nullptr || right == nullptr) {
        left = id_argument(*binary->left);
        right = id_argument(*binary->right);
    }
    if (left == nullptr || right == nullptr) return std::nullopt;
    return std::pair{*left, *right};
}

// Whether `conjunct` equates the names `a` and `b`, either way round.
bool equates(const Expr& conjunct, const std::string& a, const std::string& b) {
    const auto names = equated(conjunct);
    return names && ((names->first == a && names->second == b) || (names->first == b && names->second == a));
}

// A side that is one read of a node under tests of its rows: Filters over a Scan, or over an IndexLookup that
// finds what `=` finds. Views the side.
struct LoneRead {
    LogicalOp* read = nullptr;
    std::vector<LogicalOp*> filters;  // top first
    const std::string* variable = nullptr;
    int width = 0;  // 2: every node, 1: a label's nodes, 0: found by key
};

std::optional<LoneRead> lone_read(LogicalOp& side) {
    LoneRead found;
    LogicalOp* at = &side;
    while (auto* filter = at->get_if<ir::Filter>()) {
        if (!at->subplans().empty()) return std::nullopt;
        found.filters.push_back(at);
        at = filter->input.get();
    }
    if (!at->subplans().empty()) return std::nullopt;
    if (const auto* scan = at->get_if<ir::Scan>()) {
        found.variable = &scan->variable;
        found.width = scan->label.empty() ? 2 : 1;
    } else if (const auto* lookup = at->get_if<ir::IndexLookup>()) {
        if (lookup->finds_same_values) return std::nullopt;
        found.variable = &lookup->variable;
    } else {
        return std::nullopt;
    }
    found.read = at;
    return found;
}

// The operators of `plan` (subplans aside) that bind `name` as a node: a scan, a lookup or a hop's far end.
std::size_t node_binders(const LogicalOp& plan, const std::string& name) {
    std::size_t count = 0;
    ir::for_each_operator(plan, [&](const LogicalOp& op) {
        const std::string* bound = nullptr;
        if (const auto* scan = op.get_if<ir::Scan>()) bound = &scan->variable;
        if (const auto* lookup = op.get_if<ir::IdLookup>()) bound = &lookup->variable;
        if (const auto* lookup = op.get_if<ir::IndexLookup>()) bound = &lookup->variable;
        if (const auto* lookup = op.get_if<ir::FullTextLookup>()) bound = &lookup->variable;
        if (const auto* hop = op.get_if<ir::Expand>()) bound = &hop->dst;
        if (bound != nullptr && *bound == name) ++count;
    });
    return count;
}

// Whether the rows of `plan` may depend on the node an enclosing row binds to `name`: an operator reads it, binds
// it again, or is of a kind not looked into here.
bool reads_name(LogicalOp& plan, const std::string& name) {
    if (node_binders(plan, name) != 0) return true;
    std::vector<LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        LogicalOp* op = pending.back();
        pending.pop_back();
        switch (op->kind()) {
            case OpKind::Scan:
            case OpKind::IdLookup:
            case OpKind::IndexLookup:
            case OpKind::FullTextLookup:
            case OpKind::Filter:
            case OpKind::Project:
            case OpKind::CrossProduct:
            case OpKind::CorrelatedJoin:
            case OpKind::LeftOuterJoin:
            case OpKind::Unwind:
            case OpKind::Distinct:
            case OpKind::Sort:
            case OpKind::Skip:
            case OpKind::Limit:
            case OpKind::Aggregate:
            case OpKind::SingleRow:
                break;
            case OpKind::Expand: {
                const auto& hop = *op->get_if<ir::Expand>();
                if (hop.src == name || hop.dst == name || hop.rel_variable == name) return true;
                break;
            }
            default:
                return true;
        }
        if (!op->subplans().empty()) return true;
        for (ast::Expr* expr : own_expressions(*op)) {
            if (mentions_variable(*expr, name)) return true;
        }
        if (const auto* project = op->get_if<ir::Project>()) {
            for (const ast::ReturnItem& item : project->items) {
                if (item.alias == name) return true;
            }
        }
        if (const auto* unwind = op->get_if<ir::Unwind>(); unwind != nullptr && unwind->variable == name) return true;
        for (LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    return false;
}

Expr key_value(const ir::LookupKey& key) {
    if (const auto* literal = std::get_if<ir::LookupKey::Literal>(&key.value)) {
        return Expr(ExprKind::Literal{literal->value.clone()});
    }
    if (const auto* param = std::get_if<ir::LookupKey::Param>(&key.value)) return Expr(ExprKind::Parameter{param->name});
    return std::get<ir::LookupKey::Expression>(key.value).expr.clone();
}

// What the read of `read` tests of the node it binds, as predicates on it: its label, its keys and residual.
std::vector<Expr> read_tests(const LogicalOp& read) {
    std::vector<Expr> tests;
    if (const auto* scan = read.get_if<ir::Scan>()) {
        if (!scan->label.empty()) tests.push_back(helpers::label_test(scan->variable, scan->label));
        return tests;
    }
    const auto& lookup = *read.get_if<ir::IndexLookup>();
    tests.push_back(helpers::label_test(lookup.variable, lookup.label));
    for (const auto& [property, key] : lookup.keys) {
        tests.emplace_back(ExprKind::BinaryOp{ast::Box<Expr>(Expr(ExprKind::Property{lookup.variable, property})),
                                              lookup.seeks_each_element ? BinOp::In : BinOp::Eq,
                                              ast::Box<Expr>(key_value(key))});
    }
    if (lookup.residual) tests.push_back(lookup.residual->clone());
    return tests;
}

// Merges nodes equated by a predicate over the plan `root`, which may grow to the height a plan may have.
class Merger {
  public:
    Merger(const PassContext& context, const LogicalOp& root)
        : context_(context), root_(root), spare_(ir::kMaxPlanDepth - std::min(root.height(), ir::kMaxPlanDepth)) {}

    // A join either of whose sides is a lone read of a node its own tests equate with a node of the other side.
    void merge_at_join(LogicalOp& op) {
        if (op.get_if<ir::CrossProduct>() == nullptr && op.get_if<ir::CorrelatedJoin>() == nullptr &&
            op.get_if<ir::LeftOuterJoin>() == nullptr) {
            return;
        }
        for (LogicalOp* side : op.inputs()) {
            const std::optional<LoneRead> read = lone_read(*side);
            if (!read) continue;
            for (const LogicalOp* filter : read->filters) {
                for (const Expr& conjunct : helpers::decompose_conjuncts(filter->get_if<ir::Filter>()->predicate)) {
                    const auto names = equated(conjunct);
                    if (!names) continue;
                    const std::string dropped = *read->variable;
                    const std::string kept = names->first == dropped ? names->second : names->first;
                    if ((names->first != dropped && names->second != dropped) || kept == dropped) continue;
                    if (merge(op, dropped, kept).has_value()) return;
                }
            }
        }
        if (auto* correlated = op.get_if<ir::CorrelatedJoin>()) {
            // The left a lone read that the right side's head filters equate with a node of its own.
            const std::optional<LoneRead> read = lone_read(*correlated->left);
            std::vector<Expr> conjuncts;
            for (const LogicalOp* at = correlated->right.get(); at->kind() == OpKind::Filter; at = at->inputs().front()) {
                for (Expr& conjunct : helpers::decompose_conjuncts(at->get_if<ir::Filter>()->predicate)) {
                    conjuncts.push_back(std::move(conjunct));
                }
            }
            for (const Expr& conjunct : conjuncts) {
                const auto names = equated(conjunct);
                if (!names || !read) continue;
                for (const auto& [dropped, kept] : {*names, std::pair{names->second, names->first}}) {
                    if (dropped != *read->variable || kept == dropped) continue;
                    if (merge(op, dropped, kept).has_value()) return;
                }
            }
        }
        if (auto* outer = op.get_if<ir::LeftOuterJoin>(); outer != nullptr && outer->predicate) {
            std::vector<Expr> conjuncts = helpers::decompose_conjuncts(*outer->predicate);
            for (const Expr& conjunct : conjuncts) {
                const auto names = equated(conjunct);
                const std::optional<LoneRead> read = lone_read(*outer->right);
                if (!names || !read) continue;
                for (const auto& [dropped, kept] : {*names, std::pair{names->second, names->first}}) {
                    if (dropped != *read->variable || kept == dropped) continue;
                    const std::optional<bool> kept_may_be_null = merge(op, dropped, kept);
                    if (!kept_may_be_null) continue;
                    if (!*kept_may_be_null) drop_equalities(outer->predicate, dropped, kept);
                    return;
                }
            }
        }
    }

    // A Filter equating two nodes, one of them a lone read beside the rows that bind the other, below it.
    void merge_below_filter(LogicalOp& op) {
        auto* filter = op.get_if<ir::Filter>();
        if (filter == nullptr) return;
        for (const Expr& conjunct : helpers::decompose_conjuncts(filter->predicate)) {
            const auto names = equated(conjunct);
            if (!names || names->first == names->second) continue;
            for (LogicalOp* join : joins_below(*filter->input)) {
                std::optional<bool> kept_may_be_null = merge_either(*join, names->first, names->second);
                if (!kept_may_be_null) continue;
                // The operators between the filter and the join stand as much taller as the join does.
                post_order(*filter->input, [](LogicalOp&) {});
                if (!*kept_may_be_null) {
                    std::optional<Expr> rest = std::move(filter->predicate);
                    drop_equalities(rest, names->first, names->second);
                    if (rest) {
                        filter->predicate = std::move(*rest);
                    } else {
                        OpPtr input = std::move(filter->input);
                        op.payload() = std::move(input->payload());
                    }
                }
                return;
            }
        }
    }

  private:
    // The joins the rows of `top` come through, reached through operators that keep or test every row's names.
    static std::vector<LogicalOp*> joins_below(LogicalOp& top) {
        std::vector<LogicalOp*> joins;
        std::vector<LogicalOp*> pending{&top};
        while (!pending.empty()) {
            LogicalOp* at = pending.back();
            pending.pop_back();
            switch (at->kind()) {
                case OpKind::CrossProduct:
                case OpKind::CorrelatedJoin:
                    joins.push_back(at);
                    for (LogicalOp* side : at->inputs()) pending.push_back(side);
                    break;
                case OpKind::Filter:
                case OpKind::Expand:
                    pending.push_back(at->inputs().front());
                    break;
                case OpKind::LeftOuterJoin:
                    pending.push_back(at->get_if<ir::LeftOuterJoin>()->left.get());
                    break;
                default:
                    break;
            }
        }
        return joins;
    }

    // merge() of whichever of `a` and `b` the join reads alone, the wider read first.
    std::optional<bool> merge_either(LogicalOp& join, const std::string& a, const std::string& b) {
        const std::optional<LoneRead> left = lone_read(*join.inputs().front());
        const std::optional<LoneRead> right = lone_read(*join.inputs().back());
        std::vector<std::pair<int, std::pair<std::string, std::string>>> tries;
        for (const std::optional<LoneRead>& read : {right, left}) {
            if (!read) continue;
            if (*read->variable == a) tries.push_back({read->width, {a, b}});
            if (*read->variable == b) tries.push_back({read->width, {b, a}});
        }
        std::stable_sort(tries.begin(), tries.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        for (const auto& [width, names] : tries) {
            if (std::optional<bool> merged = merge(join, names.first, names.second)) return merged;
        }
        return std::nullopt;
    }

    // Drops the read of `dropped`, a lone read side of `join`, in favour of the node `kept` that the other side
    // binds: the join becomes the other side's rows with `kept` handed on as `dropped` too, under the read's tests
    // (the optional side of an OPTIONAL MATCH: the left row's node handed on, tested). A correlated join's right
    // side may read the left's node only in the filters at its head, which go above with the tests. Whether `kept` may be null
    // (then an equality of the two must stay to drop those rows); nothing, and the join as it was, where it cannot.
    std::optional<bool> merge(LogicalOp& join, const std::string& dropped, const std::string& kept) {
        const bool is_outer = join.kind() == OpKind::LeftOuterJoin;
        const std::vector<LogicalOp*> sides = join.inputs();
        std::size_t read_at = sides.size();
        for (std::size_t at = 0; at < sides.size(); ++at) {
            const std::optional<LoneRead> read = lone_read(*sides[at]);
            if (read && *read->variable == dropped) read_at = at;
        }
        // An outer join keeps its left rows.
        if (read_at >= sides.size() || (is_outer && read_at != 1)) return std::nullopt;
        // The other side's rows: under the filters at the head of a correlated join's right side that reads the
        // read's node, which then go above the merge with the read's tests.
        OpPtr* rows = read_at == 0 ? &right_of(join) : &left_of(join);
        std::vector<Expr> lifted;
        if (join.kind() == OpKind::CorrelatedJoin && read_at == 0) {
            while (auto* filter = (*rows)->get_if<ir::Filter>()) {
                if (!(*rows)->subplans().empty()) return std::nullopt;
                for (Expr& conjunct : helpers::decompose_conjuncts(filter->predicate)) lifted.push_back(std::move(conjunct));
                rows = &filter->input;
            }
            if (reads_name(**rows, dropped)) return std::nullopt;
        }
        const Binding binding = binding_of(**rows, kept);
        if (binding.as != BoundAs::Node || node_binders(root_, dropped) != 1 ||
            (context_.bound_outside != nullptr && context_.bound_outside->contains(dropped))) {
            return std::nullopt;
        }
        OpPtr& read_side = read_at == 0 ? left_of(join) : right_of(join);
        LoneRead read = *lone_read(*read_side);
        std::vector<Expr> tests = read_tests(*read.read);
        for (auto filter = read.filters.rbegin(); filter != read.filters.rend(); ++filter) {
            for (Expr& conjunct : helpers::decompose_conjuncts((*filter)->get_if<ir::Filter>()->predicate)) {
                lifted.push_back(std::move(conjunct));
            }
        }
        for (Expr& conjunct : lifted) {
            if (!binding.optional && equates(conjunct, dropped, kept)) continue;
            tests.push_back(std::move(conjunct));
        }
        Result<std::optional<Expr>> predicate = helpers::rebuild_conjunction(std::move(tests));
        if (!predicate.ok()) return std::nullopt;  // more tests than an expression may nest
        // The rows grow a projection and a test over the other side (the outer join's argument read); the plan
        // grows as much as the join does.
        const std::uint32_t added = predicate.value() ? 2 : 1;
        const std::uint32_t height = is_outer ? 1 + std::max(sides[0]->height(), 1 + added) : (*rows)->height() + added;
        const std::uint32_t grown = height > join.height() ? height - join.height() : 0;
        if (grown > spare_) return std::nullopt;
        spare_ -= grown;
        OpPtr base = is_outer ? made(ir::Scan{"", kept}) : std::move(*rows);
        // The new name first: what looks a name up through the projection takes the first item giving it.
        std::vector<ast::ReturnItem> items;
        items.push_back(ast::ReturnItem{Expr(ExprKind::Variable{kept}), dropped});
        items.push_back(ast::ReturnItem{Expr(ExprKind::Star{}), std::nullopt});
        OpPtr merged = made(ir::Project{std::move(base), std::move(items), false});
        if (predicate.value()) merged = made(ir::Filter{std::move(merged), std::move(*predicate.value())});
        if (is_outer) {
            read_side = std::move(merged);
        } else {
            join.payload() = std::move(merged->payload());
        }
        static_cast<void>(join.refresh_height());
        return binding.optional;
    }

    static OpPtr& left_of(LogicalOp& join) {
        if (auto* cross = join.get_if<ir::CrossProduct>()) return cross->left;
        if (auto* correlated = join.get_if<ir::CorrelatedJoin>()) return correlated->left;
        return join.get_if<ir::LeftOuterJoin>()->left;
    }
    static OpPtr& right_of(LogicalOp& join) {
        if (auto* cross = join.get_if<ir::CrossProduct>()) return cross->right;
        if (auto* correlated = join.get_if<ir::CorrelatedJoin>()) return correlated->right;
        return join.get_if<ir::LeftOuterJoin>()->right;
    }

    // Removes every conjunct of `predicate` equating `a` and `b` (none left: no predicate).
    static void drop_equalities(std::optional<Expr>& predicate, const std::string& a, const std::string& b) {
        std::vector<Expr> kept;
        for (Expr& conjunct : helpers::decompose_conjuncts(*predicate)) {
            if (!equates(conjunct, a, b)) kept.push_back(std::move(conjunct));
        }
        Result<std::optional<Expr>> rest = helpers::rebuild_conjunction(std::move(kept));
        if (!rest.ok()) throw InternalError("a predicate's remaining conjuncts stand deeper than the predicate did");
        predicate = std::move(rest.value());
    }

    template <class Payload>
    static OpPtr made(Payload payload) {
        Result<OpPtr> op = LogicalOp::make(std::move(payload));
        if (!op.ok()) throw InternalError("a merged read's operator stands taller than the plan allows");
        return std::move(op).value();
    }

    const PassContext& context_;
    const LogicalOp& root_;
    std::uint32_t spare_;
};

}  // namespace entity_merge

void entity_equality(const PassContext& context, ir::LogicalOp& plan) {
    entity_merge::Merger merger(context, plan);
    post_order(plan, [&merger](ir::LogicalOp& op) {
        merger.merge_at_join(op);
        merger.merge_below_filter(op);
    });
    post_order(plan, [](ir::LogicalOp& op) {
        if (auto* filter = op.get_if<ir::Filter>()) entity_ids::compare_ids(filter->predicate, *filter->input);
    });
}

}  // namespace quillmere::cypher::planner::passes
