// How much schema inference the process has done: a count for tests that check how the work of building a plan's
// iterators grows with the plan, without timing it.
#pragma once

#include <cstdint>

namespace quillmere::cypher::schema_infer {

// How many operator schemas infer_over_inputs has built in this process, by every thread (a schema a PlanMemo
// remembered and handed back is not built again, so not counted). Never fails.
std::uint64_t schemas_inferred();

}  // namespace quillmere::cypher::schema_infer
