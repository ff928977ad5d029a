// Slot schema inference: which row keys the rows of each plan operator carry, in which slot order, and which
// properties the plan reads on each variable. The streaming executor builds one schema per operator from these,
// and the order here is the layout every iterator above relies on.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::schema_infer {

// Variable name -> the property keys the plan reads or writes through it, each set in ascending byte order.
using PropertyRefs = std::map<std::string, std::set<std::string>, std::less<>>;

// Records into `refs` every property reference of the whole plan. Never fails; stack use is bounded by the plan
// height (ir::kMaxPlanDepth) and does not grow with the depth of an expression.
void collect_property_refs(const ir::LogicalOp& plan, PropertyRefs& refs);

// The schema of the rows `op` produces, given the plan's property references. Never fails; only reads `refs`.
record::RecordSchema infer_with_props(const ir::LogicalOp& op, const PropertyRefs& refs);

// infer_with_props of every operator of `plan` (ir::for_each_operator's), each inferred once from its inputs'
// (so a schema extends its input's names in place, sharing them). For a caller that asks for the schemas
// of many operators of one plan: asking infer_with_props of each would infer everything below each again. Keyed
// by operator; valid while the plan's operators live.
std::unordered_map<const ir::LogicalOp*, record::RecordSchema> infer_all(const ir::LogicalOp& plan,
                                                                         const PropertyRefs& refs);

// The operators whose schemas `op`'s schema is built from, in order: its input (none for an aggregation and for
// the statement's result projection unless it has a `*` item, which start afresh), both sides of a cross product or join, a
// Create's input then its ops, a Union's first branch.
std::vector<const ir::LogicalOp*> schema_inputs(const ir::LogicalOp& op);

// `op`'s schema given the schemas of schema_inputs(op), in that order (a mismatch in number throws
// InternalError). infer_with_props is this applied bottom-up; a builder that already holds its inputs' schemas
// calls it directly.
record::RecordSchema infer_over_inputs(const ir::LogicalOp& op, std::span<const record::RecordSchema* const> inputs,
                                       const PropertyRefs& refs);

using SchemasByOp = std::unordered_map<const ir::LogicalOp*, record::RecordSchema>;

// Adds to `done` the schema of `op` and of every operator under it that `done` lacks, each from its inputs'
// (schema_inputs) by `infer_one(op, input_schemas)`, bottom-up on a heap work list: the same stack at any height.
// With `keep_inputs` false an input's schema is dropped once the operator over it has its own. Returns `op`'s.
template <class InferOne>
const record::RecordSchema& infer_below(const ir::LogicalOp& op, SchemasByOp& done, bool keep_inputs,
                                        const InferOne& infer_one) {
    struct Pending {
        const ir::LogicalOp* op;
        bool inputs_pushed;
    };
    std::vector<Pending> pending{{&op, false}};
    while (!pending.empty()) {
        Pending& top = pending.back();
        const ir::LogicalOp* current = top.op;
        if (done.contains(current)) {
            pending.pop_back();
            continue;
        }
        const std::vector<const ir::LogicalOp*> inputs = schema_inputs(*current);
        if (!top.inputs_pushed) {
            top.inputs_pushed = true;
            for (const ir::LogicalOp* input : inputs) pending.push_back({input, false});
            continue;
        }
        pending.pop_back();
        std::vector<const record::RecordSchema*> input_schemas;
        input_schemas.reserve(inputs.size());
        for (const ir::LogicalOp* input : inputs) input_schemas.push_back(&done.at(input));
        record::RecordSchema schema = infer_one(*current, std::span<const record::RecordSchema* const>(input_schemas));
        if (!keep_inputs) {
            for (const ir::LogicalOp* input : inputs) done.erase(input);
        }
        done.insert_or_assign(current, std::move(schema));
    }
    return done.at(&op);
}

// One column a `*` item gives: its name, and whether its value is the variable's (a node or relationship rebuilt
// whole where the row binds one) rather than the slot of that name copied as it is.
struct StarColumn {
    std::string name;
    bool is_variable;
};

// The columns a `*` item gives over rows of `input`. WITH * (`is_return` false): every slot, in slot order, copied.
// RETURN *: the variables bound to a node or a relationship in ascending name order, then the other variables and
// plain columns in slot order; never a variable's own keys ("v.k", "v.__id"), nor a variable missing from a
// non-empty `star_scope` (ir::Project::star_scope). A variable UNWIND binds (its slots name both a node's and a
// relationship's keys) may hold either or any other value, so it stays among the plain columns.
std::vector<StarColumn> star_columns(const record::RecordSchema& input, bool is_return,
                                     std::span<const std::string> star_scope);

// ---- the pieces schemas are made of ----
// v, v.__id, v.__label, v.__labels.
void add_node_metadata(record::RecordSchema& schema, std::string_view variable);
// v, v.__src, v.__dst, v.__type, v.__edge_seq.
void add_edge_metadata(record::RecordSchema& schema, std::string_view variable);
// "v.k" for each key referenced on v, ascending.
void add_referenced_props(record::RecordSchema& schema, std::string_view variable, const PropertyRefs& refs);
// Every name of `names` in order.
void extend_with(record::RecordSchema& schema, std::span<const std::string> names);
// The slots a MERGE pattern binds.
void populate_pattern_bindings(record::RecordSchema& schema, const ast::Pattern& pattern, const PropertyRefs& refs);

// ---- the reference walks ----
void walk_expr(const ast::Expr& expr, PropertyRefs& refs);
void walk_pattern(const ast::Pattern& pattern, PropertyRefs& refs);
void walk_set_item(const ast::SetItem& item, PropertyRefs& refs);

}  // namespace quillmere::cypher::schema_infer
