// Pattern builders: parse-tree nodes of path patterns to ast::Pattern values.
#include "cypher/parser/pattern.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cypher/parser/expr.h"
#include "cypher/parser/peg/blanks.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser::pattern {

namespace {

using HopRange = std::pair<std::uint32_t, std::uint32_t>;
using Entries = std::vector<std::pair<std::string, ast::Expr>>;

// Dereferencing begin() needs at least one child, so an empty node throws here; `what` only names
// the node in the message.
ParseNode first_child(ParseNode node, std::string_view what) {
    if (!node.has_children()) throw InternalError(fmt::format("{} without children", what));
    return *node.children().begin();
}

// Takes the children in whatever order they come and fills the matching field; a part that was not
// written leaves its field at the default. Repeated labels are all kept, unlike relationship types
// in build_rel.
[[gnu::noinline]] Result<ast::NodePattern> build_node(BuildContext& ctx, ParseNode node) {
    ast::NodePattern built;
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::ident: built.variable = unquote_name(child.text()); break;
            case Rule::label_spec:
                for (ParseNode label : child.children()) {
                    if (label.rule() == Rule::symbolic_name) built.labels.emplace_back(label.text());
                }
                break;
            case Rule::property_map: {
                // The unqualified name picks this namespace's wrapper, which yields an
                // ast::PropertyMap; the expr function of the same name yields the plain entries
                // that build_hop_range and build_rel need for merging.
                QM_ASSIGN_OR_RETURN(built.properties, parse_property_map(ctx, child));
                break;
            }
            default: break;
        }
    }
    return built;
}

// The hop range of a `var_length` node; properties written after the range land in `extra`.
[[gnu::noinline]] Result<HopRange> build_hop_range(BuildContext& ctx, ParseNode node, Entries& extra) {
    // A bare `*` has neither an int_range nor a fixed_length child, so this initial 1 to 50 is its
    // result.
    HopRange range{1, kDefaultMaxHops};
    for (ParseNode child : node.children()) {
        switch (child.rule()) {
            case Rule::int_range: {
                std::vector<std::uint32_t> bounds;
                // Only written numbers become bounds, in source order; an omitted side leaves no
                // placeholder, so the count alone cannot tell `2..` from `..2`.
                for (ParseNode bound : child.children()) {
                    if (bound.rule() != Rule::integer) continue;
                    QM_ASSIGN_OR_RETURN(std::uint32_t value, parse_var_length_bound(bound.text()));
                    bounds.push_back(value);
                }
                range = HopRange{1, kDefaultMaxHops};
                // `*2..4` gives {2, 4}. The bounds are taken as written, neither compared nor
                // swapped; with no bound at all, as in `*..`, the default set just above stays.
                if (bounds.size() >= 2) {
                    range = HopRange{bounds[0], bounds[1]};
                } else if (bounds.size() == 1) {
                    // A single bound is the upper one when the text opens with the dots: `..3`
                    // gives {1, 3}, while `3..` gives {3, 50}. Leading blanks must go first, or
                    // they would hide the dots from starts_with.
                    bool is_upper = peg::trim_blanks(child.text()).starts_with("..");
                    range = is_upper ? HopRange{1, bounds[0]} : HopRange{bounds[0], kDefaultMaxHops};
                }
                break;
            }
            case Rule::fixed_length: {
                std::optional<ParseNode> digits = child.find_child(Rule::integer);
                // Without an integer child the node's own text is the number. It is trimmed
                // because parse_var_length_bound rejects blanks; `*3` ends as {3, 3}.
                QM_ASSIGN_OR_RETURN(std::uint32_t value,
                                    parse_var_length_bound(digits ? digits->text() : peg::trim_blanks(child.text())));
                range = HopRange{value, value};
                break;
            }
            case Rule::property_map: {
                // Handed back through `extra` instead of being merged here, because the
                // relationship's own map is held by build_rel, which joins the two in order.
                QM_ASSIGN_OR_RETURN(extra, expr::parse_property_map(ctx, child));
                break;
            }
            default: break;
        }
    }
    return range;
}

// Direction depends on the arrow's rule alone, with or without a detail part. Arrows with both
// heads and arrows with none both become Undirected; any other rule means the tree is malformed
// and throws.
ast::RelDirection direction_of(Rule arrow) {
    switch (arrow) {
        case Rule::rel_right:
        case Rule::rel_right_bare: return ast::RelDirection::Outgoing;
        case Rule::rel_left:
        case Rule::rel_left_bare: return ast::RelDirection::Incoming;
        case Rule::rel_both:
        case Rule::rel_undirected:
        case Rule::rel_both_bare:
        case Rule::rel_undirected_bare: return ast::RelDirection::Undirected;
        default: throw InternalError(fmt::format("rel_pattern holds {}", arrow));
    }
}

// The first child is the arrow, whose rule gives the direction; variable, types, hop range and
// properties come from its rel_detail children. An arrow without one keeps the defaults and gets
// an empty property map.
[[gnu::noinline]] Result<ast::RelPattern> build_rel(BuildContext& ctx, ParseNode node) {
    ParseNode arrow = first_child(node, "rel_pattern");
    ast::RelPattern built;
    built.direction = direction_of(arrow.rule());
    // The detail's own map, then the one written after the hop range: that order makes the later one win.
    Entries properties;
    Entries after_range;
    for (ParseNode detail : arrow.children()) {
        if (detail.rule() != Rule::rel_detail) continue;
        for (ParseNode child : detail.children()) {
            switch (child.rule()) {
                case Rule::ident: built.variable = unquote_name(child.text()); break;
                case Rule::rel_type_spec:
                    for (ParseNode type : child.children()) {
                        if (type.rule() != Rule::symbolic_name) continue;
                        // A type written twice is one alternative: the first occurrence counts.
                        if (std::find(built.rel_types.begin(), built.rel_types.end(), type.text()) ==
                            built.rel_types.end()) {
                            built.rel_types.emplace_back(type.text());
                        }
                    }
                    break;
                case Rule::property_map: {
                    QM_ASSIGN_OR_RETURN(properties, expr::parse_property_map(ctx, child));
                    break;
                }
                case Rule::var_length: {
                    // build_hop_range writes to this list only when it meets a property map, so
                    // clearing it keeps entries of an earlier range from surviving.
                    after_range.clear();
                    QM_ASSIGN_OR_RETURN(built.var_length, build_hop_range(ctx, child, after_range));
                    break;
                }
                default: break;
            }
        }
    }
    // For `{a: 1}` before the range and `{a: 2}` after it, the list reads a: 1, a: 2, and the map
    // built from it holds 2.
    for (auto& entry : after_range) properties.push_back(std::move(entry));
    built.properties = ast::PropertyMap(std::move(properties));
    return built;
}

// A `path_pattern` node: p = pattern, or p = shortestPath(pattern) / allShortestPaths(pattern).
[[gnu::noinline]] Result<ast::Pattern> build_path(BuildContext& ctx, ParseNode item) {
    // Stays empty until a pattern child is built, which lets the check after the loop tell a
    // missing pattern from one without elements.
    std::optional<ast::Pattern> pattern;
    std::optional<std::string> path_variable;
    ast::ShortestPathMode mode = ast::ShortestPathMode::None;
    for (ParseNode child : item.children()) {
        switch (child.rule()) {
            case Rule::ident: path_variable = unquote_name(child.text()); break;
            case Rule::shortest_path_fn:
            case Rule::all_shortest_paths_fn:
                // The wrapped pattern sits one level deeper, inside the function node. The mode is
                // set even if none is found there; the check after the loop then reports the
                // error.
                for (ParseNode inner : child.children()) {
                    if (inner.rule() != Rule::pattern) continue;
                    QM_ASSIGN_OR_RETURN(pattern, parse_pattern_inner(ctx, inner));
                }
                mode = child.rule() == Rule::shortest_path_fn ? ast::ShortestPathMode::Single
                                                              : ast::ShortestPathMode::All;
                break;
            case Rule::pattern: {
                QM_ASSIGN_OR_RETURN(pattern, parse_pattern_inner(ctx, child));
                break;
            }
            default: break;
        }
    }
    if (!pattern) return types::GraphError::syntax("missing pattern in path assignment");
    // Name and mode are applied last because parse_pattern_inner returns a fresh pattern with
    // neither; set earlier, they would be overwritten by that assignment.
    pattern->path_variable = std::move(path_variable);
    pattern->shortest_path_mode = mode;
    return std::move(*pattern);
}

// Appends the element a node_pattern or rel_pattern child stands for; other children are skipped.
[[gnu::noinline]] Status append_element(BuildContext& ctx, ParseNode child, ast::Pattern& pattern) {
    if (child.rule() == Rule::node_pattern) {
        QM_ASSIGN_OR_RETURN(ast::NodePattern element, build_node(ctx, child));
        pattern.elements.emplace_back(std::move(element));
    } else if (child.rule() == Rule::rel_pattern) {
        QM_ASSIGN_OR_RETURN(ast::RelPattern element, build_rel(ctx, child));
        pattern.elements.emplace_back(std::move(element));
    }
    return ok_status();
}

}  // namespace

// The first item that fails ends the list: its error is returned and the patterns already built
// are dropped.
Result<std::vector<ast::Pattern>> parse_pattern_list(BuildContext& ctx, ParseNode node) {
    std::vector<ast::Pattern> patterns;
    for (ParseNode child : node.children()) {
        if (child.rule() != Rule::pattern_item) continue;
        QM_ASSIGN_OR_RETURN(ast::Pattern pattern, parse_pattern_item(ctx, child));
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

// Dispatches on the first child only: a plain pattern goes straight to parse_pattern_inner, a
// path_pattern through build_path, which calls the same function for its chain.
Result<ast::Pattern> parse_pattern_item(BuildContext& ctx, ParseNode node) {
    ParseNode item = first_child(node, "pattern_item");
    if (item.rule() == Rule::pattern) return parse_pattern_inner(ctx, item);
    if (item.rule() != Rule::path_pattern) {
        return types::GraphError::syntax(fmt::format("unexpected pattern item: {}", item.rule()));
    }
    return build_path(ctx, item);
}

// Elements are appended in child order, so the alternation of nodes and relationships comes from
// the grammar and is not checked here.
Result<ast::Pattern> parse_pattern_inner(BuildContext& ctx, ParseNode node) {
    ast::Pattern pattern;
    for (ParseNode child : node.children()) QM_TRY(append_element(ctx, child, pattern));
    return pattern;
}

// The entries must reach the map in source order, since that order decides which of two equal keys
// wins.
Result<ast::PropertyMap> parse_property_map(BuildContext& ctx, ParseNode node) {
    QM_ASSIGN_OR_RETURN(auto entries, expr::parse_property_map(ctx, node));
    return ast::PropertyMap(std::move(entries));
}

Result<std::uint32_t> parse_var_length_bound(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    // Starting from this test makes an empty text and a lone `+` fail, as the loop below never
    // runs for them.
    bool fits = !digits.empty();
    for (char c : digits) {
        if (c < '0' || c > '9') {
            fits = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit sum from wrapping however long the text is:
        // 4294967295 passes, 4294967296 stops at its last digit. Leading zeros do no harm, so
        // `007` gives 7.
        if (value > UINT32_MAX) {
            fits = false;
            break;
        }
    }
    if (!fits) {
        return types::GraphError::query(
            types::QueryPhase::Parse, types::QueryErrorCode::NumberOutOfRange,
            fmt::format("var-length hop count `{}` is out of range (must fit in u32)", text));
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace quillmere::cypher::parser::pattern
