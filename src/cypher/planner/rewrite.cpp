// The plan rewrites. Plans and predicates are walked with heap work lists; an operator is rewritten by replacing
// its payload in place, its replaced inputs moved out first, and heights are refreshed on the way back up.
#include "cypher/planner/rewrite.h"

#include <utility>

#include "cypher/parser/ascii.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan_walk.h"
#include "storage/fts/fts.h"

namespace quillmere::cypher::planner {

namespace {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;

// The call's single argument when `expr` is a call of `name` (any ASCII letter case) with exactly one.
const Expr* single_argument_of(const Expr& expr, std::string_view name) {
    const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
    if (call == nullptr || call->args.size() != 1 || !parser::equals_ignoring_ascii_case(call->name, name)) {
        return nullptr;
    }
    return &call->args.front();
}

// The key when `expr` is `variable`.key.
const std::string* property_key_of(const Expr& expr, std::string_view variable) {
    const auto* property = expr.kind.get_if<ExprKind::Property>();
    if (property == nullptr || property->variable != variable) return nullptr;
    return &property->key;
}

template <ast::BinOp Op>
void flatten(const Expr& expr, std::vector<const Expr*>& out) {
    std::vector<const Expr*> stack{&expr};
    while (!stack.empty()) {
        const Expr* current = stack.back();
        stack.pop_back();
        const auto* binary = current->kind.get_if<ExprKind::BinaryOp>();
        if (binary != nullptr && binary->op == Op) {
            stack.push_back(&*binary->right);
            stack.push_back(&*binary->left);
        } else {
            out.push_back(current);
        }
    }
}

Expr and_of(Expr left, Expr right) {
    return Expr(ExprKind::BinaryOp{ast::Box<Expr>(std::move(left)), ast::BinOp::And, ast::Box<Expr>(std::move(right))});
}

// Whether a full-text index of `label` serves the match: the case-insensitive trigram always, the case-sensitive
// trigram unless the comparison is lowered. A failed catalogue read counts as no index. A query text that
// depends on the scanned variable itself cannot be looked up before the variable is bound.
bool index_usable(storage::sqlite::Connection& conn, const std::string& label, const std::string& variable,
                  const FtsMatch& match) {
    if (mentions_variable(match.query, variable)) return false;
    const Result<storage::fts::FtsTokenizerKind> kind = storage::fts::fts_tokenizer_kind(conn, label, match.property);
    if (!kind.ok()) return false;
    switch (kind.value()) {
        case storage::fts::FtsTokenizerKind::TrigramCi: return true;
        case storage::fts::FtsTokenizerKind::Trigram: return !match.lowered;
        case storage::fts::FtsTokenizerKind::Word: return false;
    }
    return false;
}

ir::FullTextLookup lookup_of(const std::string& label, const std::string& variable, FtsMatch match, bool ranked) {
    return ir::FullTextLookup{label,      variable,   std::move(match.property), std::move(match.query),
                              std::move(match.residual), match.mode, match.lowered,   ranked};
}

// The Scan that `input` (a Filter's input) reaches through Filters, or, for a CorrelatedJoin, the one its right
// side reaches through Filters; null when there is none. The Filters between test the scanned node alone (inline
// labels and properties written as filters), so a lookup may stand in for the Scan under them.
LogicalOp* scan_below(LogicalOp& input) {
    LogicalOp* at = &input;
    if (auto* join = at->get_if<ir::CorrelatedJoin>()) at = join->right.get();
    while (auto* filter = at->get_if<ir::Filter>()) at = filter->input.get();
    return at->get_if<ir::Scan>() != nullptr ? at : nullptr;
}

// Where the lookup of a conjunct id(v) = E goes: the Scan of v right under the Filter (through Filters, or on
// the right side of a CorrelatedJoin, where E may read the left side's names), else, for an E of literals and
// parameters alone, the Scan that binds v deeper down. E never depends on v: it is computed before v is bound.
LogicalOp* id_lookup_place(LogicalOp& input, const std::string& variable, const Expr& id) {
    if (mentions_variable(id, variable)) return nullptr;
    LogicalOp* leaf = scan_below(input);
    if (leaf != nullptr && leaf->get_if<ir::Scan>()->variable == variable) return leaf;
    if (!helpers::is_outer_key_expression(id, validation::Scope{})) return nullptr;
    return helpers::scan_binding(input, variable);
}

// Makes the first id conjunct of the Filter `op` that has a place the lookup there; whether one did and `op` is
// still a Filter (whose conjuncts left may hold another).
bool rewrite_one_id(LogicalOp& op) {
    auto* filter = op.get_if<ir::Filter>();
    if (filter == nullptr) return false;
    std::vector<const Expr*> operands;
    flatten_top_level_and::walk(filter->predicate, operands);
    for (std::size_t chosen = 0; chosen < operands.size(); ++chosen) {
        const std::optional<helpers::IdEquality> equality = helpers::id_equality(*operands[chosen]);
        if (!equality) continue;
        const std::string variable = *equality->variable;
        LogicalOp* leaf = id_lookup_place(*filter->input, variable, *equality->value);
        if (leaf == nullptr) continue;
        Expr id = equality->value->clone();
        std::vector<Expr> rest;
        // The id finds the node whatever its labels.
        const std::string& label = leaf->get_if<ir::Scan>()->label;
        if (!label.empty()) rest.push_back(helpers::label_test(variable, label));
        for (std::size_t other = 0; other < operands.size(); ++other) {
            if (other != chosen) rest.push_back(operands[other]->clone());
        }
        // As many conjuncts as the Filter held, so never deeper than it; a refusal would leave the plan as it was.
        Result<std::optional<Expr>> predicate = helpers::rebuild_conjunction(std::move(rest));
        if (!predicate.ok()) return false;
        leaf->payload() = ir::IdLookup{variable, std::move(id)};  // a leaf for a leaf: the heights above hold
        if (!predicate.value()) {
            ir::OpPtr input = std::move(filter->input);
            op.payload() = std::move(input->payload());
            return false;
        }
        filter->predicate = std::move(*predicate.value());
        return true;
    }
    return false;
}

void rewrite_id_filter(LogicalOp& op) {
    while (rewrite_one_id(op)) {
    }
}

// The Union of one lookup per OR operand of `predicate`, when there are two or more and each is a text comparison
// on `variable` with a usable index; none otherwise (nothing of the plan is touched before the answer is known).
std::optional<ir::Union> text_union(storage::sqlite::Connection& conn, const std::string& label,
                                    const std::string& variable, const Expr& predicate, bool ranked) {
    std::vector<const Expr*> operands;
    flatten_top_level_or::walk(predicate, operands);
    if (operands.size() < 2) return std::nullopt;
    std::vector<FtsMatch> matches;
    for (const Expr* operand : operands) {
        std::optional<FtsMatch> match = match_fts_binop(*operand, variable);
        if (!match || !index_usable(conn, label, variable, *match)) return std::nullopt;
        matches.push_back(std::move(*match));
    }
    ir::Union united;
    for (FtsMatch& match : matches) {
        Result<ir::OpPtr> branch = LogicalOp::make(lookup_of(label, variable, std::move(match), ranked));
        if (!branch.ok()) return std::nullopt;
        united.branches.push_back(std::move(branch).value());
    }
    return united;
}

// The predicates of the Filters from `input` down to the Scan below it (innermost first), then `outer`, as one
// AND; `outer` alone (copied) when no Filter stands between.
Expr predicate_over_scan(const LogicalOp& input, const Expr& outer) {
    std::vector<const Expr*> parts{&outer};
    for (const LogicalOp* at = &input; const auto* filter = at->get_if<ir::Filter>(); at = filter->input.get()) {
        parts.push_back(&filter->predicate);
    }
    Expr combined = parts.back()->clone();
    for (std::size_t at = parts.size() - 1; at-- > 0;) combined = and_of(std::move(combined), parts[at]->clone());
    return combined;
}

void rewrite_text_filter(storage::sqlite::Connection& conn, LogicalOp& op, bool ranked) {
    auto* filter = op.get_if<ir::Filter>();
    if (filter == nullptr) return;
    LogicalOp& input = *filter->input;
    LogicalOp* leaf = scan_below(input);
    if (leaf == nullptr) return;
    const ir::Scan& scan = *leaf->get_if<ir::Scan>();
    if (scan.label.empty()) return;
    auto* join = input.get_if<ir::CorrelatedJoin>();
    // The Filters between test the scanned node; the lookup takes them into its residual.
    const Expr predicate = predicate_over_scan(join != nullptr ? *join->right : input, filter->predicate);
    std::optional<FtsMatch> match = extract_fts_predicate(predicate, scan.variable);
    const bool usable = match && index_usable(conn, scan.label, scan.variable, *match);
    if (join == nullptr) {
        if (usable) {
            op.payload() = lookup_of(scan.label, scan.variable, std::move(*match), ranked);
        } else if (&input == leaf) {
            if (std::optional<ir::Union> united = text_union(conn, scan.label, scan.variable, predicate, ranked)) {
                op.payload() = std::move(*united);
            }
        }
        return;
    }
    if (!usable) return;
    Result<ir::OpPtr> right = LogicalOp::make(lookup_of(scan.label, scan.variable, std::move(*match), ranked));
    if (!right.ok()) return;
    ir::CorrelatedJoin replaced{std::move(join->left), std::move(right).value(), join->unique_rels};
    op.payload() = std::move(replaced);
}

}  // namespace

void rewrite_id_filter_to_lookup(LogicalOp& plan) { post_order(plan, rewrite_id_filter); }

void rewrite_text_filter_to_fts(storage::sqlite::Connection& conn, LogicalOp& plan, bool scores_read) {
    post_order(plan, [&conn, scores_read](LogicalOp& op) { rewrite_text_filter(conn, op, scores_read); });
}

std::optional<FtsMatch> match_fts_binop(const Expr& expr, std::string_view variable) {
    const auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr) return std::nullopt;
    std::uint8_t mode = 0;
    switch (binary->op) {
        case ast::BinOp::Contains: mode = 0; break;
        case ast::BinOp::StartsWith: mode = 1; break;
        case ast::BinOp::EndsWith: mode = 2; break;
        default: return std::nullopt;
    }
    const Expr* lowered_left = single_argument_of(*binary->left, "toLower");
    const Expr* lowered_right = single_argument_of(*binary->right, "toLower");
    if (lowered_left != nullptr && lowered_right != nullptr) {
        if (const std::string* key = property_key_of(*lowered_left, variable)) {
            return FtsMatch{*key, lowered_right->clone(), true, mode, std::nullopt};
        }
    }
    if (const std::string* key = property_key_of(*binary->left, variable)) {
        return FtsMatch{*key, binary->right->clone(), false, mode, std::nullopt};
    }
    return std::nullopt;
}

std::optional<FtsMatch> extract_fts_predicate(const Expr& predicate, std::string_view variable) {
    std::vector<const Expr*> operands;
    flatten_top_level_and::walk(predicate, operands);
    for (std::size_t at = 0; at < operands.size(); ++at) {
        std::optional<FtsMatch> match = match_fts_binop(*operands[at], variable);
        if (!match) continue;
        for (std::size_t other = 0; other < operands.size(); ++other) {
            if (other == at) continue;
            Expr copy = operands[other]->clone();
            match->residual = match->residual ? and_of(std::move(*match->residual), std::move(copy)) : std::move(copy);
        }
        return match;
    }
    return std::nullopt;
}

namespace flatten_top_level_and {
void walk(const Expr& expr, std::vector<const Expr*>& out) { flatten<ast::BinOp::And>(expr, out); }
}  // namespace flatten_top_level_and

namespace flatten_top_level_or {
void walk(const Expr& expr, std::vector<const Expr*>& out) { flatten<ast::BinOp::Or>(expr, out); }
}  // namespace flatten_top_level_or

}  // namespace quillmere::cypher::planner
