// The interpreter's joins that run their right side once per left row with that row as the outer row: the
// CorrelatedJoin of a MATCH after MATCH and the LeftOuterJoin of OPTIONAL MATCH, which pads the left rows that
// found nothing.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/read.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"

namespace quillmere::cypher::executor::correlated {

namespace {

using storage::sqlite::Connection;
using types::Value;

// The six keys an OPTIONAL MATCH sets to null for a variable it could not bind.
constexpr std::string_view kPaddedSuffixes[] = {"", ".__id", ".__labels", ".__src", ".__dst", ".__type"};

void pad(record::NamedRecord& row, const std::vector<std::string>& optional_vars) {
    for (const std::string& variable : optional_vars) {
        for (std::string_view suffix : kPaddedSuffixes) row.set(variable + std::string(suffix), Value());
    }
}

}  // namespace

Result<Rows> exec_correlated_join(Connection& conn, const ir::CorrelatedJoin& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows left_rows, exec(conn, *op.left, ctx));
    Rows rows;
    for (const record::NamedRecord& left_row : left_rows) {
        QM_ASSIGN_OR_RETURN(const Rows right_rows, exec_correlated(conn, *op.right, left_row, ctx));
        for (const record::NamedRecord& right_row : right_rows) {
            record::NamedRecord row = util::with_missing_entries(left_row, right_row);
            if (op.unique_rels && read::has_duplicate_relationships(row)) continue;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

Result<Rows> exec_left_outer_join(Connection& conn, const ir::LeftOuterJoin& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows left_rows, exec(conn, *op.left, ctx));
    eval::EvalContext ectx = subquery::make_eval_context(conn);
    Rows rows;
    for (const record::NamedRecord& left_row : left_rows) {
        QM_ASSIGN_OR_RETURN(const Rows right_rows, exec_correlated(conn, *op.right, left_row, ctx));
        bool matched = false;
        for (const record::NamedRecord& right_row : right_rows) {
            record::NamedRecord row = util::with_missing_entries(left_row, right_row);
            if (op.predicate) {
                QM_ASSIGN_OR_RETURN(const Value verdict, eval::eval_expr(*op.predicate, row, ectx));
                const bool* truth = verdict.if_bool();
                if (truth == nullptr || !*truth) continue;
            }
            matched = true;
            rows.push_back(std::move(row));
        }
        if (matched) continue;
        record::NamedRecord padded = left_row;
        pad(padded, op.optional_vars);
        rows.push_back(std::move(padded));
    }
    return rows;
}

}  // namespace quillmere::cypher::executor::correlated
