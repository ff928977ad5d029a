// The Call operator.
#include "cypher/executor/call.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "cypher/eval/mod.h"
#include "cypher/executor/builtin_procedures.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"

namespace quillmere::cypher::executor::call {

namespace {

using types::Value;
using Row = procedure::ProcedureDef::Row;

// Where the rows of one call come from, settled once per operator run.
using ProcSource = std::variant<const procedure::ProcedureDef*, builtin_procedures::Signature>;

// Whether a stored column value answers an argument value.
bool stored_matches(const Value& stored, const Value& arg) {
    // Null matches only null here, unlike `=` in a query, where null = null is null. A call with a
    // null argument thus selects the rows that store null in that column.
    if (stored.is_null() || arg.is_null()) return stored.is_null() && arg.is_null();
    if (const bool* b = stored.if_bool()) return arg.if_bool() != nullptr && *arg.if_bool() == *b;
    // Two integers are compared as integers, since 9007199254740992 and 9007199254740993 would
    // become equal as doubles. Only a mixed pair goes through double, so a stored 1 answers 1.0.
    if (const std::int64_t* i = stored.if_i64()) {
        if (const std::int64_t* j = arg.if_i64()) return *i == *j;
        if (const double* f = arg.if_f64()) return static_cast<double>(*i) == *f;
        return false;
    }
    if (const double* f = stored.if_f64()) {
        if (const double* g = arg.if_f64()) return *f == *g;  // NaN equals nothing
        if (const std::int64_t* j = arg.if_i64()) return *f == static_cast<double>(*j);
        return false;
    }
    if (const std::string* s = stored.if_string()) return arg.if_string() != nullptr && *arg.if_string() == *s;
    // Lists, maps and the other remaining kinds use Value's own equality, so numbers nested in
    // them follow its rules and not the ones above.
    return stored == arg;
}

// The stored rows of a registered procedure that the arguments select: a row is kept when, for every parameter
// position the call also fills, the row lacks that parameter's column or holds a matching value there.
std::vector<Row> registered_rows(const procedure::ProcedureDef& def, const std::vector<Value>& args) {
    if (def.params.empty() || args.empty()) return def.rows;
    // Positions beyond the shorter list are not compared: two parameters and three arguments check
    // the first two.
    const std::size_t checked = std::min(def.params.size(), args.size());
    std::vector<Row> kept;
    for (const Row& stored : def.rows) {
        bool keep = true;
        for (std::size_t i = 0; i < checked && keep; ++i) {
            const auto at = stored.find(def.params[i].name);
            keep = at == stored.end() || stored_matches(at->second, args[i]);
        }
        if (keep) kept.push_back(stored);
    }
    return kept;
}

}  // namespace

Result<Rows> exec_call(storage::sqlite::Connection& conn, const ir::LogicalOp& input, std::string_view procedure_name,
                       const std::vector<ast::Expr>& args, const ast::YieldItems& yield_items,
                       const ExecContext& ctx) {
    // The input runs to its end before the procedure is looked up, so an input error comes before
    // an unknown name, and an unknown name fails even when there are no input rows.
    QM_ASSIGN_OR_RETURN(Rows input_rows, exec(conn, input, ctx));

    std::optional<ProcSource> source;
    if (!ctx.procedures.empty()) {
        // A registered procedure hides a built-in of the same name. The pointer leads into the
        // context's registry, which must stay unchanged during the call.
        if (const auto found = ctx.procedures.find(procedure_name); found != ctx.procedures.end()) {
            source = ProcSource(&found->second);
        }
    }
    if (!source) {
        // The signature only settles that the name exists; execution below finds the built-in by
        // name again.
        std::optional<builtin_procedures::Signature> signature = builtin_procedures::builtin_signature(procedure_name);
        if (!signature) return messages::procedure_not_found(procedure_name);
        source = ProcSource(std::move(*signature));
    }
    const auto* registered = std::get_if<const procedure::ProcedureDef*>(&*source);

    eval::EvalContext ectx = subquery::make_eval_context(conn);
    Rows out;
    for (const record::NamedRecord& in : input_rows) {
        std::vector<Value> values;
        values.reserve(args.size());
        for (const ast::Expr& arg : args) {
            // Evaluated anew for each input row, as arguments may refer to its variables.
            QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(arg, in, ectx));
            values.push_back(std::move(value));
        }
        std::vector<Row> results;
        if (registered != nullptr) {
            results = registered_rows(**registered, values);
        } else {
            QM_ASSIGN_OR_RETURN(results, builtin_procedures::execute_builtin(conn, procedure_name, values));
        }
        // Without YIELD the procedure has still run, so its errors count, but its rows don't
        // multiply the input: each non-empty input row passes once. An empty one is dropped, so a
        // standalone call returns no rows.
        if (yield_items.empty()) {
            if (!in.empty()) out.push_back(in);
            continue;
        }
        // Two input rows with three results each give six rows; an input row without results
        // disappears.
        for (const Row& result : results) {
            record::NamedRecord row = in;
            for (const auto& [column, alias] : yield_items) {
                const auto at = result.find(column);
                // A yielded column that the result lacks becomes null and not an error.
                row.set(alias.value_or(column), at == result.end() ? Value() : at->second);
            }
            out.push_back(std::move(row));
        }
    }
    return out;
}

Result<Rows> exec_call_op(storage::sqlite::Connection& conn, const ir::Call& op, const ExecContext& ctx) {
    return exec_call(conn, *op.input, op.procedure, op.args, op.yield_items, ctx);
}

}  // namespace quillmere::cypher::executor::call
