// PrecomputedRows: records computed before the first pull, handed out one at a time.
#include "cypher/executor/sources/precomputed_rows.h"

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

RowStep PrecomputedRows::next() { return yield_next(records_, next_); }

}  // namespace quillmere::cypher::executor::sources
