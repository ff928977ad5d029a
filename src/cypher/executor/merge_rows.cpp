// MERGE after other clauses: the pattern is merged once per input row, its properties evaluated against that row.
// Every match yields a row of its own; an earlier row's writes are visible to a later row's search, so rows that
// merge the same pattern create it once.
#include "cypher/executor/merge.h"

#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/params_slot.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/write.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::merge {

namespace {

struct RelationshipShape {
    const ast::NodePattern* first = nullptr;
    const ast::RelPattern* rel = nullptr;
    const ast::NodePattern* last = nullptr;
};

// The relationship form's shape checks, made once before any row (also when there is none).
Result<RelationshipShape> relationship_shape(const ast::Pattern& pattern) {
    const std::vector<ast::PatternElement>& elements = pattern.elements;
    RelationshipShape shape{elements[0].get_if<ast::NodePattern>(), elements[1].get_if<ast::RelPattern>(),
                            elements[2].get_if<ast::NodePattern>()};
    if (shape.first == nullptr) return messages::merge_expected_node_pattern();
    if (shape.rel == nullptr) return messages::merge_expected_relationship_pattern();
    if (shape.last == nullptr) return messages::merge_expected_node_pattern();
    if (!shape.first->variable) return messages::merge_source_without_variable();
    if (!shape.last->variable) return messages::merge_target_without_variable();
    return shape;
}

// Runs the items on the merged node against the working row `row` (which they keep current) and appends the
// output row: `row` with the node bound.
Status emit_node_row(Connection& conn, const ir::MatchMerge& op, record::NamedRecord& row, types::NodeId id,
                     std::string_view variable, bool was_created, eval::EvalContext& ectx, Rows& rows) {
    QM_TRY(apply_merge_items(conn, was_created ? op.on_create : op.on_match, MergedEntity{std::string(variable), id},
                             row, ectx));
    record::NamedRecord out = row;
    QM_TRY(bind_merged_node(conn, out, id, variable, op.pattern.path_variable));
    rows.push_back(std::move(out));
    return ok_status();
}

Status merge_node_row(Connection& conn, const ir::MatchMerge& op, const ast::NodePattern& pattern,
                      const record::NamedRecord& in, eval::EvalContext& ectx, Rows& rows) {
    const std::string variable = pattern.variable.value_or(std::string(kDefaultVariable));
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_pattern_properties(pattern.properties, in, ectx));
    QM_ASSIGN_OR_RETURN(std::vector<types::Node> matches, find_matching_nodes(conn, pattern.labels, properties));
    record::NamedRecord row = in;
    if (matches.empty()) {
        QM_ASSIGN_OR_RETURN(const types::Node created,
                            write::create_indexed_node(conn, pattern.labels, std::move(properties)));
        return emit_node_row(conn, op, row, created.id, variable, true, ectx, rows);
    }
    for (const types::Node& match : matches) {
        QM_TRY(emit_node_row(conn, op, row, match.id, variable, false, ectx, rows));
    }
    return ok_status();
}

// True when the row holds `variable` but not as a node id (OPTIONAL MATCH left it null): the row is skipped.
bool holds_no_node(const record::NamedRecord& row, const std::string& variable) {
    const types::Value* bound = row.get(variable);
    return bound != nullptr && bound->if_i64() == nullptr;
}

// An end of the relationship: the node the working row `row` binds under the pattern's variable (the input row's,
// or the first end's when both ends name one variable); when it does not hold the variable at all, the node found
// or created from the end's own pattern (evaluated against the input row), bound into `row`.
Result<types::Node> row_end(Connection& conn, const ast::NodePattern& pattern, const record::NamedRecord& in,
                            record::NamedRecord& row, eval::EvalContext& ectx) {
    const std::string& variable = *pattern.variable;
    if (const types::Value* bound = row.get(variable)) {
        // Reading the node refuses an id that names none, rather than hang a relationship on nothing.
        return storage::node::get_node(conn, types::NodeId(static_cast<std::uint64_t>(*bound->if_i64())));
    }
    QM_ASSIGN_OR_RETURN(MergedNode end, find_or_create_merge_node(conn, pattern, in, ectx));
    rebind_node(row, end.node, variable);
    return std::move(end.node);
}

Status merge_relationship_row(Connection& conn, const ir::MatchMerge& op, const RelationshipShape& shape,
                              const record::NamedRecord& in, eval::EvalContext& ectx, Rows& rows) {
    if (holds_no_node(in, *shape.first->variable) || holds_no_node(in, *shape.last->variable)) return ok_status();
    record::NamedRecord row = in;
    QM_ASSIGN_OR_RETURN(const types::Node first_end, row_end(conn, *shape.first, in, row, ectx));
    QM_ASSIGN_OR_RETURN(const types::Node last_end, row_end(conn, *shape.last, in, row, ectx));
    const types::Node* first = &first_end;
    const types::Node* last = &last_end;
    QM_ASSIGN_OR_RETURN(const types::PropertyMap wanted, eval_pattern_properties(shape.rel->properties, in, ectx));

    const std::string type = shape.rel->rel_types.empty() ? std::string() : shape.rel->rel_types.front();
    const bool is_incoming = shape.rel->direction == ast::RelDirection::Incoming;
    const EdgeAddress forward = is_incoming ? EdgeAddress{last->id, first->id, type, 0}
                                            : EdgeAddress{first->id, last->id, type, 0};
    QM_ASSIGN_OR_RETURN(std::vector<EdgeAddress> matches, find_matching_edges(conn, forward, wanted));
    // The reverse direction of an undirected pattern; for a loop it is the same relationships again.
    if (shape.rel->direction == ast::RelDirection::Undirected && first->id != last->id) {
        QM_ASSIGN_OR_RETURN(std::vector<EdgeAddress> reverse,
                            find_matching_edges(conn, EdgeAddress{last->id, first->id, type, 0}, wanted));
        for (EdgeAddress& edge : reverse) matches.push_back(std::move(edge));
    }
    const bool was_created = matches.empty();
    if (was_created) {
        EdgeAddress created = forward;
        QM_ASSIGN_OR_RETURN(created.seq, create_merge_edge(conn, forward, wanted));
        matches.push_back(std::move(created));
    }

    for (const EdgeAddress& edge : matches) {
        // The items keep `row` current, so the next match's items and the later clauses see their writes.
        QM_TRY(apply_merge_items(conn, was_created ? op.on_create : op.on_match,
                                 MergedEntity{shape.rel->variable, edge}, row, ectx));
        record::NamedRecord out = row;
        QM_ASSIGN_OR_RETURN(types::Node first_now, storage::node::get_node(conn, first->id));
        QM_ASSIGN_OR_RETURN(types::Node last_now, storage::node::get_node(conn, last->id));
        QM_TRY(bind_merged_edge(conn, out, edge, shape.rel->variable, op.pattern.path_variable, first_now, last_now));
        rows.push_back(std::move(out));
    }
    return ok_status();
}

}  // namespace

Result<Rows> exec_match_merge(Connection& conn, const ir::MatchMerge& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows input, exec(conn, *op.input, ctx));
    eval::EvalContext ectx = subquery::make_eval_context(conn);
    const std::vector<ast::PatternElement>& elements = op.pattern.elements;
    Rows rows;
    rows.reserve(input.size());
    if (elements.size() == 1) {
        const auto* node = elements.front().get_if<ast::NodePattern>();
        if (node == nullptr) return messages::merge_expected_node_pattern();
        for (const record::NamedRecord& in : input) QM_TRY(merge_node_row(conn, op, *node, in, ectx, rows));
        return rows;
    }
    if (elements.size() != 3) return messages::merge_pattern_shape();
    QM_ASSIGN_OR_RETURN(const RelationshipShape shape, relationship_shape(op.pattern));
    for (const record::NamedRecord& in : input) QM_TRY(merge_relationship_row(conn, op, shape, in, ectx, rows));
    return rows;
}

}  // namespace quillmere::cypher::executor::merge
