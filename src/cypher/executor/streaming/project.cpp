// Project: RETURN and WITH items evaluated into a record of the projected schema, one per input record.
#include "cypher/executor/streaming/project.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/reserved_keys.h"
#include "types/hash.h"
#include "types/internal_error.h"
#include "types/reclaimer.h"
#include "types/text.h"

namespace quillmere::cypher::executor::streaming {

namespace {

using ast::ExprKind;
using record::Record;
using record::RecordSchema;
using record::SlotId;
using types::Value;

bool holds_true(const Record& record, std::optional<SlotId> slot) {
    if (!slot) return false;
    const bool* flag = record.at(*slot).if_bool();
    return flag != nullptr && *flag;
}

// Whether `schema` has any "variable.k" name.
bool holds_fields_of(const RecordSchema& schema, std::string_view variable) {
    return std::any_of(schema.names().begin(), schema.names().end(), [variable](const std::string& name) {
        return name.size() > variable.size() && name[variable.size()] == '.' && name.starts_with(variable);
    });
}

}  // namespace

void Project::plan_star(std::span<const schema_infer::StarColumn> star,
                        const record::VariableLayouts& input_layouts) {
    const RecordSchema& in = input_->schema();
    for (const schema_infer::StarColumn& column : star) {
        const std::optional<SlotId> out = schema_.find(column.name);
        const std::optional<SlotId> held = in.find(column.name);
        if (!out || !held) throw InternalError("projection schema lacks a column of `*`");
        Plan plan{nullptr, *out, std::nullopt, held, false, std::nullopt, {}, false, std::nullopt};
        if (column.is_variable) {
            // The entity its "v.__entity" slot holds, else what the evaluator reads for the bare variable.
            plan.entity = input_layouts.of(column.name).entity;
            plan.is_star_variable = true;
            const ast::Expr& variable =
                star_variables_.emplace_back(ast::ExprKind(ast::ExprKind::Variable{column.name}));
            plan.bound.emplace(variable, in, input_layouts);
        }
        plans_.push_back(std::move(plan));
    }
}

Project::Project(OperatorPtr input, std::span<const ast::ReturnItem> items, RecordSchema schema,
                 const record::VariableLayouts& input_layouts, storage::sqlite::Connection& conn,
                 const executor::ExecContext& ctx, executor::QueryState& state, bool packs_entities,
                 std::span<const schema_infer::StarColumn> star)
    : input_(std::move(input)), schema_(std::move(schema)), input_layouts_(&input_layouts),
      ectx_(executor::make_eval_context(conn, ctx, state)) {
    // The items of one record count together until the next pull, when the record has moved on.
    ectx_.hold_rows(true);
    const RecordSchema& in = input_->schema();
    for (const ast::ReturnItem& item : items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            plan_star(star, input_layouts);
            continue;
        }
        const std::string default_name = eval::column_name::expr_to_column_name(item.expr);
        const std::string& name = item.alias ? *item.alias : default_name;
        const std::optional<SlotId> out = schema_.find(name);
        if (!out) continue;
        Plan plan{&item.expr, *out, std::nullopt, std::nullopt, false, std::nullopt, {}, false, std::nullopt};
        if (const auto* property = item.expr.kind.get_if<ExprKind::Property>()) {
            plan.deleted = input_layouts.of(property->variable).deleted;
            plan.property = true;
            // A property named like the whole-entity slot is not in that slot: the evaluator's rules read it.
            if (property->key == record::kEntityKey) {
                plan.bound.emplace(item.expr, in, input_layouts);
                plans_.push_back(std::move(plan));
                continue;
            }
        }
        if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) {
            if (packs_entities && holds_fields_of(in, variable->name)) {
                // The entity the evaluator rebuilds, copied in place where the input holds it whole.
                plan.entity = input_layouts.of(variable->name).entity;
                plan.bound.emplace(item.expr, in, input_layouts);
                plans_.push_back(std::move(plan));
                continue;
            }
            if (!packs_entities) {
                const std::string prefix = variable->name + ".";
                const std::span<const std::string> names = in.names();
                for (std::size_t position = 0; position < names.size(); ++position) {
                    if (!names[position].starts_with(prefix)) continue;
                    const std::string carried = name + names[position].substr(variable->name.size());
                    if (std::optional<SlotId> to = schema_.find(carried)) {
                        plan.carried.emplace_back(record::to_slot_id(position), *to);
                    }
                }
            }
        }
        if (std::optional<SlotId> stored = in.find(default_name)) {
            plan.copy = stored;
        } else if (name != default_name && eval::is_aggregate_call(item.expr)) {
            plan.copy = in.find(name);
        }
        // An item copied from its slot is evaluated only where the copy gives no answer (a Null property slot, a
        // deleted entity's property), which most queries never meet: it is bound at its first evaluation.
        if (!plan.copy) plan.bound.emplace(item.expr, in, input_layouts);
        plans_.push_back(std::move(plan));
    }
}

RowStep Project::next() {
    // Most rows build nothing that is counted.
    if (ectx_.built() != 0) ectx_.release_built();
    QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next());
    if (!input) return input;
    Record out = spare_.take(schema_.size());
    for (Plan& plan : plans_) {
        if (plan.expr == nullptr && !plan.is_star_variable) {
            out[plan.out] = input->at(*plan.copy);
            continue;
        }
        for (const auto& [from, to] : plan.carried) out[to] = input->at(from);
        // WITH v AS w with no own slot for v: its carried slots are all of it, and w's own slot stays unset.
        if (!plan.carried.empty() && !plan.copy) continue;
        if (plan.entity) {
            const Value& held = input->at(*plan.entity);
            if (held.if_node() != nullptr || held.if_edge() != nullptr) {
                out[plan.out] = held;
                continue;
            }
        }
        // A deleted entity's property is evaluated, so the evaluator's rule for deleted entities decides.
        if (plan.copy && !plan.is_star_variable && !holds_true(*input, plan.deleted)) {
            const Value& held = input->at(*plan.copy);
            // A Null "v.k" slot is no answer where v binds no entity (an unwound integer or date): the
            // evaluator's rules read v itself then.
            if (!plan.property || !held.is_null()) {
                out[plan.out] = held;
                continue;
            }
        }
        if (!plan.bound) plan.bound.emplace(*plan.expr, input_->schema(), *input_layouts_);
        QM_ASSIGN_OR_RETURN(out[plan.out], plan.bound->evaluate(*input, ectx_));
    }
    input_->take_back(*input);
    return std::optional<Record>(std::move(out));
}

}  // namespace quillmere::cypher::executor::streaming
