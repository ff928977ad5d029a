// CALL statement planning.
#include "cypher/planner/call_plan.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/planner/aggregation.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/suggest.h"
#include "cypher/planner/validation.h"
#include "cypher/procedure/builtin_signature.h"

namespace quillmere::cypher::planner::statement {

namespace {

using ast::Expr;
using ast::ExprKind;
using ast::LiteralValue;
using procedure::ProcParam;

// Turns a CALL statement into a logical plan in one forward pass. plan_call looks up the
// procedure's declared parameters and outputs, builds the argument list from the written arguments
// or the query parameters, settles which columns are yielded, and only then builds operators: a
// Call over a SingleRow, with the RETURN tail on top when there is one. Each check returns its
// error at once, so the order of the checks decides which error a statement with several mistakes
// reports. Nothing is kept between calls.
struct Signature {
    std::vector<ProcParam> params;
    std::vector<ProcParam> outputs;
};

// A registered procedure hides a built-in of the same name, and a name missing from a non-empty
// registry still falls through to the built-ins. The registry's lists are copied because the
// registry keeps them; the built-in's are moved out of a local result.
std::optional<Signature> find_signature(std::string_view name, const procedure::ProcedureRegistry& procedures) {
    if (!procedures.empty()) {
        if (const auto found = procedures.find(name); found != procedures.end()) {
            return Signature{found->second.params, found->second.outputs};
        }
    }
    if (auto builtin = builtin_procedures::builtin_signature(name)) {
        return Signature{std::move(builtin->params), std::move(builtin->outputs)};
    }
    return std::nullopt;
}

// The literal argument an implicit parameter value becomes: booleans, integers, floats and strings keep their
// value; anything else is passed as null.
Expr implicit_literal(const types::Value& value) {
    LiteralValue literal = LiteralValue::Null{};
    if (const bool* b = value.if_bool()) {
        literal = LiteralValue::Bool{*b};
    } else if (const std::int64_t* i = value.if_i64()) {
        literal = LiteralValue::I64{*i};
    } else if (const double* f = value.if_f64()) {
        literal = LiteralValue::F64{*f};
    } else if (const std::string* s = value.if_string()) {
        literal = LiteralValue::String{*s};
    }
    return Expr(ExprKind::Literal{std::move(literal)});
}

// The declared type with trailing '?' removed and ASCII letters upper-cased.
std::string normalised_type(std::string_view declared) {
    while (!declared.empty() && declared.back() == '?') declared.remove_suffix(1);
    // With "Integer?" the loop above drops the '?' and the one below gives "INTEGER". Bytes
    // outside a to z stay as they are, whatever the locale.
    std::string out(declared);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Only a literal can be judged while planning: a variable, a parameter or a computed expression
// passes here, and so does null for every declared type. A declared type that none of the lists
// below name refuses every other literal.
Result<void> check_literal_type(const Expr& arg, const ProcParam& param) {
    const auto* literal = arg.kind.get_if<ExprKind::Literal>();
    if (literal == nullptr || literal->value.is<LiteralValue::Null>()) return {};
    const std::string type = normalised_type(param.type);
    const auto accepts = [&type](std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) {
            if (type == name) return true;
        }
        return false;
    };
    std::string_view given;
    bool ok = false;
    if (literal->value.is<LiteralValue::Bool>()) {
        given = "BOOLEAN";
        ok = accepts({"ANY", "BOOLEAN"});
    } else if (literal->value.is<LiteralValue::I64>()) {
        given = "INTEGER";
        // An integer is accepted where a FLOAT is declared, but not the reverse: 1 passes for
        // "FLOAT?", while 1.5 for "INTEGER" fails and is reported as FLOAT.
        ok = accepts({"ANY", "FLOAT", "NUMBER", "INTEGER"});
    } else if (literal->value.is<LiteralValue::F64>()) {
        given = "FLOAT";
        ok = accepts({"ANY", "FLOAT", "NUMBER"});
    } else {
        given = "STRING";
        ok = accepts({"ANY", "STRING"});
    }
    if (ok) return {};
    // The message gets the type as declared, with its '?' and letter case, not the normalised form
    // used for comparing.
    return messages::call_argument_type(param.type, given);
}

// RETURN * (one item, the star, or a variable named "*").
bool is_star(const ast::ReturnClause& ret) {
    // A star beside other items is not expanded; such a list goes through the scope check like any
    // other.
    if (ret.items.size() != 1) return false;
    const ast::ExprKind& kind = ret.items.front().expr.kind;
    if (kind.is<ExprKind::Star>()) return true;
    const auto* variable = kind.get_if<ExprKind::Variable>();
    return variable != nullptr && variable->name == "*";
}

}  // namespace

Result<void> check_yield_outputs(std::string_view procedure, std::span<const ProcParam> outputs,
                                 const ast::YieldItems& yields) {
    for (const auto& yielded : yields) {
        const std::string& column = yielded.first;
        // Only the procedure's own column name is compared, exactly and by case; an alias plays no
        // part.
        const bool known = std::any_of(outputs.begin(), outputs.end(),
                                       [&column](const ProcParam& output) { return output.name == column; });
        if (known) continue;
        // The list is built only on failure: outputs a and b read "`a`, `b`", and a procedure
        // without outputs gives an empty text.
        std::string listed;
        for (const ProcParam& output : outputs) {
            if (!listed.empty()) listed += ", ";
            listed += '`';
            listed += output.name;
            listed += '`';
        }
        return messages::yield_unknown_output(procedure, column, listed);
    }
    return {};
}

Result<ir::OpPtr> plan_call(storage::sqlite::Connection& conn, const ast::Statement::Call& stmt,
                            const procedure::ProcedureRegistry& procedures, const types::PropertyMap* params,
                            eval::SubqueryEvaluator* subqueries) {
    const std::optional<Signature> signature = find_signature(stmt.procedure_name, procedures);
    if (!signature) return messages::unknown_procedure(stmt.procedure_name);
    if (stmt.yield_star && stmt.return_clause) return messages::yield_star_with_return();

    std::vector<Expr> args;
    if (stmt.implicit_args) {
        if (stmt.yield_items || stmt.yield_star) return messages::yield_with_implicit_args();
        // Walking the declared parameters puts the arguments in declared order and ignores query
        // parameters the procedure does not name. A procedure without parameters passes even when
        // `params` is null, as the loop never runs.
        for (const ProcParam& param : signature->params) {
            const types::Value* value = params == nullptr ? nullptr : params->find(param.name);
            if (value == nullptr) return messages::implicit_args_missing();
            args.push_back(implicit_literal(*value));
        }
    } else {
        // This must come before the type check below, which uses one index for both lists.
        if (stmt.args.size() != signature->params.size()) {
            return messages::call_argument_count(signature->params.size(), stmt.args.size());
        }
        // A loop of its own, so that an aggregate in the last argument is reported before a wrong
        // literal type in the first.
        for (const Expr& arg : stmt.args) {
            if (helpers::is_aggregate_fn(arg)) return messages::aggregate_in_call_args();
        }
        for (std::size_t i = 0; i < stmt.args.size(); ++i) QM_TRY(check_literal_type(stmt.args[i], signature->params[i]));
        args.reserve(stmt.args.size());
        for (const Expr& arg : stmt.args) args.push_back(arg.clone());
    }

    // Stays empty when a RETURN follows a CALL without YIELD: the scope built further down then
    // holds no names, and `*` expands to no items.
    ast::YieldItems yields;
    if (stmt.yield_items) {
        validation::Scope bound;
        // The bound name is the alias when there is one. YIELD a AS x, b AS x fails on x, while
        // YIELD a AS x, a AS y passes and yields one output twice.
        for (const auto& [column, alias] : *stmt.yield_items) {
            const std::string& name = alias ? *alias : column;
            if (!bound.insert(name).second) return messages::yield_already_declared(name);
        }
        QM_TRY(check_yield_outputs(stmt.procedure_name, signature->outputs, *stmt.yield_items));
        yields = *stmt.yield_items;
    } else if (stmt.yield_star || !stmt.return_clause) {
        // YIELD * and a CALL that stands alone both give every output, in declared order and under
        // its own name.
        for (const ProcParam& output : signature->outputs) yields.emplace_back(output.name, std::nullopt);
    }

    QM_ASSIGN_OR_RETURN(ir::OpPtr input, ir::LogicalOp::make(ir::SingleRow{}));
    // `yields` is copied into the operator, not moved, because the RETURN handling below reads it
    // again. `args` is finished with and can be moved.
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, ir::LogicalOp::make(ir::Call{std::move(input), stmt.procedure_name,
                                                                      std::move(args), yields, stmt.yield_star}));
    if (!stmt.return_clause) return plan;

    // The RETURN after the yielded columns plans as a RETURN after a MATCH: aggregates group, ORDER BY sorts the
    // rows the items are computed from. `*` stands for the yielded columns in order.
    const ast::ReturnClause& written = *stmt.return_clause;
    validation::Scope scope;
    // An alias replaces the column name: after YIELD a AS x, RETURN can use x but not a.
    for (const auto& [column, alias] : yields) scope.insert(alias ? *alias : column);
    ast::ReturnClause expanded{{}, written.distinct};
    if (is_star(written)) {
        for (const auto& [column, alias] : yields) {
            // YIELD a, b AS c RETURN * becomes RETURN a, c. These names come from the yields
            // themselves, so they need no scope check.
            expanded.items.push_back(ast::ReturnItem{Expr(ExprKind::Variable{alias ? *alias : column}), std::nullopt});
        }
    } else {
        for (const ast::ReturnItem& item : written.items) QM_TRY(check_return_vars_in_scope(item.expr, scope));
    }
    // A null pointer stands for an absent SKIP or LIMIT. `expanded` has items only in the star
    // case, so every other RETURN must pass `written`.
    return helpers::checked_return_tail(conn, std::move(plan), is_star(written) ? expanded : written, stmt.order_by,
                                        stmt.skip ? &**stmt.skip : nullptr, stmt.limit ? &**stmt.limit : nullptr,
                                        &scope, helpers::Folding{params, subqueries});
}

}  // namespace quillmere::cypher::planner::statement
