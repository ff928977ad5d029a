// Clauses: the projections (RETURN and WITH with their items, ORDER BY items), the MATCH, OPTIONAL MATCH and
// UNWIND parts of a chain, the items of SET and REMOVE, and the general clause of a multi-clause statement.
// Clauses hold no positions of their own; spans live in the expressions inside them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/ast/pattern.h"
#include "cypher/ast/reflect.h"

namespace quillmere::cypher::ast {

// One projected item of RETURN or WITH.
struct ReturnItem {
    Expr expr;
    std::optional<std::string> alias;  // the name after AS; absent when none was written

    static constexpr std::string_view kName = "ReturnItem";
    static constexpr auto fields() { return std::tuple{field("expr", &ReturnItem::expr), field("alias", &ReturnItem::alias)}; }

    ReturnItem clone() const { return TreeOps<ReturnItem>::clone(*this); }
};

struct ReturnClause {
    std::vector<ReturnItem> items;  // in written order
    bool distinct = false;

    static constexpr std::string_view kName = "ReturnClause";
    static constexpr auto fields() {
        return std::tuple{field("items", &ReturnClause::items), field("distinct", &ReturnClause::distinct)};
    }

    ReturnClause clone() const { return TreeOps<ReturnClause>::clone(*this); }
};

// One key of ORDER BY; DESC and DESCENDING set `descending`, ASC, ASCENDING and no direction leave it false.
struct SortItem {
    Expr expr;
    bool descending = false;

    static constexpr std::string_view kName = "SortItem";
    static constexpr auto fields() { return std::tuple{field("expr", &SortItem::expr), field("descending", &SortItem::descending)}; }

    SortItem clone() const { return TreeOps<SortItem>::clone(*this); }
};

struct WithClause {
    std::vector<ReturnItem> items;
    bool distinct = false;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    std::optional<Expr> where_clause;  // written after the items, ORDER BY, SKIP and LIMIT

    static constexpr std::string_view kName = "WithClause";
    static constexpr auto fields() {
        return std::tuple{field("items", &WithClause::items), field("distinct", &WithClause::distinct),
                          field("order_by", &WithClause::order_by), field("skip", &WithClause::skip),
                          field("limit", &WithClause::limit), field("where_clause", &WithClause::where_clause)};
    }

    WithClause clone() const { return TreeOps<WithClause>::clone(*this); }
};

// UNWIND expr AS alias
struct UnwindClause {
    Expr expr;
    std::string alias;

    static constexpr std::string_view kName = "UnwindClause";
    static constexpr auto fields() { return std::tuple{field("expr", &UnwindClause::expr), field("alias", &UnwindClause::alias)}; }

    UnwindClause clone() const { return TreeOps<UnwindClause>::clone(*this); }
};

struct OptionalMatch {
    std::vector<Pattern> patterns;
    std::optional<Expr> where_clause;  // the WHERE that belongs to this OPTIONAL MATCH

    static constexpr std::string_view kName = "OptionalMatch";
    static constexpr auto fields() {
        return std::tuple{field("patterns", &OptionalMatch::patterns), field("where_clause", &OptionalMatch::where_clause)};
    }

    OptionalMatch clone() const { return TreeOps<OptionalMatch>::clone(*this); }
};

// A later MATCH part of a chain with its OPTIONAL MATCH clauses and WHERE.
struct IntermediateMatch {
    std::vector<Pattern> patterns;
    std::vector<OptionalMatch> optional_patterns;
    std::optional<Expr> where_clause;

    static constexpr std::string_view kName = "IntermediateMatch";
    static constexpr auto fields() {
        return std::tuple{field("patterns", &IntermediateMatch::patterns),
                          field("optional_patterns", &IntermediateMatch::optional_patterns),
                          field("where_clause", &IntermediateMatch::where_clause)};
    }

    IntermediateMatch clone() const { return TreeOps<IntermediateMatch>::clone(*this); }
};

// A clause between the leading part of a statement and its RETURN: With, Unwind or Match.
class IntermediateClause : public OneOf<WithClause, UnwindClause, IntermediateMatch> {
  public:
    using OneOf::OneOf;
    static constexpr VariantInfo kVariants[] = {{"With", Form::Tuple}, {"Unwind", Form::Tuple}, {"Match", Form::Tuple}};

    IntermediateClause clone() const { return TreeOps<IntermediateClause>::clone(*this); }
};

// SET v.key = value
struct Assignment {
    std::string variable;
    std::string property;
    Expr value;

    static constexpr std::string_view kName = "Assignment";
    static constexpr auto fields() {
        return std::tuple{field("variable", &Assignment::variable), field("property", &Assignment::property),
                          field("value", &Assignment::value)};
    }

    Assignment clone() const { return TreeOps<Assignment>::clone(*this); }
};

struct SetItemCases {
    // SET v:Label1:Label2
    struct Label {
        std::string variable;
        std::vector<std::string> labels;
        static constexpr auto fields() { return std::tuple{field("variable", &Label::variable), field("labels", &Label::labels)}; }
    };
    // SET v = expression
    struct MapOverwrite {
        std::string variable;
        Expr value;
        static constexpr auto fields() {
            return std::tuple{field("variable", &MapOverwrite::variable), field("value", &MapOverwrite::value)};
        }
    };
    // SET v += expression
    struct MapMerge {
        std::string variable;
        Expr value;
        static constexpr auto fields() { return std::tuple{field("variable", &MapMerge::variable), field("value", &MapMerge::value)}; }
    };
};

// One SET item: Property(Assignment), Label, MapOverwrite or MapMerge.
class SetItem : public SetItemCases,
                public OneOf<Assignment, SetItemCases::Label, SetItemCases::MapOverwrite, SetItemCases::MapMerge> {
  public:
    using OneOf::OneOf;
    static constexpr VariantInfo kVariants[] = {
        {"Property", Form::Tuple}, {"Label", Form::Struct}, {"MapOverwrite", Form::Struct}, {"MapMerge", Form::Struct},
    };

    SetItem clone() const { return TreeOps<SetItem>::clone(*this); }
};

struct RemoveItemCases {
    // REMOVE v.key
    struct Property {
        std::string variable;
        std::string property;
        static constexpr auto fields() {
            return std::tuple{field("variable", &Property::variable), field("property", &Property::property)};
        }
    };
    // REMOVE v:Label1:Label2
    struct Label {
        std::string variable;
        std::vector<std::string> labels;
        static constexpr auto fields() { return std::tuple{field("variable", &Label::variable), field("labels", &Label::labels)}; }
    };
};

class RemoveItem : public RemoveItemCases, public OneOf<RemoveItemCases::Property, RemoveItemCases::Label> {
  public:
    using OneOf::OneOf;
    static constexpr VariantInfo kVariants[] = {{"Property", Form::Struct}, {"Label", Form::Struct}};

    RemoveItem clone() const { return TreeOps<RemoveItem>::clone(*this); }
};

// A CALL's optional YIELD list: column names in written order, each with its alias from AS.
using YieldItems = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ClauseCases {
    // A MATCH part: its patterns, its WHERE and the OPTIONAL MATCH clauses that go with it.
    struct Match {
        std::vector<Pattern> patterns;
        std::vector<OptionalMatch> optional_patterns;
        std::optional<Expr> where_clause;
        static constexpr auto fields() {
            return std::tuple{field("patterns", &Match::patterns), field("optional_patterns", &Match::optional_patterns),
                              field("where_clause", &Match::where_clause)};
        }
    };
    struct Create {
        std::vector<Pattern> patterns;
        static constexpr auto fields() { return std::tuple{field("patterns", &Create::patterns)}; }
    };
    // MERGE with its ON CREATE SET and ON MATCH SET items (each list empty when absent).
    struct Merge {
        Pattern pattern;
        std::vector<SetItem> on_create;
        std::vector<SetItem> on_match;
        static constexpr auto fields() {
            return std::tuple{field("pattern", &Merge::pattern), field("on_create", &Merge::on_create),
                              field("on_match", &Merge::on_match)};
        }
    };
    struct Set {
        std::vector<SetItem> items;
        static constexpr auto fields() { return std::tuple{field("items", &Set::items)}; }
    };
    struct Remove {
        std::vector<RemoveItem> items;
        static constexpr auto fields() { return std::tuple{field("items", &Remove::items)}; }
    };
    // CALL inside a chain; the fields mean what those of the Call statement mean.
    struct Call {
        std::string procedure_name;
        std::vector<Expr> args;
        bool implicit_args = false;
        std::optional<YieldItems> yield_items;
        bool yield_star = false;
        static constexpr auto fields() {
            return std::tuple{field("procedure_name", &Call::procedure_name), field("args", &Call::args),
                              field("implicit_args", &Call::implicit_args), field("yield_items", &Call::yield_items),
                              field("yield_star", &Call::yield_star)};
        }
    };
    // [DETACH] DELETE exprs
    struct Delete {
        std::vector<Expr> exprs;
        bool detach = false;
        static constexpr auto fields() { return std::tuple{field("exprs", &Delete::exprs), field("detach", &Delete::detach)}; }
    };
};

// One clause of a multi-clause statement.
class Clause : public ClauseCases,
               public OneOf<ClauseCases::Match, ClauseCases::Create, ClauseCases::Merge, WithClause, UnwindClause,
                            ClauseCases::Set, ClauseCases::Remove, ClauseCases::Call, ClauseCases::Delete> {
  public:
    using OneOf::OneOf;
    static constexpr VariantInfo kVariants[] = {
        {"Match", Form::Struct}, {"Create", Form::Struct}, {"Merge", Form::Struct},
        {"With", Form::Tuple},   {"Unwind", Form::Tuple},  {"Set", Form::Struct},
        {"Remove", Form::Struct}, {"Call", Form::Struct},  {"Delete", Form::Struct},
    };

    Clause clone() const { return TreeOps<Clause>::clone(*this); }
};

}  // namespace quillmere::cypher::ast
