// Statements: the root of the syntax tree, one parsed query text, with the bodies of its 16 forms. Most bodies
// end in the return tail: return_clause, order_by, skip, limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cypher/ast/clause.h"
#include "cypher/ast/expr.h"
#include "cypher/ast/pattern.h"
#include "cypher/ast/reflect.h"

namespace quillmere::cypher::ast {

// A reading statement: MATCH parts, WITH, UNWIND and further MATCH clauses, and a required RETURN. A statement
// that begins with WITH has no leading patterns and holds every clause before RETURN in intermediate_clauses.
struct MatchStatement {
    // Pattern is move-only, because its PatternElement deletes copying through OneOf. A statement
    // that holds patterns therefore has to be moved or cloned; a plain copy does not compile.
    std::vector<Pattern> patterns;
    // Each of the two vectors keeps its own order, but nothing here relates a position in one to a
    // position in the other.
    std::vector<OptionalMatch> optional_patterns;
    std::optional<Expr> where_clause;
    // One list for all these clause kinds keeps their order relative to each other. In MATCH (a)
    // WITH a MATCH (a)-->(b) RETURN b, the first pattern is in patterns, and the WITH and the
    // second MATCH follow here in that order.
    std::vector<IntermediateClause> intermediate_clauses;
    // Stored directly and not in an optional, because this form cannot exist without a RETURN. The
    // writing forms below use an optional instead.
    ReturnClause return_clause;
    std::vector<SortItem> order_by;
    // An empty optional means that no SKIP was given, which stays distinct from SKIP 0. The value
    // is an expression and not a number, so it has to be evaluated before use.
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "MatchStatement";
    // Copy, equality and debug text see only what is listed here. A member added to the struct
    // must be added at the same place in this table, or the walks would pass it over;
    // table_covers_layout in reflect.h expresses that rule as a size check.
    static constexpr auto fields() {
        return std::tuple{field("patterns", &MatchStatement::patterns),
                          field("optional_patterns", &MatchStatement::optional_patterns),
                          field("where_clause", &MatchStatement::where_clause),
                          field("intermediate_clauses", &MatchStatement::intermediate_clauses),
                          field("return_clause", &MatchStatement::return_clause),
                          field("order_by", &MatchStatement::order_by), field("skip", &MatchStatement::skip),
                          field("limit", &MatchStatement::limit)};
    }

    // TreeOps is only declared in reflect.h, so this call needs no walk code in the header.
    MatchStatement clone() const { return TreeOps<MatchStatement>::clone(*this); }
};

// One or more CREATE clauses (their patterns in written order), optional RETURN.
struct CreateStatement {
    std::vector<Pattern> patterns;
    // Empty when the statement only writes. The type does not tie order_by, skip and limit to it,
    // so code that builds or changes the tail must keep the four consistent.
    std::optional<ReturnClause> return_clause;
    // An empty vector is the only sign of a missing ORDER BY; there is no separate flag.
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "CreateStatement";
    static constexpr auto fields() {
        return std::tuple{field("patterns", &CreateStatement::patterns),
                          field("return_clause", &CreateStatement::return_clause),
                          field("order_by", &CreateStatement::order_by), field("skip", &CreateStatement::skip),
                          field("limit", &CreateStatement::limit)};
    }

    CreateStatement clone() const { return TreeOps<CreateStatement>::clone(*this); }
};

// MATCH, optional WHERE, CREATE, optional RETURN.
struct MatchCreateStatement {
    std::vector<Pattern> patterns;
    std::optional<Expr> where_clause;
    // Same element type as patterns but the opposite role: those are matched, these are created.
    // MATCH (a), (b) CREATE (a)-[:R]->(b) gives two entries in patterns and one here.
    std::vector<Pattern> create_patterns;
    std::optional<ReturnClause> return_clause;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "MatchCreateStatement";
    // Keep the names paired with the right members by hand. patterns and create_patterns share a
    // type, as do skip and limit, so exchanging two such entries leaves the computed layout size
    // the same while changing the order in which the walks visit them.
    static constexpr auto fields() {
        return std::tuple{field("patterns", &MatchCreateStatement::patterns),
                          field("where_clause", &MatchCreateStatement::where_clause),
                          field("create_patterns", &MatchCreateStatement::create_patterns),
                          field("return_clause", &MatchCreateStatement::return_clause),
                          field("order_by", &MatchCreateStatement::order_by), field("skip", &MatchCreateStatement::skip),
                          field("limit", &MatchCreateStatement::limit)};
    }

    MatchCreateStatement clone() const { return TreeOps<MatchCreateStatement>::clone(*this); }
};

// MATCH, optional WHERE, MERGE with ON CREATE / ON MATCH, optional RETURN.
struct MatchMergeStatement {
    std::vector<Pattern> patterns;
    std::optional<Expr> where_clause;
    // A single pattern, where matching and creating take vectors: this form carries exactly one
    // MERGE, and on_create and on_match both belong to it.
    Pattern merge_pattern;
    // An empty list is the only way to express a missing ON CREATE, and the same holds for
    // on_match.
    std::vector<SetItem> on_create;
    std::vector<SetItem> on_match;
    std::optional<ReturnClause> return_clause;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "MatchMergeStatement";
    static constexpr auto fields() {
        return std::tuple{field("patterns", &MatchMergeStatement::patterns),
                          field("where_clause", &MatchMergeStatement::where_clause),
                          field("merge_pattern", &MatchMergeStatement::merge_pattern),
                          field("on_create", &MatchMergeStatement::on_create),
                          field("on_match", &MatchMergeStatement::on_match),
                          field("return_clause", &MatchMergeStatement::return_clause),
                          field("order_by", &MatchMergeStatement::order_by), field("skip", &MatchMergeStatement::skip),
                          field("limit", &MatchMergeStatement::limit)};
    }

    MatchMergeStatement clone() const { return TreeOps<MatchMergeStatement>::clone(*this); }
};

// MATCH and OPTIONAL MATCH clauses, optional WHERE, [DETACH] DELETE, optional RETURN.
struct DeleteStatement {
    std::vector<Pattern> patterns;
    std::vector<OptionalMatch> optional_patterns;
    std::optional<Expr> where_clause;
    // Set for DETACH DELETE and false for a plain DELETE. It applies to the whole exprs list, so
    // one statement cannot mix the two.
    bool detach = false;
    // The targets are full expressions and not variable names. DELETE a, b gives two entries.
    std::vector<Expr> exprs;
    std::optional<ReturnClause> return_clause;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "DeleteStatement";
    // The bool shows how the layout check counts padding. Where vectors are aligned to 8 bytes,
    // detach at offset 96 would end at 97, and exprs would be rounded up to (97 + 7) / 8 * 8 =
    // 104. Leaving detach out would put exprs at 96, so the sum would fall 8 bytes short of the
    // struct size.
    static constexpr auto fields() {
        return std::tuple{field("patterns", &DeleteStatement::patterns),
                          field("optional_patterns", &DeleteStatement::optional_patterns),
                          field("where_clause", &DeleteStatement::where_clause), field("detach", &DeleteStatement::detach),
                          field("exprs", &DeleteStatement::exprs), field("return_clause", &DeleteStatement::return_clause),
                          field("order_by", &DeleteStatement::order_by), field("skip", &DeleteStatement::skip),
                          field("limit", &DeleteStatement::limit)};
    }

    DeleteStatement clone() const { return TreeOps<DeleteStatement>::clone(*this); }
};

// MATCH and OPTIONAL MATCH clauses, optional WHERE, SET, further clauses, optional RETURN.
struct SetStatement {
    std::vector<Pattern> patterns;
    std::vector<OptionalMatch> optional_patterns;
    std::optional<Expr> where_clause;
    std::vector<SetItem> items;
    // Clauses that come after the SET. DeleteStatement and RemoveStatement have no such list, so
    // in those forms only the return tail can follow the write.
    std::vector<IntermediateClause> intermediate_clauses;
    std::optional<ReturnClause> return_clause;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "SetStatement";
    static constexpr auto fields() {
        return std::tuple{field("patterns", &SetStatement::patterns),
                          field("optional_patterns", &SetStatement::optional_patterns),
                          field("where_clause", &SetStatement::where_clause), field("items", &SetStatement::items),
                          field("intermediate_clauses", &SetStatement::intermediate_clauses),
                          field("return_clause", &SetStatement::return_clause), field("order_by", &SetStatement::order_by),
                          field("skip", &SetStatement::skip), field("limit", &SetStatement::limit)};
    }

    SetStatement clone() const { return TreeOps<SetStatement>::clone(*this); }
};

// MATCH and OPTIONAL MATCH clauses, optional WHERE, REMOVE, optional RETURN.
struct RemoveStatement {
    std::vector<Pattern> patterns;
    std::vector<OptionalMatch> optional_patterns;
    std::optional<Expr> where_clause;
    // RemoveItem is a type of its own, separate from the SetItem used by SET and by the ON CREATE
    // and ON MATCH lists.
    std::vector<RemoveItem> items;
    std::optional<ReturnClause> return_clause;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "RemoveStatement";
    static constexpr auto fields() {
        return std::tuple{field("patterns", &RemoveStatement::patterns),
                          field("optional_patterns", &RemoveStatement::optional_patterns),
                          field("where_clause", &RemoveStatement::where_clause), field("items", &RemoveStatement::items),
                          field("return_clause", &RemoveStatement::return_clause),
                          field("order_by", &RemoveStatement::order_by), field("skip", &RemoveStatement::skip),
                          field("limit", &RemoveStatement::limit)};
    }

    RemoveStatement clone() const { return TreeOps<RemoveStatement>::clone(*this); }
};

// MERGE with ON CREATE / ON MATCH, optional RETURN.
struct MergeStatement {
    // The pattern to merge, which MatchMergeStatement calls merge_pattern because it also has
    // matched patterns. This form has neither leading patterns nor a WHERE.
    Pattern pattern;
    std::vector<SetItem> on_create;
    std::vector<SetItem> on_match;
    std::optional<ReturnClause> return_clause;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "MergeStatement";
    static constexpr auto fields() {
        return std::tuple{field("pattern", &MergeStatement::pattern), field("on_create", &MergeStatement::on_create),
                          field("on_match", &MergeStatement::on_match),
                          field("return_clause", &MergeStatement::return_clause),
                          field("order_by", &MergeStatement::order_by), field("skip", &MergeStatement::skip),
                          field("limit", &MergeStatement::limit)};
    }

    MergeStatement clone() const { return TreeOps<MergeStatement>::clone(*this); }
};

// The payload types sit in a base struct because UnwindBody names them in its own base list,
// before its body could declare them. Inheriting from this struct also makes them reachable as
// UnwindBody::Create and UnwindBody::Return.
struct UnwindBodyCases {
    // CREATE with its patterns, then further WITH, MATCH and UNWIND clauses, optional RETURN.
    struct Create {
        std::vector<Pattern> patterns;
        // Clauses between the CREATE and the tail, in one list so that their relative order
        // survives.
        std::vector<IntermediateClause> intermediate_clauses;
        std::optional<ReturnClause> return_clause;
        std::vector<SortItem> order_by;
        std::optional<Expr> skip;
        std::optional<Expr> limit;
        // There is a fields() table but no kName, so this struct does not meet the TreeNode
        // concept by itself. Its name comes from the matching entry of UnwindBody::kVariants.
        static constexpr auto fields() {
            return std::tuple{field("patterns", &Create::patterns),
                              field("intermediate_clauses", &Create::intermediate_clauses),
                              field("return_clause", &Create::return_clause), field("order_by", &Create::order_by),
                              field("skip", &Create::skip), field("limit", &Create::limit)};
        }
    };
    // An optional WHERE directly after the UNWIND, further WITH, MATCH and UNWIND clauses, a required RETURN.
    struct Return {
        // Separate from intermediate_clauses because it filters the rows of the UNWIND itself. In
        // UNWIND [1, 2, 3] AS x WHERE x > 1 RETURN x, the condition x > 1 is stored here.
        std::optional<Expr> where_clause;
        std::vector<IntermediateClause> intermediate_clauses;
        // Required here but optional in Create: without a write, the RETURN is what gives the
        // statement a result.
        ReturnClause return_clause;
        std::vector<SortItem> order_by;
        std::optional<Expr> skip;
        std::optional<Expr> limit;
        static constexpr auto fields() {
            return std::tuple{field("where_clause", &Return::where_clause),
                              field("intermediate_clauses", &Return::intermediate_clauses),
                              field("return_clause", &Return::return_clause), field("order_by", &Return::order_by),
                              field("skip", &Return::skip), field("limit", &Return::limit)};
        }
    };
};

// What follows the UNWIND of an UnwindStatement.
class UnwindBody : public UnwindBodyCases, public OneOf<UnwindBodyCases::Create, UnwindBodyCases::Return> {
  public:
    using OneOf::OneOf;
    // The order must match the OneOf arguments, because index() serves as the position in this
    // table: Create is 0 and Return is 1. Form::Struct selects the style with named fields in
    // braces.
    static constexpr VariantInfo kVariants[] = {{"Create", Form::Struct}, {"Return", Form::Struct}};

    UnwindBody clone() const { return TreeOps<UnwindBody>::clone(*this); }
};

// A statement that begins with UNWIND expr AS alias.
struct UnwindStatement {
    // The expression that supplies the list, e.g. [1, 2, 3] in UNWIND [1, 2, 3] AS x; alias is
    // then x.
    Expr expr;
    std::string alias;
    // OneOf declares no default constructor, so an UnwindStatement cannot be default-constructed;
    // a body has to be supplied when it is built.
    UnwindBody body;

    static constexpr std::string_view kName = "UnwindStatement";
    static constexpr auto fields() {
        return std::tuple{field("expr", &UnwindStatement::expr), field("alias", &UnwindStatement::alias),
                          field("body", &UnwindStatement::body)};
    }

    UnwindStatement clone() const { return TreeOps<UnwindStatement>::clone(*this); }
};

// RETURN alone.
struct ReturnStatement {
    // Required, since nothing else in this form produces output. RETURN 1 AS x needs no pattern
    // and no other clause.
    ReturnClause return_clause;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "ReturnStatement";
    static constexpr auto fields() {
        return std::tuple{field("return_clause", &ReturnStatement::return_clause),
                          field("order_by", &ReturnStatement::order_by), field("skip", &ReturnStatement::skip),
                          field("limit", &ReturnStatement::limit)};
    }

    ReturnStatement clone() const { return TreeOps<ReturnStatement>::clone(*this); }
};

// A general sequence of clauses, optional RETURN.
struct MultiClauseStatement {
    // The written order of the clauses is carried by this vector alone; unlike the specific forms
    // above, no member sets matches or writes apart. The element type is Clause and not
    // IntermediateClause, so code written for one list does not take the other directly.
    std::vector<Clause> clauses;
    std::optional<ReturnClause> return_clause;
    std::vector<SortItem> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;

    static constexpr std::string_view kName = "MultiClauseStatement";
    static constexpr auto fields() {
        return std::tuple{field("clauses", &MultiClauseStatement::clauses),
                          field("return_clause", &MultiClauseStatement::return_clause),
                          field("order_by", &MultiClauseStatement::order_by), field("skip", &MultiClauseStatement::skip),
                          field("limit", &MultiClauseStatement::limit)};
    }

    MultiClauseStatement clone() const { return TreeOps<MultiClauseStatement>::clone(*this); }
};

// These payloads are declared before Statement because its base list names them, yet two of them
// contain statements in turn. That works only while they hold Statement indirectly, through a Box
// or a vector.
struct StatementCases {
    // EXPLAIN and the statement to explain (never another Explain).
    struct Explain {
        // The Box breaks the recursion: a Statement stored inline would have to contain itself.
        // The type would admit a nested Explain, so the code that builds this node has to keep
        // that rule.
        Box<Statement> statement;
        static constexpr auto fields() { return std::tuple{field("statement", &Explain::statement)}; }
    };
    // Two or more statements joined by UNION (all false) or UNION ALL (all true).
    struct Union {
        // The vector stores its elements on the heap, so Statement may still be incomplete at this
        // point. A UNION B UNION C fits in one node with three entries.
        std::vector<Statement> statements;
        // One flag covers every join in the list, so a single node cannot record a mix of UNION
        // and UNION ALL.
        bool all = false;
        static constexpr auto fields() { return std::tuple{field("statements", &Union::statements), field("all", &Union::all)}; }
    };
    // CREATE INDEX ON :label(properties...)
    struct CreateIndex {
        std::string label;
        // Property names in a vector, so an index over several properties keeps their order, e.g.
        // (name, age).
        std::vector<std::string> properties;
        static constexpr auto fields() {
            return std::tuple{field("label", &CreateIndex::label), field("properties", &CreateIndex::properties)};
        }
    };
    // DROP INDEX ON :label(properties...)
    struct DropIndex {
        // The fields equal those of CreateIndex, but the type has to stay separate. OneOf finds a
        // variant by its payload type and index_of stops at the first match, so a shared type
        // would give ordinal 13 for both instead of 13 and 14.
        std::string label;
        std::vector<std::string> properties;
        static constexpr auto fields() {
            return std::tuple{field("label", &DropIndex::label), field("properties", &DropIndex::properties)};
        }
    };
    // CALL of a procedure, optional YIELD, optional RETURN. With implicit_args (no parenthesised argument list)
    // `args` is empty and the planner supplies the arguments; yield_items and yield_star are never both set.
    struct Call {
        std::string procedure_name;  // dotted, as written, e.g. db.counts
        std::vector<Expr> args;
        // Tells two calls with empty args apart: CALL db.counts has no argument list and sets this
        // flag, while CALL db.counts() passes an explicit empty list and leaves it false.
        bool implicit_args = false;
        // Together with yield_star this gives three states: neither set means no YIELD,
        // yield_items holds a written list, and yield_star stands for YIELD *. Check both before
        // concluding that a call has no YIELD.
        std::optional<YieldItems> yield_items;
        bool yield_star = false;
        std::optional<ReturnClause> return_clause;
        std::vector<SortItem> order_by;
        // Boxed, unlike skip and limit in the other statement forms, so the expression lies
        // outside this payload. OneOf unwraps only a box around a whole payload, so readers of
        // this field dereference twice: once for the optional and once for the Box.
        std::optional<Box<Expr>> skip;
        std::optional<Box<Expr>> limit;
        static constexpr auto fields() {
            return std::tuple{field("procedure_name", &Call::procedure_name), field("args", &Call::args),
                              field("implicit_args", &Call::implicit_args), field("yield_items", &Call::yield_items),
                              field("yield_star", &Call::yield_star), field("return_clause", &Call::return_clause),
                              field("order_by", &Call::order_by), field("skip", &Call::skip), field("limit", &Call::limit)};
        }
    };
};

// One parsed query text. Move-only; clone() is the deep copy; equality ignores the spans of every expression.
class Statement : public StatementCases,
                  public OneOf<MatchStatement, CreateStatement, MatchCreateStatement, MatchMergeStatement,
                               DeleteStatement, SetStatement, RemoveStatement, MergeStatement, UnwindStatement,
                               ReturnStatement, MultiClauseStatement, StatementCases::Explain, StatementCases::Union,
                               StatementCases::CreateIndex, StatementCases::DropIndex, StatementCases::Call> {
  public:
    using OneOf::OneOf;
    // Entry i names the i-th OneOf argument, so both lists must change together. Match is 0,
    // Explain is 11 and Call is 15; an entry inserted in only one list would shift the names of
    // all later variants. Payloads of the Struct entries have no kName, so this table is their
    // source of a name.
    static constexpr VariantInfo kVariants[] = {
        {"Match", Form::Tuple},       {"Create", Form::Tuple},      {"MatchCreate", Form::Tuple},
        {"MatchMerge", Form::Tuple},  {"Delete", Form::Tuple},      {"Set", Form::Tuple},
        {"Remove", Form::Tuple},      {"Merge", Form::Tuple},       {"Unwind", Form::Tuple},
        {"Return", Form::Tuple},      {"MultiClause", Form::Tuple}, {"Explain", Form::Tuple},
        {"Union", Form::Struct},      {"CreateIndex", Form::Struct}, {"DropIndex", Form::Struct},
        {"Call", Form::Struct},
    };

    // Needed wherever a tree is to be kept and also handed on, because OneOf deletes the copy
    // operations.
    Statement clone() const { return TreeOps<Statement>::clone(*this); }
};

}  // namespace quillmere::cypher::ast
