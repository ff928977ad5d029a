// The expression tree: `Expr` (a kind and its source span) with its 23 kinds, literal values, binary operators
// and quantifier kinds. Expressions, patterns and statements refer to one another; include
// "cypher/ast/ast.h" to have all of them complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cypher/ast/box.h"
#include "cypher/ast/reflect.h"
#include "types/span.h"

namespace quillmere::cypher::ast {

struct Expr;
struct Pattern;
class Statement;

// The deepest expression tree the parse driver builds (nesting of expressions, counting every operand of an
// operator chain as one level). Clone, equality, debug text and dropping in this module do not recurse per
// level: they keep their work lists on the heap and use the same stack at any depth (measured: at most about
// 15 KiB under AddressSanitizer at -O1 and 9 KiB at -O2, the same for 10 and for 20 000 levels, so 0 bytes per
// level). The bound is there for the walks of other layers (parameter check, planner, evaluator) that recurse.
inline constexpr std::size_t kMaxExprDepth = 4096;

enum class BinOp : std::uint8_t {
    Eq, Neq, Lt, Gt, Lte, Gte, And, Or, Xor, StartsWith, EndsWith, Contains, RegexMatch, In,
    Add, Sub, Mul, Div, Mod, Pow,
};
inline constexpr std::string_view kBinOpNames[] = {
    "Eq", "Neq", "Lt", "Gt", "Lte", "Gte", "And", "Or", "Xor", "StartsWith", "EndsWith", "Contains", "RegexMatch", "In",
    "Add", "Sub", "Mul", "Div", "Mod", "Pow",
};
static_assert(std::size(kBinOpNames) == static_cast<std::size_t>(BinOp::Pow) + 1);
constexpr std::span<const std::string_view> variant_names(BinOp) { return kBinOpNames; }

// Whether `op` compares two values by equality or order: =, <>, <, >, <= or >=.
constexpr bool is_value_comparison(BinOp op) {
    return op == BinOp::Eq || op == BinOp::Neq || op == BinOp::Lt || op == BinOp::Gt || op == BinOp::Lte ||
           op == BinOp::Gte;
}

// The quantifier functions none, single, any and all.
enum class QuantifierKind : std::uint8_t { None, Single, Any, All };
inline constexpr std::string_view kQuantifierKindNames[] = {"None", "Single", "Any", "All"};
static_assert(std::size(kQuantifierKindNames) == static_cast<std::size_t>(QuantifierKind::All) + 1);
constexpr std::span<const std::string_view> variant_names(QuantifierKind) { return kQuantifierKindNames; }

struct LiteralValueCases {
    struct Null {
        static constexpr auto fields() { return std::tuple{}; }
    };
    struct Bool {
        bool value = false;
        static constexpr auto fields() { return std::tuple{field("value", &Bool::value)}; }
    };
    struct I64 {
        std::int64_t value = 0;
        static constexpr auto fields() { return std::tuple{field("value", &I64::value)}; }
    };
    struct F64 {
        double value = 0.0;
        static constexpr auto fields() { return std::tuple{field("value", &F64::value)}; }
    };
    struct String {
        std::string value;  // after unescaping
        static constexpr auto fields() { return std::tuple{field("value", &String::value)}; }
    };
};

// A constant of the query text. Equality compares F64 payloads as IEEE doubles: NaN never equals anything,
// and 0.0 equals -0.0 (unlike types::Value, whose floats compare by bits).
class LiteralValue : public LiteralValueCases, public OneOf<LiteralValueCases::Null, LiteralValueCases::Bool,
                                                            LiteralValueCases::I64, LiteralValueCases::F64,
                                                            LiteralValueCases::String> {
  public:
    using OneOf::OneOf;
    static constexpr VariantInfo kVariants[] = {
        {"Null", Form::Unit}, {"Bool", Form::Tuple}, {"I64", Form::Tuple}, {"F64", Form::Tuple}, {"String", Form::Tuple},
    };

    LiteralValue clone() const { return TreeOps<LiteralValue>::clone(*this); }
};

// The payloads of the 23 expression kinds. Children written "Box<Expr>" are owned through their own
// allocation; elements of lists, call arguments and map-literal values are held directly.
struct ExprKindCases {
    struct Literal {
        LiteralValue value;
        static constexpr auto fields() { return std::tuple{field("value", &Literal::value)}; }
    };
    // v.key on a variable.
    struct Property {
        std::string variable;
        std::string key;
        static constexpr auto fields() {
            return std::tuple{field("variable", &Property::variable), field("key", &Property::key)};
        }
    };
    struct Variable {
        std::string name;
        static constexpr auto fields() { return std::tuple{field("name", &Variable::name)}; }
    };
    // $name; the name is stored without the "$".
    struct Parameter {
        std::string name;
        static constexpr auto fields() { return std::tuple{field("name", &Parameter::name)}; }
    };
    struct BinaryOp {
        Box<Expr> left;
        BinOp op;
        Box<Expr> right;
        static constexpr auto fields() {
            return std::tuple{field("left", &BinaryOp::left), field("op", &BinaryOp::op),
                              field("right", &BinaryOp::right)};
        }
    };
    struct Not {
        Box<Expr> operand;
        static constexpr auto fields() { return std::tuple{field("operand", &Not::operand)}; }
    };
    struct IsNull {
        Box<Expr> operand;
        static constexpr auto fields() { return std::tuple{field("operand", &IsNull::operand)}; }
    };
    struct IsNotNull {
        Box<Expr> operand;
        static constexpr auto fields() { return std::tuple{field("operand", &IsNotNull::operand)}; }
    };
    // f(DISTINCT a, b). `name` keeps the letter case written; a `*` argument is a Star expression;
    // `original_text` is the whole call as written, used to name un-aliased columns.
    struct FunctionCall {
        std::string name;
        std::vector<Expr> args;
        bool distinct = false;
        std::optional<std::string> original_text;
        static constexpr auto fields() {
            return std::tuple{field("name", &FunctionCall::name), field("args", &FunctionCall::args),
                              field("distinct", &FunctionCall::distinct),
                              field("original_text", &FunctionCall::original_text)};
        }
    };
    // CASE [operand] WHEN .. THEN .. [ELSE ..] END; alternatives in written order.
    struct Case {
        std::optional<Box<Expr>> operand;
        std::vector<std::pair<Box<Expr>, Box<Expr>>> alternatives;
        std::optional<Box<Expr>> default_expr;  // the ELSE branch, named "default" in the debug text
        static constexpr auto fields() {
            return std::tuple{field("operand", &Case::operand), field("alternatives", &Case::alternatives),
                              field("default", &Case::default_expr)};
        }
    };
    struct List {
        std::vector<Expr> items;
        static constexpr auto fields() { return std::tuple{field("items", &List::items)}; }
    };
    // [x IN list WHERE f | m]
    struct ListComprehension {
        std::string variable;
        Box<Expr> list_expr;
        std::optional<Box<Expr>> filter;
        std::optional<Box<Expr>> map_expr;
        static constexpr auto fields() {
            return std::tuple{field("variable", &ListComprehension::variable),
                              field("list_expr", &ListComprehension::list_expr),
                              field("filter", &ListComprehension::filter),
                              field("map_expr", &ListComprehension::map_expr)};
        }
    };
    // These three hold patterns and are defined in pattern.h.
    struct PatternComprehension;
    struct Exists;
    // EXISTS { full statement }
    struct ExistsSubquery {
        Box<Statement> statement;
        static constexpr auto fields() { return std::tuple{field("statement", &ExistsSubquery::statement)}; }
    };
    // {k: v, ...}: entries in written order, duplicate keys kept.
    struct MapLiteral {
        std::vector<std::pair<std::string, Expr>> entries;
        static constexpr auto fields() { return std::tuple{field("entries", &MapLiteral::entries)}; }
    };
    // e[i]
    struct Index {
        Box<Expr> expr;
        Box<Expr> index;
        static constexpr auto fields() { return std::tuple{field("expr", &Index::expr), field("index", &Index::index)}; }
    };
    // Key access on the value of another expression.
    struct DotAccess {
        Box<Expr> expr;
        std::string key;
        static constexpr auto fields() { return std::tuple{field("expr", &DotAccess::expr), field("key", &DotAccess::key)}; }
    };
    // e[a..b], either bound may be missing.
    struct Slice {
        Box<Expr> expr;
        std::optional<Box<Expr>> start;
        std::optional<Box<Expr>> end;
        static constexpr auto fields() {
            return std::tuple{field("expr", &Slice::expr), field("start", &Slice::start), field("end", &Slice::end)};
        }
    };
    // all/any/none/single(x IN list WHERE p)
    struct Quantifier {
        QuantifierKind kind;
        std::string variable;
        Box<Expr> list_expr;
        Box<Expr> predicate;
        static constexpr auto fields() {
            return std::tuple{field("kind", &Quantifier::kind), field("variable", &Quantifier::variable),
                              field("list_expr", &Quantifier::list_expr), field("predicate", &Quantifier::predicate)};
        }
    };
    // v:Label1:Label2 as a predicate.
    struct HasLabel {
        std::string variable;
        std::vector<std::string> labels;
        static constexpr auto fields() {
            return std::tuple{field("variable", &HasLabel::variable), field("labels", &HasLabel::labels)};
        }
    };
    struct PatternPredicate;
    // The `*` of count(*).
    struct Star {
        static constexpr auto fields() { return std::tuple{}; }
    };
};

// What an expression is. Large, rare payloads are kept out of line so that an Expr stays small.
class ExprKind
    : public ExprKindCases,
      public OneOf<ExprKindCases::Literal, ExprKindCases::Property, ExprKindCases::Variable, ExprKindCases::Parameter,
                   ExprKindCases::BinaryOp, ExprKindCases::Not, ExprKindCases::IsNull, ExprKindCases::IsNotNull,
                   Box<ExprKindCases::FunctionCall>, Box<ExprKindCases::Case>, ExprKindCases::List,
                   Box<ExprKindCases::ListComprehension>, Box<ExprKindCases::PatternComprehension>,
                   Box<ExprKindCases::Exists>, ExprKindCases::ExistsSubquery, ExprKindCases::MapLiteral,
                   ExprKindCases::Index, ExprKindCases::DotAccess, Box<ExprKindCases::Slice>,
                   Box<ExprKindCases::Quantifier>, ExprKindCases::HasLabel, Box<ExprKindCases::PatternPredicate>,
                   ExprKindCases::Star> {
  public:
    using OneOf::OneOf;
    static constexpr VariantInfo kVariants[] = {
        {"Literal", Form::Tuple},
        {"Property", Form::Tuple},
        {"Variable", Form::Tuple},
        {"Parameter", Form::Tuple},
        {"BinaryOp", Form::Struct},
        {"Not", Form::Tuple},
        {"IsNull", Form::Tuple},
        {"IsNotNull", Form::Tuple},
        {"FunctionCall", Form::Struct},
        {"Case", Form::Struct},
        {"List", Form::Tuple},
        {"ListComprehension", Form::Struct},
        {"PatternComprehension", Form::Struct},
        {"Exists", Form::Struct},
        {"ExistsSubquery", Form::Tuple},
        {"MapLiteral", Form::Tuple},
        {"Index", Form::Struct},
        {"DotAccess", Form::Struct},
        {"Slice", Form::Struct},
        {"Quantifier", Form::Struct},
        {"HasLabel", Form::Tuple},
        {"PatternPredicate", Form::Tuple},
        {"Star", Form::Unit},
    };

    // Defined out of line: its payloads hold patterns and statements, which are complete only after this header.
    ExprKind clone() const;
};

// An expression and the piece of query text it was built from. Every node owns its children; nothing is
// shared. Move-only: clone() is the deep copy (spans included). Equality ignores spans at every depth.
// None of clone, equality, debug text and dropping recurses from an expression into its children, so any depth
// is safe for them.
struct Expr {
    ExprKind kind;
    Span span;

    static constexpr std::string_view kName = "Expr";
    static constexpr auto fields() { return std::tuple{field("kind", &Expr::kind), field("span", &Expr::span)}; }

    Expr(ExprKind kind_value, Span span_value = {}) : kind(std::move(kind_value)), span(span_value) {}
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    Expr(Expr&&) noexcept = default;
    Expr& operator=(Expr&&) noexcept = default;
    ~Expr();

    Expr clone() const { return TreeOps<Expr>::clone(*this); }
};

static_assert(sizeof(Expr) <= 96, "keep large expression payloads boxed");

// For the kinds whose parts are expressions alone — operators, NOT, IS [NOT] NULL, calls, CASE, lists, map
// literals, subscripts, key access, slices, list comprehensions and quantifiers — pushes the direct
// sub-expressions onto `pending`, the last written first, so that popping the list visits them in written order;
// returns true. Pushes nothing and returns false for the leaves (literals, properties, variables, parameters,
// label tests, `*`) and for the kinds that hold patterns or statements (pattern comprehension, EXISTS, pattern
// predicate), whose walks differ by purpose.
bool push_subexpressions(const Expr& expr, std::vector<const Expr*>& pending);

// Appends to `out`, in written order, the expressions held outside any other expression: for a statement its
// top-level expressions (those of an EXPLAIN's target, of UNION members and of pattern property maps included),
// for an expression kind its direct sub-expressions, those inside the patterns and statement it holds included.
void append_outer_exprs(const Statement& statement, std::vector<const Expr*>& out);
void append_outer_exprs(const ExprKind& kind, std::vector<const Expr*>& out);

}  // namespace quillmere::cypher::ast
