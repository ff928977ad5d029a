// Name suggestions. The searches only care about distances within a small limit, so they skip candidates whose
// length is too far off and compute the distance in a band around the diagonal that gives up as soon as a whole
// row exceeds the limit: time linear in the name, whatever its length.
#include "cypher/planner/suggest.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <numeric>

#include "cypher/eval/function_names.h"
#include "cypher/parser/ascii.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"

namespace quillmere::cypher::planner::helpers {

namespace {

// Band widths up to this many cells keep their rows on the stack.
constexpr std::size_t kInlineBand = 8;

}  // namespace

std::size_t levenshtein_lc(std::string_view a, std::string_view b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    std::vector<std::size_t> above(b.size() + 1);
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(above.begin(), above.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitute = above[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, substitute});
        }
        std::swap(above, row);
    }
    return above[b.size()];
}

std::optional<std::size_t> bounded_distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > limit) return std::nullopt;
    // Cells hold min(distance, limit + 1): anything above the limit is as good as infinite. Row i keeps only the
    // cells j with |i - j| <= limit + 1, at offset j - i + limit + 1; the two outermost stay at the cap, so the
    // band never reads a cell it has not computed. Memory is a few cells whatever the lengths.
    const std::size_t cap = limit + 1;
    const std::size_t band = 2 * limit + 3;
    // The rows live on the stack for the limits suggestions use (1 and 2), so a short name costs no allocation.
    std::array<std::size_t, 2 * kInlineBand> inline_cells{};
    std::vector<std::size_t> heap_cells;
    std::span<std::size_t> cells(inline_cells);
    if (2 * band > inline_cells.size()) {
        heap_cells.resize(2 * band);
        cells = heap_cells;
    }
    std::span<std::size_t> above = cells.subspan(0, band);
    std::span<std::size_t> row = cells.subspan(band, band);
    std::fill(above.begin(), above.end(), cap);
    for (std::size_t offset = limit + 1; offset < band; ++offset) {
        const std::size_t column = offset - (limit + 1);
        if (column <= b.size() && column <= limit) above[offset] = column;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t row_min = cap;
        for (std::size_t offset = 0; offset < band; ++offset) {
            row[offset] = cap;
            // Column j = i + offset - (limit + 1), when it lies in 0..len(b).
            if (i + offset < limit + 1) continue;
            const std::size_t column = i + offset - (limit + 1);
            if (column > b.size()) continue;
            if (column == 0) {
                row[offset] = std::min(i, cap);
            } else if (offset != 0 && offset != band - 1) {
                const std::size_t substitute = above[offset] + (a[i - 1] == b[column - 1] ? 0 : 1);
                row[offset] = std::min({above[offset + 1] + 1, row[offset - 1] + 1, substitute, cap});
            }
            row_min = std::min(row_min, row[offset]);
        }
        if (row_min > limit) return std::nullopt;
        std::swap(above, row);
    }
    const std::size_t last = above[b.size() + limit + 1 - a.size()];
    if (last > limit) return std::nullopt;
    return last;
}

std::size_t suggestion_limit(std::string_view name) { return name.size() < 4 ? 1 : 2; }

std::optional<std::string_view> suggest_function(std::string_view name) {
    const std::size_t limit = suggestion_limit(name);
    const std::string lowered = parser::ascii_lower(name);
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (std::string_view candidate : eval::function_names()) {
        // The listed names are lower case already.
        const std::optional<std::size_t> distance = bounded_distance(lowered, candidate, limit);
        if (distance && (!best || *distance < best_distance)) {
            best = candidate;
            best_distance = *distance;
        }
    }
    return best;
}

void collect_property_refs(const ast::Expr& expr, std::vector<PropertyRef>& refs) {
    std::vector<const ast::Expr*> pending{&expr};
    // Children go on in reverse, so they come off in written order.
    auto push = [&pending](std::initializer_list<const ast::Expr*> children) {
        for (auto child = std::rbegin(children); child != std::rend(children); ++child) {
            if (*child != nullptr) pending.push_back(*child);
        }
    };
    auto optional_ptr = [](const std::optional<ast::Box<ast::Expr>>& child) -> const ast::Expr* {
        return child ? &**child : nullptr;
    };
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        const ast::ExprKind& kind = current->kind;
        if (const auto* x = kind.get_if<ast::ExprKind::Property>()) {
            refs.push_back(PropertyRef{x->variable, x->key});
        } else if (expr_walk::push_children(*current,
                                            expr_walk::kOperators | expr_walk::kIndex | expr_walk::kCallArguments |
                                                expr_walk::kCase | expr_walk::kLists,
                                            pending)) {
            continue;
        } else if (const auto* x = kind.get_if<ast::ExprKind::ListComprehension>()) {
            push({&*x->list_expr});
        } else if (const auto* x = kind.get_if<ast::ExprKind::DotAccess>()) {
            push({&*x->expr});
        } else if (const auto* x = kind.get_if<ast::ExprKind::Quantifier>()) {
            push({&*x->list_expr});
        } else if (const auto* x = kind.get_if<ast::ExprKind::MapLiteral>()) {
            for (auto entry = x->entries.rbegin(); entry != x->entries.rend(); ++entry) pending.push_back(&entry->second);
        } else if (const auto* x = kind.get_if<ast::ExprKind::Slice>()) {
            push({&*x->expr, optional_ptr(x->start), optional_ptr(x->end)});
        }
    }
}

std::optional<std::string_view> suggest_variable(std::string_view name, const validation::Scope& scope) {
    const std::size_t limit = suggestion_limit(name);
    const std::string lowered = parser::ascii_lower(name);
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (const std::string& candidate : scope) {
        const std::optional<std::size_t> distance = bounded_distance(lowered, parser::ascii_lower(candidate), limit);
        if (distance && (!best || *distance < best_distance)) {
            best = candidate;
            best_distance = *distance;
        }
    }
    return best;
}

types::GraphError undefined_variable_error_with_props(std::string_view name, const validation::Scope& scope,
                                                      std::span<const PropertyRef> refs, Span position) {
    if (std::optional<std::string_view> best = suggest_variable(name, scope)) {
        return messages::undefined_variable(name, messages::did_you_mean(*best), position);
    }
    const std::string lowered = parser::ascii_lower(name);
    if (!scope.empty()) {
        for (const PropertyRef& ref : refs) {
            if (scope.contains(ref.variable) && parser::ascii_lower(ref.key) == lowered) {
                return messages::undefined_variable(name, messages::did_you_mean_property(ref.variable, ref.key),
                                                    position);
            }
        }
    }
    return messages::undefined_variable(name, std::nullopt, position);
}

}  // namespace quillmere::cypher::planner::helpers

namespace quillmere::cypher::planner::statement {

Result<void> check_return_vars_in_scope(const ast::Expr& expr, const validation::Scope& scope) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        const ast::ExprKind& kind = current->kind;
        const std::string* name = nullptr;
        if (const auto* x = kind.get_if<ast::ExprKind::Property>()) {
            name = &x->variable;
        } else if (const auto* x = kind.get_if<ast::ExprKind::Variable>()) {
            name = &x->name;
        } else {
            expr_walk::push_children(*current, expr_walk::kOperators | expr_walk::kCallArguments | expr_walk::kLists,
                                     pending);
        }
        if (name != nullptr && !scope.contains(*name)) return messages::variable_not_defined(*name);
    }
    return {};
}

}  // namespace quillmere::cypher::planner::statement
