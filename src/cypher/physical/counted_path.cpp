// Where a counted path stands in for a chain of hops and its count (counted_path.h).
#include "cypher/physical/counted_path.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "cypher/physical/needs.h"

namespace quillmere::cypher::physical {

namespace {

using ast::ExprKind;
using record::RecordSchema;

// ---- the shape ----

}  // namespace

// The conjuncts of a predicate: the operands of its top-level ANDs, in written order.
void split_conjuncts(const ast::Expr& expr, std::vector<const ast::Expr*>& out) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* next = pending.back();
        pending.pop_back();
        const auto* binary = next->kind.get_if<ExprKind::BinaryOp>();
        if (binary != nullptr && binary->op == ast::BinOp::And) {
            pending.push_back(&*binary->right);
            pending.push_back(&*binary->left);
            continue;
        }
        out.push_back(next);
    }
}

static bool is_random(std::string_view name) {
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    return same(name, "rand") || same(name, "randomUUID");
}

// The one variable `expr` reads (a bare variable, a property or a label test of it), or nothing when it reads
// none, more than one, binds variables of its own, holds a subquery or calls a random function (evaluated once
// per node rather than once per row, it would differ). `is_bare` tells whether the whole expression is that
// variable.
std::optional<std::string_view> only_variable(const ast::Expr& root, bool& is_bare) {
    is_bare = root.kind.is<ExprKind::Variable>();
    std::optional<std::string_view> found;
    bool is_mixed = false;
    const auto note = [&](std::string_view name) {
        if (found && *found != name) is_mixed = true;
        found = name;
    };
    std::vector<const ast::Expr*> pending{&root};
    while (!pending.empty() && !is_mixed) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        const ExprKind& kind = expr.kind;
        if (const auto* variable = kind.get_if<ExprKind::Variable>()) {
            note(variable->name);
        } else if (const auto* property = kind.get_if<ExprKind::Property>()) {
            note(property->variable);
        } else if (const auto* test = kind.get_if<ExprKind::HasLabel>()) {
            note(test->variable);
        } else if (kind.is<ExprKind::ListComprehension>() || kind.is<ExprKind::Quantifier>()) {
            return std::nullopt;
        } else if (const auto* call = kind.get_if<ExprKind::FunctionCall>()) {
            if (is_random(call->name)) return std::nullopt;
            ast::push_subexpressions(expr, pending);
        } else if (!ast::push_subexpressions(expr, pending) && !kind.is<ExprKind::Literal>() &&
                   !kind.is<ExprKind::Parameter>()) {
            return std::nullopt;  // a pattern, a subquery or `*`
        }
    }
    if (is_mixed) return std::nullopt;
    return found;
}

namespace {

bool has_duplicates(const std::vector<std::string>& names) {
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (std::find(names.begin() + static_cast<std::ptrdiff_t>(at) + 1, names.end(), names[at]) != names.end()) {
            return true;
        }
    }
    return false;
}

std::optional<std::size_t> node_index(const CountedChain& chain, std::string_view name) {
    for (std::size_t at = 0; at < chain.nodes.size(); ++at) {
        if (chain.nodes[at] == name) return at;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<CountedChain, std::size_t>> counted_chain(const ir::LogicalOp& first,
                                                                  const RecordSchema& input,
                                                                  std::span<const ir::LogicalOp* const> above) {
    CountedChain chain;
    const auto* head = first.get_if<ir::Expand>();
    if (head == nullptr) return std::nullopt;
    chain.nodes.push_back(head->src);
    // The input binds the first node (and its slots) and nothing else, so no relationship is taken before.
    if (!input.contains(head->src)) return std::nullopt;
    const std::string prefix = head->src + ".";
    for (const std::string& name : input.names()) {
        if (name != head->src && !name.starts_with(prefix)) return std::nullopt;
    }
    chain.conjuncts.emplace_back();
    std::size_t used = 0;
    const ir::LogicalOp* op = &first;
    while (true) {
        if (const auto* expand = op->get_if<ir::Expand>()) {
            if (chain.hops.size() == 2 || expand->var_length || expand->min_hops != 1 || expand->max_hops != 1 ||
                !expand->rel_properties.empty() || expand->direction == ast::RelDirection::Undirected ||
                !expand->rel_variable || has_duplicates(expand->rel_types) || expand->src != chain.nodes.back() ||
                node_index(chain, expand->dst) || *expand->rel_variable == expand->dst ||
                node_index(chain, *expand->rel_variable)) {
                return std::nullopt;
            }
            chain.hops.push_back(expand);
            chain.nodes.push_back(expand->dst);
            chain.conjuncts.emplace_back();
        } else if (const auto* filter = op->get_if<ir::Filter>()) {
            std::vector<const ast::Expr*> conjuncts;
            split_conjuncts(filter->predicate, conjuncts);
            for (const ast::Expr* conjunct : conjuncts) {
                bool is_bare = false;
                const std::optional<std::string_view> variable = only_variable(*conjunct, is_bare);
                const std::optional<std::size_t> node = variable ? node_index(chain, *variable) : std::nullopt;
                if (!node) return std::nullopt;
                chain.conjuncts[*node].push_back(conjunct);
            }
        } else if (const auto* aggregate = op->get_if<ir::Aggregate>()) {
            chain.aggregate = aggregate;
            break;
        } else {
            return std::nullopt;
        }
        if (used == above.size()) return std::nullopt;
        op = above[used++];
    }
    // The relationship variables are read by nothing: the filters read nodes only, and so must the aggregation.
    if (chain.hops.empty()) return std::nullopt;
    if (chain.hops.size() == 2) chain.hops_distinct = must_differ(*chain.hops[1], *chain.hops[0]->rel_variable);
    for (const ir::AggregateExpr& each : chain.aggregate->aggregates) {
        if (each.function != ir::AggregateFunction::Count || each.distinct || each.second_arg) return std::nullopt;
        if (each.arg.kind.is<ExprKind::Star>()) continue;
        const auto* variable = each.arg.kind.get_if<ExprKind::Variable>();
        if (variable == nullptr || !node_index(chain, variable->name)) return std::nullopt;
    }
    for (const ast::Expr& key : chain.aggregate->group_keys) {
        bool is_bare = false;
        const std::optional<std::string_view> variable = only_variable(key, is_bare);
        if (!variable || is_bare || *variable != chain.nodes.back()) return std::nullopt;
    }
    return std::pair{std::move(chain), used};
}

}  // namespace quillmere::cypher::physical
