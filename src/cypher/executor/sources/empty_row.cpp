// EmptyRow: one record with no values, then the end; the source of a query with no MATCH.
#include "cypher/executor/sources/empty_row.h"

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

namespace quillmere::cypher::executor::sources {

namespace {

using record::Record;

}  // namespace

RowStep EmptyRow::next() {
    if (is_done_) return std::optional<Record>();
    is_done_ = true;
    return std::optional<Record>(Record{});
}

}  // namespace quillmere::cypher::executor::sources
