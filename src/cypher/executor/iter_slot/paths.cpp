// MaterializePath and ShortestPath on slot records.
#include "cypher/executor/iter_slot/paths.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/paths.h"
#include "cypher/record/key_buffer.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using record_v2::RecordSchema;
using types::Value;

record_v2::SlotId slot_of(const RecordSchema& schema, const std::string& name) {
    const std::optional<record_v2::SlotId> slot = schema.find(name);
    if (!slot) throw InternalError("path schema lacks the path variable");
    return *slot;
}

// Whether `root` names `variable`, or holds a subquery (which may).
bool names(const ast::Expr& root, std::string_view variable) {
    using ast::ExprKind;
    std::vector<const ast::Expr*> pending{&root};
    while (!pending.empty()) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        if (ast::push_subexpressions(expr, pending)) continue;
        if (const auto* named = expr.kind.get_if<ExprKind::Variable>()) {
            if (named->name == variable) return true;
        } else if (const auto* property = expr.kind.get_if<ExprKind::Property>()) {
            if (property->variable == variable) return true;
        } else if (const auto* test = expr.kind.get_if<ExprKind::HasLabel>()) {
            if (test->variable == variable) return true;
        } else if (!expr.kind.is<ExprKind::Literal>() && !expr.kind.is<ExprKind::Parameter>() &&
                   !expr.kind.is<ExprKind::Star>()) {
            return true;
        }
    }
    return false;
}

bool is_bare(const ast::Expr& expr, std::string_view variable) {
    const auto* named = expr.kind.get_if<ast::ExprKind::Variable>();
    return named != nullptr && named->name == variable;
}

// Whether the path `op` assembles from `row` would be null (path_of_row's tests, without its reads).
bool is_null_path(const ir::MaterializePath& op, const record_view::RecordView& row) {
    record::KeyBuffer key;
    bool has_node = false;
    for (const std::string& name : op.node_variables) {
        if (const Value* held = row.get(name); held != nullptr && held->is_null()) return true;
        const Value* id = row.get(key.set(name, "__id"));
        has_node = has_node || (id != nullptr && id->if_i64() != nullptr);
    }
    for (const std::string& name : op.rel_variables) {
        if (const Value* held = row.get(name); held != nullptr && held->is_null()) return true;
    }
    return !has_node;
}

}  // namespace

bool path_value_needed(const ir::MaterializePath& op, std::span<const ir::LogicalOp* const> above) {
    const std::string_view path = op.path_variable;
    const auto any_names = [path](const auto& items, const auto& expr_of) {
        return std::any_of(items.begin(), items.end(), [&](const auto& item) { return names(expr_of(item), path); });
    };
    for (const ir::LogicalOp* next : above) {
        switch (next->kind()) {
            case ir::OpKind::Skip:
            case ir::OpKind::Limit:
                break;
            case ir::OpKind::Filter:
                if (names(next->get_if<ir::Filter>()->predicate, path)) return true;
                break;
            case ir::OpKind::Sort:
                if (any_names(next->get_if<ir::Sort>()->items, [](const ast::SortItem& item) -> const ast::Expr& {
                        return item.expr;
                    })) {
                    return true;
                }
                break;
            case ir::OpKind::Project:
                return any_names(next->get_if<ir::Project>()->items,
                                 [](const ast::ReturnItem& item) -> const ast::Expr& { return item.expr; });
            case ir::OpKind::Aggregate: {
                const auto& aggregate = *next->get_if<ir::Aggregate>();
                if (any_names(aggregate.group_keys, [](const ast::Expr& key) -> const ast::Expr& { return key; })) {
                    return true;
                }
                for (const ir::AggregateExpr& each : aggregate.aggregates) {
                    const bool counts_path =
                        each.function == ir::AggregateFunction::Count && !each.distinct && is_bare(each.arg, path);
                    if (!counts_path && names(each.arg, path)) return true;
                    if (each.second_arg && names(*each.second_arg, path)) return true;
                }
                return false;
            }
            default:
                return true;
        }
    }
    return true;
}

MaterializePathSlotIter::MaterializePathSlotIter(SlotIterPtr input, const ir::MaterializePath& op, RecordSchema schema,
                                                 storage::sqlite::Connection& conn, bool value_needed)
    : input_(std::move(input)), op_(op), schema_(std::move(schema)), conn_(conn),
      input_map_(slot_map(input_->schema(), schema_)), path_slot_(slot_of(schema_, op.path_variable)),
      value_needed_(value_needed) {}

SlotStep MaterializePathSlotIter::next_slot() {
    while (true) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next_slot());
        if (!input) return input;
        if (!value_needed_) {
            // Only counted: reading every node and relationship of each path would cost far more than the walk.
            const bool is_null = is_null_path(op_, record_view::SlotView(input_->schema(), *input));
            Record out = schema_.fresh_record();
            copy_mapped(*input, input_map_, out);
            out[path_slot_] = is_null ? Value() : Value(true);
            return std::optional<Record>(std::move(out));
        }
        QM_ASSIGN_OR_RETURN(executor::path::RowPath assembled,
                            executor::path::path_of_row(conn_, op_, record_view::SlotView(input_->schema(), *input),
                                                        executor::path::RepeatedRelationship::Keep,
                                                        executor::path::EdgeProperties::FromStorage));
        if (assembled.drop) continue;
        Record out = schema_.fresh_record();
        copy_mapped(*input, input_map_, out);
        out[path_slot_] = assembled.path ? Value(std::move(*assembled.path)) : Value();
        return std::optional<Record>(std::move(out));
    }
}

ShortestPathSlotIter::ShortestPathSlotIter(SlotIterPtr input, const ir::ShortestPath& op, RecordSchema schema,
                                           storage::sqlite::Connection& conn, executor::MemoryBudget* budget)
    : input_(std::move(input)), op_(op), schema_(std::move(schema)), conn_(conn),
      input_map_(slot_map(input_->schema(), schema_)), path_slot_(slot_of(schema_, op.path_variable)),
      held_(budget) {}

SlotStep ShortestPathSlotIter::next_slot() {
    while (pending_.empty()) {
        held_.reset();
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next_slot());
        if (!input) return input;
        QM_ASSIGN_OR_RETURN(std::vector<types::PathValue> paths,
                            executor::path::shortest_paths_of_row(conn_, op_,
                                                                  record_view::SlotView(input_->schema(), *input)));
        if (paths.empty()) continue;
        Record base = schema_.fresh_record();
        copy_mapped(*input, input_map_, base);
        for (types::PathValue& path : paths) {
            Record out = base;
            out[path_slot_] = Value(std::move(path));
            QM_TRY(held_.grow(executor::values_bytes(out)));
            pending_.push_back(std::move(out));
        }
    }
    Record next = std::move(pending_.front());
    pending_.pop_front();
    return std::optional<Record>(std::move(next));
}

}  // namespace quillmere::cypher::iter_slot
