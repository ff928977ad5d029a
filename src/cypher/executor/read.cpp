// The label scan as named rows, UNWIND over rows already produced, and a bound relationship's reading: what the
// correlated executor and first_match share. The lookups that replace a filtered scan are in lookup.cpp.
#include "cypher/executor/read.h"

#include <algorithm>
#include <string>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"
#include "cypher/record/reserved_keys.h"
#include "storage/node/label_cursor.h"
#include "types/text.h"

namespace quillmere::cypher::executor::read {

namespace {

using types::Value;

// The row of one UNWIND element: a copy of the input row with `variable` bound to the element. A node is bound
// with its flattened keys, a relationship as the value itself plus its ends, type and properties.
record::NamedRecord unwound_row(const record::NamedRecord& input, const std::string& variable,
                                const std::string& src_key, const std::string& dst_key, const std::string& type_key,
                                const Value& element) {
    // The whole input row is copied first, so the new row keeps its other bindings and only the
    // columns set below change.
    record::NamedRecord row = input;
    if (const types::Node* node = element.if_node()) {
        util::populate_node_bindings(row, *node, variable);
    } else if (const types::Edge* edge = element.if_edge()) {
        row.set(variable, element);
        // Ids are unsigned 64-bit and rows hold signed integers, so the cast keeps the bits and
        // bound_single_hop casts them back. An id of 2^64 - 1 is carried as -1.
        row.set(src_key, Value(static_cast<std::int64_t>(edge->src.value)));
        row.set(dst_key, Value(static_cast<std::int64_t>(edge->dst.value)));
        // No sequence column is written here. bound_single_hop then takes the sequence from the
        // edge value bound under `variable`.
        row.set(type_key, Value(edge->label));
        for (const auto& [key, value] : edge->properties) {
            // Properties share the `variable.` prefix with the ends and type set above, so a
            // stored key `__src` would land on the same column; reserved keys are left out.
            if (!record::is_reserved_property(key)) row.set(variable + "." + key, value);
        }
    } else {
        row.set(variable, element);
    }
    return row;
}

}  // namespace

Result<Rows> exec_scan(storage::sqlite::Connection& conn, const ir::Scan& op, const ExecContext&) {
    // Each node becomes its row as it is read; the label is never held decoded beside its rows.
    storage::node::NodeLabelCursor cursor(conn, op.label);
    Rows rows;
    for (cursor.seek_to_first(); cursor.valid(); cursor.next()) {
        QM_ASSIGN_OR_RETURN(const types::Node node, cursor.node());
        rows.push_back(util::node_to_record(node, op.variable));
    }
    // The loop also stops when the cursor fails, so the status has to be checked before the rows
    // are returned as the full label.
    QM_TRY(cursor.status());
    return rows;
}

// Rows keep the input's order and, within it, the list's order. Inputs whose lists are [1, 2],
// null and [] give two rows in all, both from the first.
Result<Rows> unwind_rows(storage::sqlite::Connection& conn, const ir::Unwind& op,
                         std::span<const record::NamedRecord> input, const record::NamedRecord* outer,
                         const ExecContext& ctx) {
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    const std::string src_key = op.variable + ".__src";
    const std::string dst_key = op.variable + ".__dst";
    const std::string type_key = op.variable + ".__type";
    Rows rows;
    for (const record::NamedRecord& row : input) {
        // The row merged with `outer` serves the evaluation only: unwound_row below copies `row`,
        // so entries found only in `outer` do not reach the output.
        Result<Value> evaluated = outer == nullptr ? eval::eval_expr(op.expr, row, ectx)
                                                   : eval::eval_expr(op.expr, util::with_missing_entries(row, *outer), ectx);
        QM_ASSIGN_OR_RETURN(Value value, std::move(evaluated));
        if (value.is_null()) continue;
        const types::List* list = value.if_list();
        // Any other value than a list or null fails the whole call, and the rows gathered so far
        // are dropped with it.
        if (list == nullptr) return messages::unwind_requires_list(types::to_string(value));
        for (const Value& element : *list) {
            // Polled per element rather than per input row, because one row's list can be long.
            QM_TRY(conn.poll_interrupt());
            rows.push_back(unwound_row(row, op.variable, src_key, dst_key, type_key, element));
        }
    }
    return rows;
}

// A null `own` means unbound, whatever the other arguments hold. Otherwise the result has either
// exactly one edge or names_nothing set.
BoundRelationship bound_single_hop(const types::Value* own, const types::Value* src, const types::Value* dst,
                                   const types::Value* type, const types::Value* seq) {
    BoundRelationship bound;
    if (own == nullptr) return bound;
    bound.is_bound = true;
    const types::Edge* edge_value = own->if_edge();
    // The separate columns win over the edge value, but only as a full set of the right types. If
    // one is missing or mistyped, all are ignored and the edge value is tried.
    if (src != nullptr && src->if_i64() != nullptr && dst != nullptr && dst->if_i64() != nullptr &&
        type != nullptr && type->if_string() != nullptr) {
        NamedEdge edge{*type->if_string(), types::NodeId(static_cast<std::uint64_t>(*src->if_i64())),
                       types::NodeId(static_cast<std::uint64_t>(*dst->if_i64())), std::nullopt};
        // Without an integer `seq` or an edge value, the edge's sequence stays nullopt.
        if (seq != nullptr && seq->if_i64() != nullptr) {
            edge.seq = *seq->if_i64();
        } else if (edge_value != nullptr) {
            edge.seq = edge_value->seq;
        }
        bound.edges.push_back(std::move(edge));
    } else if (edge_value != nullptr) {
        bound.edges.push_back(NamedEdge{edge_value->label, edge_value->src, edge_value->dst, edge_value->seq});
    } else {
        // Reached, for example, when `own` points to a null value: the variable is bound, yet no
        // relationship can be read from it.
        bound.names_nothing = true;
    }
    return bound;
}

BoundRelationship bound_walk(const types::Value* own) {
    BoundRelationship bound;
    if (own == nullptr) return bound;
    bound.is_bound = true;
    // An empty list is still a bound walk: it returns with no edges and without setting
    // names_nothing, unlike a value that is no list.
    const types::List* list = own->if_list();
    if (list == nullptr) {
        bound.names_nothing = true;
        return bound;
    }
    for (const types::Value& element : *list) {
        const types::Edge* edge = element.if_edge();
        if (edge == nullptr) {
            bound.names_nothing = true;
            // Edges gathered before the bad element are dropped, so a list of an edge and then the
            // number 5 yields no edges, not a partial walk.
            bound.edges.clear();
            return bound;
        }
        bound.edges.push_back(NamedEdge{edge->label, edge->src, edge->dst, edge->seq});
    }
    return bound;
}

const types::List* walk_binding(const types::Value& value) {
    const types::List* list = value.if_list();
    // An empty list holds nothing that marks it as a walk, and all_of below would accept it, so it
    // is turned away first. The returned pointer refers into `value` and lasts only as long as it
    // does.
    if (list == nullptr || list->empty()) return nullptr;
    const bool all_edges =
        std::all_of(list->begin(), list->end(), [](const types::Value& item) { return item.if_edge() != nullptr; });
    return all_edges ? list : nullptr;
}

}  // namespace quillmere::cypher::executor::read
