// Limit: the first n input records; the input is not pulled past them.
#include "cypher/executor/streaming/limit.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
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

RowStep Limit::next() {
    if (must_run_input_) {
        // Cleared before the pull, so a failing input is not run again through this branch. The
        // record pulled here is handed back, not yielded, and does not count against to_yield_.
        must_run_input_ = false;
        QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
        if (record) input_->take_back(*record);
    }
    // Tested before the pull: with a limit of 2, the third call returns the end without touching
    // the input.
    if (to_yield_ == 0) return std::optional<Record>();
    QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
    // Only a record that is yielded counts; the input's end leaves the count as it is.
    if (record) --to_yield_;
    return record;
}

}  // namespace quillmere::cypher::executor::streaming
