// MERGE after other clauses: the pattern is merged once per input row, its properties evaluated against that row.
// Every match yields a row of its own; an earlier row's writes are visible to a later row's search, so rows that
// merge the same pattern create it once. A relationship pattern is matched whole: its ends the row does not bind
// are found with it, or created with it, one set per row.
#include "cypher/executor/merge.h"

#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/write.h"
#include "cypher/executor/write_target.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::merge {

namespace {

using write::RowNode;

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

std::optional<types::NodeId> bound_id(const RowNode& end) {
    if (end.state != RowNode::State::Node) return std::nullopt;
    return end.id;
}

Status merge_relationship_row(Connection& conn, const ir::MatchMerge& op, const RelationshipShape& shape,
                              const record::NamedRecord& in, eval::EvalContext& ectx, Rows& rows) {
    // Each end the row binds is a node, or null, which leaves the row out (OPTIONAL MATCH bound nothing) and
    // writes nothing for it; an end it does not bind is searched for or created; any other value fails.
    QM_ASSIGN_OR_RETURN(const RowNode first_end, write::resolve_pattern_node(in, *shape.first->variable));
    QM_ASSIGN_OR_RETURN(const RowNode last_end, write::resolve_pattern_node(in, *shape.last->variable));
    if (first_end.state == RowNode::State::Null || last_end.state == RowNode::State::Null) return ok_status();
    const std::optional<types::NodeId> first_bound = bound_id(first_end);
    const std::optional<types::NodeId> last_bound = bound_id(last_end);
    QM_ASSIGN_OR_RETURN(const RelationshipMerge merged,
                        merge_relationship_pattern(conn, *shape.first, *shape.rel, *shape.last, first_bound,
                                                   last_bound, in, ectx));
    const bool is_loop = *shape.first->variable == *shape.last->variable;
    record::NamedRecord row = in;
    for (const PatternMatch& match : merged.matches) {
        // The ends the row did not bind are the ones this match found or created.
        if (!first_bound) {
            QM_ASSIGN_OR_RETURN(const types::Node first, storage::node::get_node(conn, match.first));
            rebind_node(row, first, *shape.first->variable);
        }
        if (!last_bound && !is_loop) {
            QM_ASSIGN_OR_RETURN(const types::Node last, storage::node::get_node(conn, match.last));
            rebind_node(row, last, *shape.last->variable);
        }
        // The items keep `row` current, so the next match's items and the later clauses see their writes.
        QM_TRY(apply_merge_items(conn, merged.was_created ? op.on_create : op.on_match,
                                 MergedEntity{shape.rel->variable, match.edge}, row, ectx));
        record::NamedRecord out = row;
        QM_ASSIGN_OR_RETURN(types::Node first_now, storage::node::get_node(conn, match.first));
        QM_ASSIGN_OR_RETURN(types::Node last_now, storage::node::get_node(conn, match.last));
        QM_TRY(bind_merged_edge(conn, out, match.edge, shape.rel->variable, op.pattern.path_variable, first_now,
                                last_now));
        rows.push_back(std::move(out));
    }
    return ok_status();
}

}  // namespace

Result<Rows> exec_match_merge(Connection& conn, const ir::MatchMerge& op, const ExecContext& ctx) {
    QM_ASSIGN_OR_RETURN(const Rows input, run_subtree(conn, *op.input, ctx));
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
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
