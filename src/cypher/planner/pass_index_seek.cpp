// Index seeks from filters: a Filter right over a labelled scan of v, holding `v.k = e` or `v.k IN e` for an index
// of the label led by k, becomes a lookup through that index, wherever in the plan the Filter stands (the filter
// pushdown brings conjuncts down to their scans). The index is chosen as for inline properties
// (pattern::index_lookup_for).
#include "cypher/planner/pass_index_seek.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;

// A conjunct `v.k = e` (either side written first) or `v.k IN e` over the scanned v: the key k and what it is
// compared with.
struct KeyComparison {
    std::string property;
    const Expr* value;
    bool is_membership;
};

// The comparison when `conjunct` is one on `variable` whose other side reads no `variable` and gives one value
// per row (pattern::lookup_key_for, with the names it reads taken as bound outside the scan).
std::optional<KeyComparison> key_comparison(const Expr& conjunct, const std::string& variable) {
    const auto* binary = conjunct.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr || (binary->op != ast::BinOp::Eq && binary->op != ast::BinOp::In)) return std::nullopt;
    const bool is_membership = binary->op == ast::BinOp::In;
    for (const Expr* side : {&*binary->left, &*binary->right}) {
        const auto* property = side->kind.get_if<ExprKind::Property>();
        if (property == nullptr || property->variable != variable || property->key.starts_with("__")) continue;
        const Expr* value = side == &*binary->left ? &*binary->right : &*binary->left;
        if (mentions_variable(*value, variable)) continue;
        return KeyComparison{property->key, value, is_membership};
        // `e IN v.k` is no seek: only the left side of IN is tried.
    }
    return std::nullopt;
}

// The lookup key of the comparison's value: parameters, literals and names read from the row (pattern::lookup_key_for).
std::optional<ir::LookupKey> key_of(const KeyComparison& comparison) {
    const std::optional<validation::Scope> reads = names_read(*comparison.value);
    if (!reads) return std::nullopt;
    return pattern::lookup_key_for(*comparison.value, &*reads);
}

// Whether `conjunct` reads nothing but `variable` (and parameters), so that a lookup may test it on the node it
// finds before anything else is bound.
bool reads_only(const Expr& conjunct, const std::string& variable) {
    const std::optional<validation::Scope> reads = names_read(conjunct);
    return reads && std::all_of(reads->begin(), reads->end(), [&](const std::string& name) { return name == variable; });
}

// The lookup the conjuncts give the scan, with the positions of the conjuncts it takes; nothing when none seeks.
// Equalities first, as they pin the node's value; else the first membership an index is led by.
std::optional<std::pair<ir::IndexLookup, std::vector<std::size_t>>> choose_lookup(
    storage::sqlite::Connection& conn, const ir::Scan& scan, const std::vector<Expr>& conjuncts) {
    helpers::PropertyKeys equalities;
    std::vector<std::pair<std::string, std::size_t>> taken_from;
    for (std::size_t at = 0; at < conjuncts.size(); ++at) {
        const std::optional<KeyComparison> comparison = key_comparison(conjuncts[at], scan.variable);
        if (!comparison || comparison->is_membership || equalities.contains(comparison->property)) continue;
        std::optional<ir::LookupKey> key = key_of(*comparison);
        if (!key) continue;
        equalities.emplace(comparison->property, std::move(*key));
        taken_from.emplace_back(comparison->property, at);
    }
    if (std::optional<ir::IndexLookup> lookup = pattern::index_lookup_for(conn, scan.label, scan.variable, equalities)) {
        std::vector<std::size_t> used;
        for (const auto& [property, at] : taken_from) {
            if (!equalities.contains(property)) used.push_back(at);  // index_lookup_for took its key
        }
        return std::pair{std::move(*lookup), std::move(used)};
    }
    for (std::size_t at = 0; at < conjuncts.size(); ++at) {
        const std::optional<KeyComparison> comparison = key_comparison(conjuncts[at], scan.variable);
        if (!comparison || !comparison->is_membership) continue;
        std::optional<ir::LookupKey> key = key_of(*comparison);
        if (!key) continue;
        helpers::PropertyKeys list;
        list.emplace(comparison->property, std::move(*key));
        std::optional<ir::IndexLookup> lookup = pattern::index_lookup_for(conn, scan.label, scan.variable, list);
        if (!lookup) continue;
        lookup->seeks_each_element = true;
        return std::pair{std::move(*lookup), std::vector<std::size_t>{at}};
    }
    return std::nullopt;
}

// Turns the run of Filters headed by `op`, when it stands right over a labelled Scan of a name not bound outside,
// into the lookup their conjuncts allow: the conjuncts the lookup does not take that read the node alone become
// its residual, the others stay in one Filter above it.
void seek(storage::sqlite::Connection& conn, LogicalOp& op,
          const std::function<bool(const std::string&)>& bound_outside) {
    std::vector<ir::Filter*> run;
    LogicalOp* below = &op;
    while (auto* filter = below->get_if<ir::Filter>()) {
        run.push_back(filter);
        below = filter->input.get();
    }
    const auto* scan = below->get_if<ir::Scan>();
    if (scan == nullptr || scan->label.empty() || bound_outside(scan->variable)) return;
    // The lowest Filter's conjuncts first, as the rows meet them.
    std::vector<Expr> conjuncts;
    for (auto filter = run.rbegin(); filter != run.rend(); ++filter) {
        for (Expr& part : helpers::decompose_conjuncts((*filter)->predicate)) conjuncts.push_back(std::move(part));
    }
    // AND fails on an operand that is no Boolean even where another one is false: a lookup that skips the nodes
    // one conjunct rejects would skip that failure.
    if (conjuncts.size() > 1 &&
        !std::all_of(conjuncts.begin(), conjuncts.end(), [](const Expr& part) { return is_boolean_kind(part); })) {
        return;
    }
    auto chosen = choose_lookup(conn, *scan, conjuncts);
    if (!chosen) return;
    auto& [lookup, used] = *chosen;
    std::vector<Expr> residual;
    std::vector<Expr> above;
    for (std::size_t at = 0; at < conjuncts.size(); ++at) {
        if (std::find(used.begin(), used.end(), at) != used.end()) continue;
        (reads_only(conjuncts[at], scan->variable) ? residual : above).push_back(std::move(conjuncts[at]));
    }
    // No more parts than the Filters held, so neither is deeper than the deepest chain could be.
    Result<std::optional<Expr>> tested = helpers::rebuild_conjunction(std::move(residual));
    Result<std::optional<Expr>> kept = helpers::rebuild_conjunction(std::move(above));
    if (!tested.ok() || !kept.ok()) return;
    lookup.residual = std::move(tested).value();
    ir::OpPtr leaf = std::move(run.back()->input);
    leaf->payload() = std::move(lookup);
    if (kept.value()) {
        op.payload() = ir::Filter{std::move(leaf), std::move(*kept.value())};
    } else {
        op.payload() = std::move(leaf->payload());
    }
}

}  // namespace

std::optional<validation::Scope> names_read(const Expr& expr) {
    validation::Scope names;
    const bool has_subquery = expr_walk::any_expr(expr, [&names](const Expr& at) {
        const ExprKind& kind = at.kind;
        if (const auto* variable = kind.get_if<ExprKind::Variable>()) names.insert(variable->name);
        if (const auto* property = kind.get_if<ExprKind::Property>()) names.insert(property->variable);
        if (const auto* label = kind.get_if<ExprKind::HasLabel>()) names.insert(label->variable);
        return kind.is<ExprKind::ExistsSubquery>() || kind.is<ExprKind::Exists>() ||
               kind.is<ExprKind::PatternPredicate>() || kind.is<ExprKind::PatternComprehension>();
    });
    if (has_subquery) return std::nullopt;
    return names;
}

bool seeks_scan(storage::sqlite::Connection& conn, const ir::Scan& scan, const Expr& conjunct) {
    if (const std::optional<helpers::IdEquality> equality = helpers::id_equality(conjunct)) {
        if (*equality->variable == scan.variable && !mentions_variable(*equality->value, scan.variable)) return true;
    }
    if (scan.label.empty()) return false;
    std::vector<Expr> alone;
    alone.push_back(conjunct.clone());
    return choose_lookup(conn, scan, alone).has_value();
}

namespace {

// Where each node variable is bound in a plan: the operators in the order ir::for_each_operator visits them, in
// which every operator's subtree is a run of positions, and the positions of the operators that bind each name.
// Taken before the pass changes anything; a lookup the pass makes of a Filter and its Scan binds the name the
// Scan did, at the place of the run, so what lies inside which subtree stays as taken.
class Binders {
  public:
    explicit Binders(const LogicalOp& plan) {
        std::vector<const LogicalOp*> order;
        ir::for_each_operator(plan, [&](const LogicalOp& op) {
            const std::size_t at = order.size();
            order.push_back(&op);
            positions_.emplace(&op, Span{at, at + 1});
            if (const std::string* name = bound_name(op)) bound_at_[*name].push_back(at);
        });
        // Children come after their parent: sizes summed from the last operator back.
        for (auto op = order.rbegin(); op != order.rend(); ++op) {
            Span& span = positions_.at(*op);
            for (const LogicalOp* child : children(**op)) span.end = std::max(span.end, positions_.at(child).end);
        }
    }

    // Positions [begin, end) of `op`'s subtree.
    struct Span {
        std::size_t begin;
        std::size_t end;
    };
    Span span_of(const LogicalOp& op) const { return positions_.at(&op); }

    // Whether an operator inside `span` binds `name`.
    bool binds_within(const std::string& name, Span span) const {
        const auto found = bound_at_.find(name);
        if (found == bound_at_.end()) return false;
        const auto first = std::lower_bound(found->second.begin(), found->second.end(), span.begin);
        return first != found->second.end() && *first < span.end;
    }

  private:
    static const std::string* bound_name(const LogicalOp& op) {
        if (const auto* scan = op.get_if<ir::Scan>()) return &scan->variable;
        if (const auto* index = op.get_if<ir::IndexLookup>()) return &index->variable;
        if (const auto* id = op.get_if<ir::IdLookup>()) return &id->variable;
        if (const auto* text = op.get_if<ir::FullTextLookup>()) return &text->variable;
        if (const auto* expand = op.get_if<ir::Expand>()) return &expand->dst;
        return nullptr;
    }

    // What ir::for_each_operator visits under `op`.
    static std::vector<const LogicalOp*> children(const LogicalOp& op) {
        std::vector<const LogicalOp*> inputs = op.inputs();
        if (const auto* create = op.get_if<ir::Create>()) {
            for (const ir::OpPtr& each : create->ops) inputs.push_back(each.get());
        }
        return inputs;
    }

    std::unordered_map<const LogicalOp*, Span> positions_;
    std::unordered_map<std::string, std::vector<std::size_t>> bound_at_;  // ascending
};

// The left sides of the joins an operator stands on the right side of, innermost first: what they bind is bound
// outside it. Shared by the operators below, so a chain of joins costs one link per join.
struct LeftSides {
    Binders::Span left;
    std::shared_ptr<const LeftSides> outer;
};

}  // namespace

void index_seek(const PassContext& context, LogicalOp& plan) {
    // From the root down, with the left sides of the joins around: a Scan of a name they bind (or one bound
    // outside the plan) on a join's right side reads the left row's node, and stays.
    const Binders binders(plan);
    const auto bound_outside = [&](const std::string& name, const LeftSides* sides) {
        if (context.bound_outside != nullptr && context.bound_outside->contains(name)) return true;
        for (; sides != nullptr; sides = sides->outer.get()) {
            if (binders.binds_within(name, sides->left)) return true;
        }
        return false;
    };
    struct Item {
        LogicalOp* op;
        std::shared_ptr<const LeftSides> sides;
    };
    std::vector<Item> pending;
    pending.push_back({&plan, nullptr});
    while (!pending.empty()) {
        Item item = std::move(pending.back());
        pending.pop_back();
        LogicalOp& op = *item.op;
        if (op.get_if<ir::Filter>() != nullptr) {
            const LeftSides* sides = item.sides.get();
            seek(context.conn, op, [&](const std::string& name) { return bound_outside(name, sides); });
        }
        const ir::OpPtr* left = nullptr;
        const ir::OpPtr* right = nullptr;
        if (auto* join = op.get_if<ir::CorrelatedJoin>()) {
            left = &join->left;
            right = &join->right;
        } else if (auto* outer = op.get_if<ir::LeftOuterJoin>()) {
            left = &outer->left;
            right = &outer->right;
        }
        for (LogicalOp* input : op.inputs()) {
            std::shared_ptr<const LeftSides> sides = item.sides;
            if (right != nullptr && input == right->get()) {
                sides = std::make_shared<const LeftSides>(LeftSides{binders.span_of(**left), std::move(sides)});
            }
            pending.push_back({input, std::move(sides)});
        }
    }
    post_order(plan, [](LogicalOp&) {});
}

}  // namespace quillmere::cypher::planner::passes
