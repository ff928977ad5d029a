// Name suggestions. The searches only care about distances within a small limit, so they skip candidates whose
// length is too far off and compute the distance in a band around the diagonal that gives up as soon as a whole
// row exceeds the limit: time linear in the name, whatever its length.
#include "cypher/planner/suggest.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <numeric>

#include "cypher/eval/function_names.h"
#include "cypher/planner/messages.h"

namespace quillmere::cypher::planner::helpers {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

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
    // Cells hold min(distance, limit + 1): anything above the limit is as good as infinite. Only the cells with
    // |i - j| <= limit are computed; the cell just outside the band on either side is kept at the cap, so the
    // next row reads the cap there.
    const std::size_t cap = limit + 1;
    const std::size_t width = b.size();
    std::vector<std::size_t> above(width + 1, cap);
    std::vector<std::size_t> row(width + 1, cap);
    for (std::size_t j = 0; j <= std::min(width, limit); ++j) above[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        const std::size_t first = i > limit ? i - limit : 1;
        const std::size_t last = std::min(width, i + limit);
        row[first - 1] = first == 1 ? std::min(i, cap) : cap;
        std::size_t row_min = row[first - 1];
        for (std::size_t j = first; j <= last; ++j) {
            const std::size_t substitute = above[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, substitute, cap});
            row_min = std::min(row_min, row[j]);
        }
        if (last < width) row[last + 1] = cap;
        if (row_min > limit) return std::nullopt;
        std::swap(above, row);
    }
    if (above[width] > limit) return std::nullopt;
    return above[width];
}

std::size_t suggestion_limit(std::string_view name) { return name.size() < 4 ? 1 : 2; }

std::optional<std::string_view> suggest_function(std::string_view name) {
    const std::size_t limit = suggestion_limit(name);
    const std::string lowered = ascii_lower(name);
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
        } else if (const auto* x = kind.get_if<ast::ExprKind::BinaryOp>()) {
            push({&*x->left, &*x->right});
        } else if (const auto* x = kind.get_if<ast::ExprKind::Index>()) {
            push({&*x->expr, &*x->index});
        } else if (const auto* x = kind.get_if<ast::ExprKind::Not>()) {
            push({&*x->operand});
        } else if (const auto* x = kind.get_if<ast::ExprKind::IsNull>()) {
            push({&*x->operand});
        } else if (const auto* x = kind.get_if<ast::ExprKind::IsNotNull>()) {
            push({&*x->operand});
        } else if (const auto* x = kind.get_if<ast::ExprKind::FunctionCall>()) {
            for (auto arg = x->args.rbegin(); arg != x->args.rend(); ++arg) pending.push_back(&*arg);
        } else if (const auto* x = kind.get_if<ast::ExprKind::Case>()) {
            if (x->default_expr) pending.push_back(&**x->default_expr);
            for (auto alt = x->alternatives.rbegin(); alt != x->alternatives.rend(); ++alt) {
                pending.push_back(&*alt->second);
                pending.push_back(&*alt->first);
            }
            if (x->operand) pending.push_back(&**x->operand);
        } else if (const auto* x = kind.get_if<ast::ExprKind::List>()) {
            for (auto item = x->items.rbegin(); item != x->items.rend(); ++item) pending.push_back(&*item);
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

types::GraphError undefined_variable_error_with_props(std::string_view name, const validation::Scope& scope,
                                                      std::span<const PropertyRef> refs, Span position) {
    const std::size_t limit = suggestion_limit(name);
    const std::string lowered = ascii_lower(name);
    const std::string* best = nullptr;
    std::size_t best_distance = 0;
    for (const std::string& candidate : scope) {
        const std::optional<std::size_t> distance = bounded_distance(lowered, ascii_lower(candidate), limit);
        if (distance && (best == nullptr || *distance < best_distance)) {
            best = &candidate;
            best_distance = *distance;
        }
    }
    if (best != nullptr) return messages::undefined_variable(name, messages::did_you_mean(*best), position);
    if (!scope.empty()) {
        for (const PropertyRef& ref : refs) {
            if (scope.contains(ref.variable) && ascii_lower(ref.key) == lowered) {
                return messages::undefined_variable(name, messages::did_you_mean_property(ref.variable, ref.key),
                                                    position);
            }
        }
    }
    return messages::undefined_variable(name, std::nullopt, position);
}

}  // namespace quillmere::cypher::planner::helpers
