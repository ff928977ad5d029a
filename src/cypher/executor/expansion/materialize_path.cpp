// MaterializePath: the named path of a pattern assembled from each record's bindings.
#include "cypher/executor/expansion/materialize_path.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/expansion/path_slot.h"
#include "cypher/executor/expansion/path_values.h"
#include "cypher/executor/operator.h"
#include "cypher/record/key_buffer.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using record::Record;
using record::RecordSchema;
using types::Value;

}  // namespace

// Takes the input's schema through `input_`, because the parameter has already been moved from;
// this relies on `input_` and `schema_` being declared before the members built from them.
// `nodes_` and `rels_` keep pointers into `input_layouts`, in the order `op` names the variables.
MaterializePath::MaterializePath(OperatorPtr input, const ir::MaterializePath& op, RecordSchema schema,
                                 const record::VariableLayouts& input_layouts, storage::sqlite::Connection& conn, const executor::ExecContext& ctx,
                                 executor::QueryState& state,
                                 bool value_needed)
    : input_(std::move(input)), schema_(std::move(schema)), conn_(conn),
      ectx_(executor::make_eval_context(conn, ctx, state)), input_map_(slot_map(input_->schema(), schema_)),
      path_slot_(slot_of(schema_, op.path_variable)), value_needed_(value_needed) {
    const RecordSchema& in = input_->schema();
    for (const std::string& name : op.node_variables) nodes_.push_back(&input_layouts.of(name));
    for (const std::string& name : op.rel_variables) {
        // A deque leaves its elements in place as it grows, so the expression handed to
        // `rel_values_` stays valid when later ones are added.
        const ast::Expr& variable = rel_exprs_.emplace_back(ast::ExprKind(ast::ExprKind::Variable{name}));
        rels_.push_back(&input_layouts.of(name));
        rel_values_.emplace_back(variable, in, input_layouts);
    }
}

// Must agree with path_of_bindings, or the slot would be null for different records depending on
// `value_needed_`. A node counts as bound only if its id slot holds an integer, so a record with
// no null variable still gives a null path when no id slot does.
bool MaterializePath::is_null_path(const Record& record) const {
    bool has_node = false;
    for (const record::VariableLayout* node : nodes_) {
        if (node->own && record[*node->own].is_null()) return true;
        has_node = has_node || (node->id && record[*node->id].if_i64() != nullptr);
    }
    return std::any_of(rels_.begin(), rels_.end(), [&record](const record::VariableLayout* rel) {
        return rel->own && record[*rel->own].is_null();
    }) || !has_node;
}

RowStep MaterializePath::next() {
    std::vector<NodeBinding> nodes(nodes_.size());
    std::vector<RelBinding> rels(rels_.size());
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next());
        if (!input) return input;
        Record out = schema_.fresh_record();
        copy_mapped(*input, input_map_, out);
        if (!value_needed_) {
            // Only counted: reading every node and relationship of each path would cost far more than the walk.
            out[path_slot_] = is_null_path(*input) ? Value() : Value(true);
            return std::optional<Record>(std::move(out));
        }
        for (std::size_t at = 0; at < nodes_.size(); ++at) {
            // These point into `input`, which outlives the assembly below. A variable without such
            // a slot gets nullptr, which path_of_bindings passes over.
            nodes[at] = {nodes_[at]->own ? &(*input)[*nodes_[at]->own] : nullptr,
                         nodes_[at]->id ? &(*input)[*nodes_[at]->id] : nullptr};
        }
        for (std::size_t at = 0; at < rels_.size(); ++at) {
            const std::optional<record::SlotId> own = rels_[at]->own;
            RelBinding& rel = rels[at];
            rel.own = own ? &(*input)[*own] : nullptr;
            rel.edge.reset();
            // The relationship the record binds under the name; its own slot holding an edge value is none.
            Value scratch;
            QM_ASSIGN_OR_RETURN(const Value* value, rel_values_[at].evaluate_ref(*input, scratch, ectx_));
            // Compared by address, not content: a value in the own slot, such as a variable-length
            // list, reaches path_of_bindings through `rel.own` instead. The edge is copied because
            // `scratch` ends with this iteration.
            if (value != rel.own && value->if_edge() != nullptr) rel.edge = *value->if_edge();
        }
        // May move the edges out of `rels`. For two bound nodes joined by a three-edge list, it
        // reads both nodes, walks the edges to four nodes, then puts the bound end node last.
        QM_ASSIGN_OR_RETURN(std::optional<types::PathValue> assembled,
                            path_of_bindings(conn_, nodes, rels));
        Value path = assembled ? Value(std::move(*assembled)) : Value();
        // A path holds its nodes and relationships whole, properties included: a value built like any other,
        // counted in place of the previous record's.
        ectx_.release_built();
        // Measured before the move below empties `path`; a refused charge returns the error and no
        // record.
        QM_TRY(ectx_.charge_built(types::value_bytes(path)));
        out[path_slot_] = std::move(path);
        return std::optional<Record>(std::move(out));
    }
}

}  // namespace quillmere::cypher::executor::expansion
