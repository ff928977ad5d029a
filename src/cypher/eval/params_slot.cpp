// The thread's slots for the running query's parameter map and subquery evaluator.
#include "cypher/eval/params_slot.h"

namespace quillmere::cypher::eval {

thread_local const types::PropertyMap* CURRENT_PARAMS = nullptr;
thread_local SubqueryEvaluator* CURRENT_SUBQUERIES = nullptr;

}  // namespace quillmere::cypher::eval
