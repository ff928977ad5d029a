// Column names: the canonical text of an expression, rendered from an explicit work list so that trees as deep as
// the parser builds (long operator and NOT chains) are named in constant stack.
#include "cypher/eval/column_name.h"

#include <array>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "types/text.h"

namespace quillmere::cypher::eval::column_name {
namespace {

using Cases = ast::ExprKindCases;

// The operator texts carry their own surrounding spaces, so the renderer puts them between
// operands as they are. A higher precedence binds tighter.
struct OperatorInfo {
    std::string_view text;
    std::uint8_t precedence;
};

// Indexed by ast::BinOp.
constexpr std::array<OperatorInfo, 20> kOperators = {{
    {" = ", 5}, {" <> ", 5}, {" < ", 5}, {" > ", 5}, {" <= ", 5}, {" >= ", 5},
    {" AND ", 3}, {" OR ", 1}, {" XOR ", 2},
    {" STARTS WITH ", 5}, {" ENDS WITH ", 5}, {" CONTAINS ", 5}, {" =~ ", 5}, {" IN ", 5},
    {" + ", 6}, {" - ", 6}, {" * ", 7}, {" / ", 7}, {" % ", 7}, {" ^ ", 8},
}};
// Compares only the counts: two rows in the wrong order still compile, and each operator would
// then print with the other's text and precedence. Keep the rows in the enum's order.
static_assert(kOperators.size() == std::size(ast::kBinOpNames));

// The index is not range-checked. The reference is to static storage, so the text view inside it
// can wait on the work list.
const OperatorInfo& info(ast::BinOp op) { return kOperators[static_cast<std::size_t>(op)]; }

// Example: in a - (b - c) the right child has 6 against the parent's 6 and keeps its parentheses,
// while (a - b) - c prints as a - b - c. In (a + b) * c the child's 6 is below 7, so it is wrapped
// on either side.
bool needs_parentheses(const ast::Expr& child, std::uint8_t parent_precedence, bool is_left) {
    const auto* binary = child.kind.get_if<Cases::BinaryOp>();
    if (binary == nullptr) return false;
    std::uint8_t own = info(binary->op).precedence;
    return own < parent_precedence || (own == parent_precedence && !is_left);
}

// One step of the work list: an expression still to render, or a piece of text that outlives the renderer
// (a constant, or a name held by the tree).
struct Piece {
    const ast::Expr* expr = nullptr;
    std::string_view text;
};

class Renderer {
  public:
    explicit Renderer(std::string& out) : out_(out) {}

    void render(const ast::Expr& expr) {
        todo_.push_back(Piece{&expr, {}});
        run();
    }

    void render_operand(const ast::Expr& child, std::uint8_t parent_precedence, bool is_left) {
        operand(child, parent_precedence, is_left);
        flush();
        run();
    }

    // Leaves write straight to the output: they are popped exactly when their text is due.
    void operator()(const Cases::Literal& literal) {
        literal.value.visit([this](const auto& value) { literal_text(value); });
    }
    void operator()(const Cases::Property& property) {
        out_ += property.variable;
        out_ += '.';
        out_ += property.key;
    }
    void operator()(const Cases::Variable& variable) { out_ += variable.name; }
    void operator()(const Cases::Parameter& parameter) {
        out_ += '$';
        out_ += parameter.name;
    }
    void operator()(const Cases::HasLabel& test) {
        out_ += '(';
        out_ += test.variable;
        for (const std::string& label : test.labels) {
            out_ += ':';
            out_ += label;
        }
        out_ += ')';
    }
    void operator()(const Cases::Case&) { out_ += "CASE"; }
    void operator()(const Cases::Star&) { out_ += '*'; }
    // From here to PatternPredicate, a fixed text stands for the whole expression and none of its
    // children are visited.
    void operator()(const Cases::ListComprehension&) { out_ += "_expr"; }
    void operator()(const Cases::PatternComprehension&) { out_ += "_expr"; }
    void operator()(const Cases::Exists&) { out_ += "_expr"; }
    void operator()(const Cases::ExistsSubquery&) { out_ += "_expr"; }
    void operator()(const Cases::Quantifier&) { out_ += "_expr"; }
    void operator()(const Cases::PatternPredicate&) { out_ += "_expr"; }

    // Composite kinds queue their pieces in reading order; flush() moves them onto the work list.
    void operator()(const Cases::BinaryOp& binary) {
        const OperatorInfo& op = info(binary.op);
        operand(*binary.left, op.precedence, true);
        text(op.text);
        operand(*binary.right, op.precedence, false);
    }
    void operator()(const Cases::Not& negation) {
        text("NOT ");
        expr(*negation.operand);
    }
    void operator()(const Cases::IsNull& test) {
        expr(*test.operand);
        text(" IS NULL");
    }
    void operator()(const Cases::IsNotNull& test) {
        expr(*test.operand);
        text(" IS NOT NULL");
    }
    void operator()(const Cases::FunctionCall& call) {
        // Text kept from the query wins over anything rebuilt. The read-back column in context.cpp
        // leaves it unset on its copy of the call, so that copy takes the path below.
        if (call.original_text) {
            out_ += *call.original_text;
            return;
        }
        // Writing directly is right only while nothing of this node is queued. Once the arguments
        // are queued, the closing parenthesis must be queued too, or it would come out before
        // them.
        out_ += call.name;
        // A call without arguments prints like one whose first argument is a star, so count() and
        // count(*) both give count(*). DISTINCT is not printed on this path.
        if (call.args.empty() || call.args.front().kind.is<Cases::Star>()) {
            out_ += "(*)";
            return;
        }
        out_ += call.distinct ? "(DISTINCT " : "(";
        joined(call.args);
        text(")");
    }
    void operator()(const Cases::List& list) {
        text("[");
        joined(list.items);
        text("]");
    }
    void operator()(const Cases::MapLiteral& map) {
        text("{");
        for (std::size_t at = 0; at < map.entries.size(); ++at) {
            if (at > 0) text(", ");
            text(map.entries[at].first);
            text(": ");
            expr(map.entries[at].second);
        }
        text("}");
    }
    void operator()(const Cases::Index& index) {
        expr(*index.expr);
        text("[");
        expr(*index.index);
        text("]");
    }
    void operator()(const Cases::DotAccess& access) {
        const ast::ExprKind& base = access.expr->kind;
        // Only chains of names go without parentheses: a.b.c stays as it is, while key k of xs[0]
        // becomes (xs[0]).k.
        bool is_plain = base.is<Cases::Property>() || base.is<Cases::Variable>() || base.is<Cases::DotAccess>();
        if (!is_plain) text("(");
        expr(*access.expr);
        text(is_plain ? "." : ").");
        text(access.key);
    }
    void operator()(const Cases::Slice& slice) {
        expr(*slice.expr);
        text("[");
        // Either bound may be missing and then leaves its side of the dots empty, as in xs[..2] or
        // xs[1..].
        if (slice.start) expr(**slice.start);
        text("..");
        if (slice.end) expr(**slice.end);
        text("]");
    }

  private:
    void literal_text(const ast::LiteralValue::Null&) { out_ += "null"; }
    void literal_text(const ast::LiteralValue::Bool& value) { out_ += value.value ? "true" : "false"; }
    void literal_text(const ast::LiteralValue::I64& value) { fmt::format_to(std::back_inserter(out_), "{}", value.value); }
    void literal_text(const ast::LiteralValue::F64& value) { types::append_float(value.value, out_); }
    void literal_text(const ast::LiteralValue::String& value) {
        out_ += '\'';
        out_ += value.value;
        out_ += '\'';
    }

    // Keeps a view, not a copy: pass a constant or a string held by the tree, never a temporary,
    // which would be gone when run() appends it.
    void text(std::string_view piece) { pending_.push_back(Piece{nullptr, piece}); }
    void expr(const ast::Expr& child) { pending_.push_back(Piece{&child, {}}); }
    void operand(const ast::Expr& child, std::uint8_t parent_precedence, bool is_left) {
        bool wrap = needs_parentheses(child, parent_precedence, is_left);
        if (wrap) text("(");
        expr(child);
        if (wrap) text(")");
    }
    void joined(const std::vector<ast::Expr>& items) {
        for (std::size_t at = 0; at < items.size(); ++at) {
            if (at > 0) text(", ");
            expr(items[at]);
        }
    }

    // The work list is a stack, so the queued pieces go on last one first.
    void flush() {
        todo_.insert(todo_.end(), pending_.rbegin(), pending_.rend());
        pending_.clear();
    }

    void run() {
        while (!todo_.empty()) {
            // Taken by value because the flush below may reallocate the list.
            Piece piece = todo_.back();
            todo_.pop_back();
            if (piece.expr == nullptr) {
                out_ += piece.text;
                continue;
            }
            piece.expr->kind.visit(*this);
            // The node's pieces land above its waiting siblings, so its whole subtree is written
            // before the next sibling.
            flush();
        }
    }

    std::string& out_;
    std::vector<Piece> todo_;
    // Empty between visits, so a flush moves the pieces of one node only; clearing it keeps its
    // capacity for the next node.
    std::vector<Piece> pending_;
};

}  // namespace

std::uint8_t precedence(ast::BinOp op) { return info(op).precedence; }

std::string expr_to_column_name(const ast::Expr& expr) {
    std::string out;
    Renderer(out).render(expr);
    return out;
}

// Uses the same operand rule as a full rendering, so the two operands' texts joined around the
// operator's text equal the column name of the whole binary expression.
std::string format_child_expr(const ast::Expr& child, std::uint8_t parent_precedence, bool is_left) {
    std::string out;
    Renderer(out).render_operand(child, parent_precedence, is_left);
    return out;
}

}  // namespace quillmere::cypher::eval::column_name
