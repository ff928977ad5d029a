// Skip: the input records after the first n.
#include "cypher/executor/streaming/skip.h"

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

// The first pull does all the dropping: with to_skip_ at 2, it pulls three records and returns the
// third; later pulls pass straight through.
RowStep Skip::next() {
    while (to_skip_ > 0) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
        // An input shorter than the skip ends here, with to_skip_ still above zero.
        if (!record) return record;
        // Counted only once a record has arrived, so a failed pull uses up none of the skip.
        --to_skip_;
    }
    return input_->next();
}

}  // namespace quillmere::cypher::executor::streaming
