// Parsed inputs and compact texts for the RETURN tail tests.
#include "tail_support.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cypher/eval/column_name.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/expr_walk.h"
#include "pattern_support.h"

namespace quillmere::cypher::planner::testing {

namespace {

std::string joined(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, ", ")); }

std::string items_text(const std::vector<ast::ReturnItem>& items) {
    std::vector<std::string> parts;
    for (const ast::ReturnItem& item : items) {
        parts.push_back(rewritten_text(item.expr) + (item.alias ? " AS " + *item.alias : ""));
    }
    return joined(parts);
}

// An empty result means that the operator is not one of the tail's; tail_plan_text branches on it,
// so a kind handled here must give some text.
std::string op_line(const ir::LogicalOp& op) {
    if (const auto* x = op.get_if<ir::Sort>()) {
        std::vector<std::string> keys;
        for (const ast::SortItem& item : x->items) keys.push_back(rewritten_text(item.expr) + (item.descending ? " DESC" : ""));
        return "Sort [" + joined(keys) + "]";
    }
    if (const auto* x = op.get_if<ir::Aggregate>()) {
        std::vector<std::string> keys;
        for (const ast::Expr& key : x->group_keys) keys.push_back(rewritten_text(key));
        std::vector<std::string> aggregates;
        for (const ir::AggregateExpr& aggregate : x->aggregates) {
            // With DISTINCT, a second argument and an alias the text reads like f(DISTINCT `x`,
            // `p`) AS a; each of the three parts vanishes when absent.
            std::string text = fmt::format("{}({}{}{})", aggregate.function_name, aggregate.distinct ? "DISTINCT " : "",
                                           rewritten_text(aggregate.arg),
                                           aggregate.second_arg ? ", " + rewritten_text(*aggregate.second_arg) : "");
            if (aggregate.alias) text += " AS " + *aggregate.alias;
            aggregates.push_back(text);
        }
        return "Aggregate keys [" + joined(keys) + "] aggs [" + joined(aggregates) + "]";
    }
    if (const auto* x = op.get_if<ir::Project>()) {
        return std::string(x->is_return ? "Project return [" : "Project [") + items_text(x->items) + "]";
    }
    if (op.get_if<ir::Distinct>() != nullptr) return "Distinct";
    if (const auto* x = op.get_if<ir::Skip>()) return fmt::format("Skip {}", x->count);
    if (const auto* x = op.get_if<ir::Limit>()) return fmt::format("Limit {}", x->count);
    if (const auto* x = op.get_if<ir::Filter>()) return "Filter " + rewritten_text(x->predicate);
    return {};
}

}  // namespace

ast::Statement parse_statement(std::string_view query) {
    Result<ast::Statement> parsed = parser::parse(query);
    // Throwing fails the test with the parser's message, before anything reads a value that is not
    // there.
    if (!parsed.ok()) throw std::runtime_error("parse failed: " + parsed.error().message());
    return std::move(parsed.value());
}

ast::ReturnStatement parse_return(std::string_view items) {
    ast::Statement statement = parse_statement("RETURN " + std::string(items));
    // The pointer reaches into the local statement, so the clause is moved out before that goes
    // away.
    auto* ret = statement.get_if<ast::ReturnStatement>();
    if (ret == nullptr) throw std::runtime_error("not a RETURN statement: " + std::string(items));
    return std::move(*ret);
}

// Takes the first item only; its alias and any further items are dropped.
ast::Expr parse_expr(std::string_view expr) { return std::move(parse_return(expr).return_clause.items.at(0).expr); }

// Puts each variable in backticks, so that a column variable named n.k prints as `n.k` and cannot
// be mistaken for property k of n. The marking happens on a clone, which leaves the caller's tree
// as it was.
std::string rewritten_text(const ast::Expr& expr) {
    ast::Expr marked = expr.clone();
    // Returns false once a node is finished and true where its children still need the walk.
    auto visit = [](ast::Expr& node, const expr_walk::BoundNames&) {
        if (auto* v = node.kind.get_if<ast::ExprKind::Variable>()) {
            v->name = "`" + v->name + "`";
            return false;
        }
        // The call's text as written would hide rewritten arguments.
        if (auto* call = node.kind.get_if<ast::ExprKind::FunctionCall>(); call != nullptr && !call->args.empty()) {
            call->original_text.reset();
        }
        // The comprehension is written out here, with a recursive call for each part, and the node
        // becomes a variable whose name is that text. The text must be complete before the
        // assignment, because c points into the node being replaced. The bound variable is a plain
        // string, not a node, so it gets its backticks by hand.
        if (const auto* c = node.kind.get_if<ast::ExprKind::ListComprehension>()) {
            std::string text = "[`" + c->variable + "` IN " + rewritten_text(*c->list_expr);
            if (c->filter) text += " WHERE " + rewritten_text(**c->filter);
            if (c->map_expr) text += " | " + rewritten_text(**c->map_expr);
            node = ast::Expr(ast::ExprKind::Variable{text + "]"});
            return false;
        }
        if (const auto* q = node.kind.get_if<ast::ExprKind::Quantifier>()) {
            // Indexed by the numeric value of the kind, so the order must follow the enum's: 0
            // prints none and 3 prints all.
            const std::string_view names[] = {"none", "single", "any", "all"};
            node = ast::Expr(ast::ExprKind::Variable{fmt::format("{}(`{}` IN {} WHERE {})",
                                                                 names[static_cast<std::size_t>(q->kind)], q->variable,
                                                                 rewritten_text(*q->list_expr),
                                                                 rewritten_text(*q->predicate))});
            return false;
        }
        // Operand and ELSE are optional: without either, one alternative prints as CASE WHEN `a`
        // THEN `b` END.
        if (const auto* c = node.kind.get_if<ast::ExprKind::Case>()) {
            std::string text = "CASE";
            if (c->operand) text += " " + rewritten_text(**c->operand);
            for (const auto& [when, then] : c->alternatives) {
                text += " WHEN " + rewritten_text(*when) + " THEN " + rewritten_text(*then);
            }
            if (c->default_expr) text += " ELSE " + rewritten_text(**c->default_expr);
            node = ast::Expr(ast::ExprKind::Variable{text + " END"});
            return false;
        }
        return true;
    };
    expr_walk::rewrite_in_place(marked, expr_walk::Rewriter{visit, {}});
    return eval::column_name::expr_to_column_name(marked);
}

std::string tail_plan_text(const ir::LogicalOp& plan) {
    std::vector<std::string> lines;
    std::vector<std::pair<const ir::LogicalOp*, std::size_t>> pending{{&plan, 0}};
    while (!pending.empty()) {
        auto [op, depth] = pending.back();
        pending.pop_back();
        std::string line = op_line(*op);
        if (line.empty()) {
            // Not a tail operator: the pattern-planning text of its whole subtree.
            std::string below = plan_text(*op);
            std::string indent(depth * 2, ' ');
            std::size_t from = 0;
            // The bound is inclusive so that the last line, which has no newline after it, ends
            // the loop by stepping past the size. For "A\n  B", five characters, from goes 0, 2,
            // 6. Each line keeps its own indentation behind the added one.
            while (from <= below.size()) {
                std::size_t to = below.find('\n', from);
                if (to == std::string::npos) to = below.size();
                lines.push_back(indent + below.substr(from, to - from));
                from = to + 1;
            }
            continue;
        }
        lines.push_back(std::string(depth * 2, ' ') + line);
        std::vector<const ir::LogicalOp*> inputs = op->inputs();
        // Pushed in reverse, so the first input is popped, and printed with all that is below it,
        // before the second.
        for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.emplace_back(*input, depth + 1);
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace quillmere::cypher::planner::testing
