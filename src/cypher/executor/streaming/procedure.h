// A procedure a CALL names, resolved once, and the rows it gives for one row's argument values: what the slot
// engine's Call runs.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/procedure/procedure.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::streaming {

// One row a procedure gives: column name to value.
using Row = procedure::ProcedureDef::Row;

// A procedure a CALL names, looked up once per operator: the context's registry first, then the built-ins.
// Borrows the registry entry and the name; both must outlive it.
class Procedure {
  public:
    // Fails with the procedure-not-found error when neither knows `name`.
    [[nodiscard]] static Result<Procedure> resolve(std::string_view name, const ExecContext& ctx);

    // The procedure's rows for its argument values, in argument order: a registered procedure's stored rows that
    // the values select, or a built-in's answer. Errors: the built-in's.
    [[nodiscard]] Result<std::vector<Row>> rows_for_values(storage::sqlite::Connection& conn,
                                                           const std::vector<types::Value>& values) const;

    // Its output columns, in YIELD order.
    std::span<const procedure::ProcParam> outputs() const { return outputs_; }

  private:
    Procedure(std::string_view name, const procedure::ProcedureDef* registered,
              std::vector<procedure::ProcParam> outputs)
        : name_(name), registered_(registered), outputs_(std::move(outputs)) {}

    std::string_view name_;
    const procedure::ProcedureDef* registered_;  // null: a built-in
    std::vector<procedure::ProcParam> outputs_;
};

// The value a result row yields for `column`: its value, or Null when the row lacks the column.
types::Value yielded_value(const Row& result, const std::string& column);

}  // namespace quillmere::cypher::executor::streaming
