// Aggregate: the input drained into groups on the first pull, then one record per group.
#include "cypher/executor/breakers/aggregate.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/breakers/groups.h"
#include "cypher/executor/operator.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/reserved_keys.h"
#include "types/hash.h"
#include "types/internal_error.h"
#include "types/reclaimer.h"
#include "types/text.h"

namespace quillmere::cypher::executor::breakers {

namespace {

using record::Record;

}  // namespace

Aggregate::~Aggregate() { drop_results(); }

void Aggregate::drop_results() {
    // What the groups charged is also about what their records hold.
    types::free_large(held_.reclaimer(), std::move(results_), held_.held());
    results_.reset();
    held_.reset();
}

void Aggregate::rewind() {
    drop_results();
    next_ = 0;
    input_->rewind();
}

RowStep Aggregate::next() {
    if (!results_) {
        Groups groups(input_->schema(), schema_, input_layouts_, keys_, aggregates_, conn_, ctx_, state_, held_);
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
            if (!record) break;
            QM_TRY(groups.add(*record));
        }
        QM_ASSIGN_OR_RETURN(results_, groups.finish());
    }
    return yield_next(*results_, next_);
}

}  // namespace quillmere::cypher::executor::breakers
