// Filter: the input records whose predicate is true, tested as each is pulled.
#include "cypher/executor/streaming/filter.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/reserved_keys.h"
#include "types/hash.h"
#include "types/internal_error.h"
#include "types/reclaimer.h"
#include "types/text.h"

namespace quillmere::cypher::executor::streaming {

namespace {

using record::Record;

}  // namespace

// bound_ is built from input_->schema(), not from the parameter, which is empty after the move.
// This relies on input_ being declared before bound_ in the class, since members are initialised
// in declaration order.
Filter::Filter(OperatorPtr input, const ast::Expr& predicate, const record::VariableLayouts& input_layouts,
               storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state)
    : input_(std::move(input)), ectx_(executor::make_eval_context(conn, ctx, state)),
      bound_(predicate, input_->schema(), input_layouts) {}

// One call may pull many input records: it loops until one passes, the input ends or an error
// occurs. The end is passed on as the empty record.
RowStep Filter::next() {
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
        if (!record) return record;
        QM_ASSIGN_OR_RETURN(const bool keep, bound_.test_full(*record, ectx_));
        if (keep) return record;
        // A rejected record goes back to the input before the next pull.
        input_->take_back_unchanged(*record);
    }
}

}  // namespace quillmere::cypher::executor::streaming
