// The thread's slot for the running query's parameter map.
#include "cypher/eval/params_slot.h"

namespace quillmere::cypher::eval {

thread_local const types::PropertyMap* CURRENT_PARAMS = nullptr;

}  // namespace quillmere::cypher::eval
