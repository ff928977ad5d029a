// The storage-level steps every operator that creates entities shares (CREATE and MERGE on slot records): the
// property map of a new entity and a node written with its index and full-text entries.
#include "cypher/executor/write.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::write {

Result<types::PropertyMap> eval_new_properties(const ast::PropertyMap& expressions, const record_view::RecordView& row,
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

Result<types::Node> create_indexed_node(storage::sqlite::Connection& conn, std::span<const std::string> labels,
                                        types::PropertyMap properties) {
    QM_ASSIGN_OR_RETURN(const types::NodeId id, storage::node::create_node(conn, labels, properties));
    // Storage keeps labels in byte order; the index upkeep and the caller see them as stored.
    std::vector<std::string> stored_labels(labels.begin(), labels.end());
    std::stable_sort(stored_labels.begin(), stored_labels.end());
    QM_TRY(storage::index::update_indexes_for_node(conn, id, stored_labels, nullptr, properties));
    QM_TRY(storage::fts::update_fts_for_node(conn, id, stored_labels, nullptr, properties));
    return types::Node{id, std::move(stored_labels), std::move(properties)};
}

}  // namespace quillmere::cypher::executor::write
