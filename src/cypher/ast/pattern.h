// Path patterns: a node-relationship chain such as (a:Person {name: 'x'})-[r:KNOWS*1..3]->(b), its elements,
// the property maps inside them, and the three expression kinds that hold patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cypher/ast/direction.h"
#include "cypher/ast/expr.h"
#include "cypher/ast/reflect.h"
#include "types/flat_map.h"

namespace quillmere::cypher::ast {

// Whether a pattern stands for a shortest-path search: shortestPath(...) is Single, allShortestPaths(...) All.
enum class ShortestPathMode : std::uint8_t { None, Single, All };
inline constexpr std::string_view kShortestPathModeNames[] = {"None", "Single", "All"};
static_assert(std::size(kShortestPathModeNames) == static_cast<std::size_t>(ShortestPathMode::All) + 1);
constexpr std::span<const std::string_view> variant_names(ShortestPathMode) { return kShortestPathModeNames; }

namespace detail {
struct PropertyMapAccess;
}

// The inline properties {key: expr} of a node or relationship pattern. Keys are unique and kept in byte order
// (see types::FlatMap), so iteration, equality and debug text never depend on the order the keys were written in;
// a later value for a key replaces the earlier one. `find` gives mutable access to the values (the keys and their
// order stay fixed).
class PropertyMap : public types::FlatMap<Expr> {
  public:
    PropertyMap() = default;
    using FlatMap::FlatMap;

    PropertyMap(const PropertyMap&) = delete;
    PropertyMap& operator=(const PropertyMap&) = delete;
    PropertyMap(PropertyMap&&) noexcept = default;
    PropertyMap& operator=(PropertyMap&&) noexcept = default;
    ~PropertyMap() = default;

    PropertyMap clone() const { return TreeOps<PropertyMap>::clone(*this); }
    // Same keys with equal expressions (spans ignored); entry order plays no part.
    friend bool operator==(const PropertyMap& a, const PropertyMap& b) { return TreeOps<PropertyMap>::equal(a, b); }

  private:
    // The generic walks of the module (copy, dropping) reach the entries in place.
    friend struct detail::PropertyMapAccess;
};

struct NodePattern {
    std::optional<std::string> variable;  // absent for an anonymous node
    std::vector<std::string> labels;      // in written order
    PropertyMap properties;

    static constexpr std::string_view kName = "NodePattern";
    static constexpr auto fields() {
        return std::tuple{field("variable", &NodePattern::variable), field("labels", &NodePattern::labels),
                          field("properties", &NodePattern::properties)};
    }

    NodePattern clone() const { return TreeOps<NodePattern>::clone(*this); }
};

struct RelPattern {
    std::optional<std::string> variable;  // absent for an anonymous relationship
    std::vector<std::string> rel_types;   // alternatives, in written order
    PropertyMap properties;
    RelDirection direction = RelDirection::Outgoing;
    // Minimum and maximum hop counts of a variable-length relationship; absent for a single hop.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> var_length;

    static constexpr std::string_view kName = "RelPattern";
    static constexpr auto fields() {
        return std::tuple{field("variable", &RelPattern::variable), field("rel_types", &RelPattern::rel_types),
                          field("properties", &RelPattern::properties), field("direction", &RelPattern::direction),
                          field("var_length", &RelPattern::var_length)};
    }

    RelPattern clone() const { return TreeOps<RelPattern>::clone(*this); }
};

// One element of a chain: Node(NodePattern) or Relationship(RelPattern).
class PatternElement : public OneOf<NodePattern, RelPattern> {
  public:
    using OneOf::OneOf;
    static constexpr VariantInfo kVariants[] = {{"Node", Form::Tuple}, {"Relationship", Form::Tuple}};

    PatternElement clone() const { return TreeOps<PatternElement>::clone(*this); }
};

// A chain node, relationship, node, ...; the tree builder makes it non-empty, alternating and starting and
// ending with a node.
struct Pattern {
    std::vector<PatternElement> elements;
    std::optional<std::string> path_variable;  // p = ...
    ShortestPathMode shortest_path_mode = ShortestPathMode::None;

    static constexpr std::string_view kName = "Pattern";
    static constexpr auto fields() {
        return std::tuple{field("elements", &Pattern::elements), field("path_variable", &Pattern::path_variable),
                          field("shortest_path_mode", &Pattern::shortest_path_mode)};
    }

    Pattern clone() const { return TreeOps<Pattern>::clone(*this); }
};

// [p = (pattern) WHERE f | m]
struct ExprKindCases::PatternComprehension {
    std::optional<std::string> path_variable;
    Pattern pattern;
    std::optional<Box<Expr>> where_clause;
    Box<Expr> map_expr;
    static constexpr auto fields() {
        return std::tuple{field("path_variable", &PatternComprehension::path_variable),
                          field("pattern", &PatternComprehension::pattern),
                          field("where_clause", &PatternComprehension::where_clause),
                          field("map_expr", &PatternComprehension::map_expr)};
    }
};

// EXISTS { patterns [WHERE ..] }
struct ExprKindCases::Exists {
    std::vector<Pattern> patterns;
    std::optional<Box<Expr>> where_clause;
    static constexpr auto fields() {
        return std::tuple{field("patterns", &Exists::patterns), field("where_clause", &Exists::where_clause)};
    }
};

// A pattern used as a boolean.
struct ExprKindCases::PatternPredicate {
    Pattern pattern;
    static constexpr auto fields() { return std::tuple{field("pattern", &PatternPredicate::pattern)}; }
};

}  // namespace quillmere::cypher::ast
