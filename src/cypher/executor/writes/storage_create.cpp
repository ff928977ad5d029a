// The property map of a new entity, which every operator that creates entities (CREATE and MERGE) evaluates.
#include "cypher/executor/writes/storage_writes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"

namespace quillmere::cypher::executor::writes {

Result<types::PropertyMap> eval_new_properties(const ast::PropertyMap& expressions, const record::RecordView& row,
                                               eval::EvalContext& ectx) {
    types::PropertyMap out;
    out.reserve(expressions.size());
    for (const auto& [key, expression] : expressions) {
        QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(expression, row, ectx));
        if (value.is_null()) continue;
        out.insert_or_assign(key, std::move(value));
    }
    return out;
}

}  // namespace quillmere::cypher::executor::writes
