// SET, REMOVE and DELETE on slot records: the variables' slots are found once, when the operator is built; each
// row's change goes through storage first (write.h), then the row's slots follow what was stored.
#include "cypher/executor/writes/update.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/writes/row_refresh.h"
#include "cypher/executor/writes/storage_writes.h"
#include "cypher/executor/writes/write_rows.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::writes {

namespace {


using record::Record;
using record::VariableLayout;
using storage::sqlite::Connection;
using types::Value;

// What every update of one operator reads: the connection, the record layout, the evaluation context, and the
// statement's write log with the refresh of this layout's records.
struct UpdateScope {
    Connection& conn;
    const WriteLayout& layout;
    eval::EvalContext& ectx;
    executor::writes::WriteLog& log;
    types::MemoryBudget& memory;
    const RowRefresh& refresh;

    Result<Value> evaluate(const ast::Expr& expr, const Record& record) const {
        return eval::eval_expr(expr, WriteRowView(layout, record), ectx);
    }
};

// The stored entity a row's variable names, once the record shows it may be changed.
Result<Target> checked_target(const UpdateScope& scope, const VariableLayout& slots, const Record& record) {
    Target target = resolve_target(scope.layout, slots, record);
    QM_TRY(check_update_target(scope.layout, slots, record, target));
    return target;
}

// SET v.p = x for one row.
Status set_property(const UpdateScope& scope, const VariableLayout& slots, const ast::Assignment& item,
                    Record& record) {
    QM_ASSIGN_OR_RETURN(const Target target, checked_target(scope, slots, record));
    if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(scope.conn, *edge));
        if (!seq) return ok_status();
        QM_ASSIGN_OR_RETURN(Value value, scope.evaluate(item.value, record));
        QM_TRY(validate_property_value(value));
        QM_TRY(storage::edge::set_edge_property_at(scope.conn, edge->src, edge->dst, edge->type, *seq, item.property,
                                                   value));
        QM_TRY(note_write(scope.log, scope.memory, target));
        set_property_slot(slots, record, item.property, std::move(value));
        return ok_status();
    }
    const auto* node = std::get_if<NodeTarget>(&target);
    if (node == nullptr) return ok_status();
    // The node is read before the value is evaluated, so a node that is gone fails without evaluating.
    QM_ASSIGN_OR_RETURN(const types::Node before, storage::node::get_node(scope.conn, node->id));
    QM_ASSIGN_OR_RETURN(Value value, scope.evaluate(item.value, record));
    QM_TRY(validate_property_value(value));
    QM_TRY(set_read_node_property(scope.conn, before, item.property, value));
    QM_TRY(note_write(scope.log, scope.memory, target));
    set_property_slot(slots, record, item.property, std::move(value));
    return ok_status();
}

// SET v = map and SET v += map for one row.
Status set_properties(const UpdateScope& scope, const VariableLayout& slots, const ir::SetProperties& op,
                      Record& record) {
    QM_ASSIGN_OR_RETURN(const Target target, checked_target(scope, slots, record));
    if (std::holds_alternative<std::monostate>(target)) return ok_status();
    const auto* edge = std::get_if<EdgeTarget>(&target);
    std::optional<std::uint64_t> seq;
    if (edge != nullptr) {
        QM_ASSIGN_OR_RETURN(seq, live_edge_seq(scope.conn, *edge));
        if (!seq) return ok_status();
    }
    QM_ASSIGN_OR_RETURN(const Value value, scope.evaluate(op.value, record));
    if (value.is_null()) return ok_status();
    const types::PropertyMap* given = value.if_map();
    if (given == nullptr) return executor::messages::set_properties_requires_map();
    PropertyChange change;
    if (edge != nullptr) {
        for (const auto& [key, entry] : *given) QM_TRY(validate_property_value(entry));
        QM_ASSIGN_OR_RETURN(change, write_edge_map(scope.conn, *edge, *seq, *given, op.merge));
    } else {
        QM_ASSIGN_OR_RETURN(change,
                            write_node_map(scope.conn, std::get<NodeTarget>(target).id, *given, op.merge));
    }
    QM_TRY(note_write(scope.log, scope.memory, target));
    rebind_property_slots(slots, record, change);
    return ok_status();
}

// SET v:A:B (`adds`) or REMOVE v:A:B for one row: the stored node changes, then the labels the record shows.
Status change_labels(const UpdateScope& scope, const VariableLayout& slots, const std::vector<std::string>& labels,
                     bool adds, Record& record) {
    QM_ASSIGN_OR_RETURN(const Target target, checked_target(scope, slots, record));
    const auto* node = std::get_if<NodeTarget>(&target);
    if (node == nullptr) return ok_status();
    QM_TRY(note_write(scope.log, scope.memory, target));
    if (adds) {
        QM_TRY(add_node_labels_indexed(scope.conn, node->id, labels));
        rebind_label_slots(scope.layout, slots, record, [&](types::List& held) { add_row_labels(held, labels); });
    } else {
        QM_TRY(remove_node_labels_indexed(scope.conn, node->id, labels));
        rebind_label_slots(scope.layout, slots, record,
                           [&](types::List& held) { remove_row_labels(held, labels); });
    }
    return ok_status();
}

// REMOVE v.p for one row.
Status remove_property(const UpdateScope& scope, const VariableLayout& slots, const std::string& key,
                       Record& record) {
    QM_ASSIGN_OR_RETURN(const Target target, checked_target(scope, slots, record));
    if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(scope.conn, *edge));
        if (!seq) return ok_status();
        QM_TRY(storage::edge::set_edge_property_at(scope.conn, edge->src, edge->dst, edge->type, *seq, key, Value()));
    } else if (const auto* node = std::get_if<NodeTarget>(&target)) {
        QM_TRY(remove_node_property_indexed(scope.conn, node->id, key));
    } else {
        return ok_status();
    }
    QM_TRY(note_write(scope.log, scope.memory, target));
    set_property_slot(slots, record, key, Value());
    return ok_status();
}

// DELETE's first phase for one expression of one row: what it names joins `lists`; a bare variable is marked.
Status collect(const UpdateScope& scope, const ast::Expr& expr, const std::optional<VariableLayout>& slots,
               Record& record, DeletionLists& lists) {
    if (!slots) {
        QM_ASSIGN_OR_RETURN(const Value value, scope.evaluate(expr, record));
        return collect_value_entities(value, lists);
    }
    const Value* own = scope.layout.shown(record, slots->own);
    if (own != nullptr && (own->if_list() != nullptr || own->if_path() != nullptr)) {
        QM_TRY(collect_value_entities(*own, lists));
    } else {
        QM_ASSIGN_OR_RETURN(const Target target, checked_target(scope, *slots, record));
        if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
            lists.edges.push_back(*edge);
        } else if (const auto* node = std::get_if<NodeTarget>(&target)) {
            lists.nodes.push_back(node->id);
        }
    }
    if (slots->deleted) record[*slots->deleted] = Value(true);
    return ok_status();
}

// The slots of the variables one update names: per SET or REMOVE item, or the one variable of a label or map SET;
// per DELETE expression, those of a bare variable.
std::vector<std::optional<VariableLayout>> named_slots(const ir::LogicalOp& op, const record::RecordSchema& schema) {
    std::vector<std::optional<VariableLayout>> slots;
    const auto add = [&](std::string_view variable) {
        slots.emplace_back(record::variable_layout(schema, variable));
    };
    switch (op.kind()) {
        case ir::OpKind::SetProperty:
            for (const ast::Assignment& item : op.get_if<ir::SetProperty>()->items) add(item.variable);
            break;
        case ir::OpKind::SetLabel: add(op.get_if<ir::SetLabel>()->variable); break;
        case ir::OpKind::SetProperties: add(op.get_if<ir::SetProperties>()->variable); break;
        case ir::OpKind::Remove:
            for (const ast::RemoveItem& item : op.get_if<ir::Remove>()->items) {
                const auto* label = item.get_if<ast::RemoveItem::Label>();
                add(label != nullptr ? label->variable : item.get_if<ast::RemoveItem::Property>()->variable);
            }
            break;
        case ir::OpKind::Delete:
            for (const ast::Expr& expr : op.get_if<ir::Delete>()->exprs) {
                const auto* variable = expr.kind.get_if<ast::ExprKind::Variable>();
                if (variable != nullptr) {
                    add(variable->name);
                } else {
                    slots.emplace_back();
                }
            }
            break;
        default:
            throw InternalError("internal error: build_update called on `" + std::string(op.op_name()) + "`");
    }
    return slots;
}

// An update operator: every input record changed in input order as it is pulled, then DELETE's deletions, then
// the records handed on as the store holds their entities after the last change (none where its rows are dropped).
class Update final : public Operator {
  public:
    Update(Connection& conn, const ir::LogicalOp& op, OperatorPtr input, record::RecordSchema schema,
           const executor::ExecContext& ctx, executor::QueryState& state)
        : conn_(conn), op_(op), input_(std::move(input)), schema_(std::move(schema)), state_(state),
          layout_(schema_),
          refresh_(schema_, state), ectx_(executor::make_eval_context(conn, ctx, state)),
          slots_(named_slots(op, schema_)), is_dropping_rows_(rows_dropped(op)), records_(&state.memory) {
        if (!(input_->schema() == schema_)) input_map_ = slot_map(input_->schema(), schema_);
    }

    RowStep next() override {
        if (!is_done_) {
            is_done_ = true;
            QM_TRY(run());
        }
        return records_.next();
    }

    const record::RecordSchema& schema() const override { return schema_; }

    // Every record is brought up to date once the last one has changed, and nothing below runs after that.
    std::optional<std::uint64_t> rows_current_as_of() const override { return current_as_of_; }

    void rewind() override {
        is_done_ = false;
        current_as_of_.reset();
        records_.clear();
        since_.clear();
        input_->rewind();
    }

  private:
    static bool rows_dropped(const ir::LogicalOp& op) {
        return std::visit(
            [](const auto& payload) {
                if constexpr (requires { payload.rows_dropped; }) {
                    return payload.rows_dropped;
                } else {
                    return false;
                }
            },
            op.payload());
    }

    Status run() {
        // A record is current as of the count before the first pull: a write below that runs while the input is
        // read may leave an earlier one behind.
        const std::uint64_t read_at = state_.writes.epoch();
        const UpdateScope scope{conn_, layout_, ectx_, state_.writes, state_.memory, refresh_};
        DeletionLists lists;
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> in, input_->next());
            if (!in) break;
            Record record = std::move(*in);
            if (!input_map_.empty()) {
                Record mapped = schema_.fresh_record();
                copy_mapped(record, input_map_, mapped);
                record = std::move(mapped);
            }
            QM_TRY(conn_.poll_interrupt());
            // An input that says how current its records are spares re-reading what the operators below it
            // already brought up to date (in a chain of writing clauses, every entity of every clause before).
            std::uint64_t since = input_->rows_current_as_of().value_or(read_at);
            QM_TRY(change(scope, record, since, lists));
            if (is_dropping_rows_) continue;
            QM_TRY(records_.push(std::move(record)));
            since_.push_back(since);
        }
        if (const auto* del = op_.get_if<ir::Delete>()) QM_TRY(delete_collected(conn_, lists, del->detach));
        // Each record is handed on as the store holds its entities after the last record's change.
        for (std::size_t at = 0; at < records_.records().size(); ++at) {
            QM_ASSIGN_OR_RETURN(since_[at], refresh_.refresh(conn_, records_.records()[at], since_[at]));
            layout_.fill_entities(records_.records()[at]);
        }
        current_as_of_ = state_.writes.epoch();
        return ok_status();
    }

    // The operator's change of one record. One item: the record first shows every change made so far (earlier
    // records' and earlier items'), then the item changes what its variable names and the record's slots of it,
    // then the record's other variables bound to the same entity read it afresh. DELETE only collects.
    Status change(const UpdateScope& scope, Record& record, std::uint64_t& current, DeletionLists& lists) {
        const auto run_item = [&](const VariableLayout& slots, const auto& item) -> Status {
            QM_ASSIGN_OR_RETURN(current, refresh_.refresh(conn_, record, current));
            QM_TRY(item());
            QM_TRY(refresh_entity_slot(conn_, slots, record));
            QM_ASSIGN_OR_RETURN(current, refresh_.refresh(conn_, record, current, slots.name));
            return ok_status();
        };
        switch (op_.kind()) {
            case ir::OpKind::SetProperty: {
                const auto& set = *op_.get_if<ir::SetProperty>();
                for (std::size_t at = 0; at < set.items.size(); ++at) {
                    const VariableLayout& slots = *slots_[at];
                    QM_TRY(run_item(slots, [&] { return set_property(scope, slots, set.items[at], record); }));
                }
                return ok_status();
            }
            case ir::OpKind::SetLabel: {
                const VariableLayout& slots = *slots_.front();
                return run_item(slots, [&] {
                    return change_labels(scope, slots, op_.get_if<ir::SetLabel>()->labels, true, record);
                });
            }
            case ir::OpKind::SetProperties: {
                const VariableLayout& slots = *slots_.front();
                return run_item(slots, [&] { return set_properties(scope, slots, *op_.get_if<ir::SetProperties>(), record); });
            }
            case ir::OpKind::Remove: {
                const auto& remove = *op_.get_if<ir::Remove>();
                for (std::size_t at = 0; at < remove.items.size(); ++at) {
                    const VariableLayout& slots = *slots_[at];
                    QM_TRY(run_item(slots, [&]() -> Status {
                        if (const auto* label = remove.items[at].get_if<ast::RemoveItem::Label>()) {
                            return change_labels(scope, slots, label->labels, false, record);
                        }
                        const auto& property = *remove.items[at].get_if<ast::RemoveItem::Property>();
                        return remove_property(scope, slots, property.property, record);
                    }));
                }
                return ok_status();
            }
            default: {
                const auto& del = *op_.get_if<ir::Delete>();
                QM_ASSIGN_OR_RETURN(current, refresh_.refresh(conn_, record, current));
                for (std::size_t at = 0; at < del.exprs.size(); ++at) {
                    QM_TRY(collect(scope, del.exprs[at], slots_[at], record, lists));
                }
                return ok_status();
            }
        }
    }

    Connection& conn_;
    const ir::LogicalOp& op_;
    OperatorPtr input_;
    record::RecordSchema schema_;
    executor::QueryState& state_;
    WriteLayout layout_;
    RowRefresh refresh_;
    eval::EvalContext ectx_;
    std::vector<std::optional<VariableLayout>> slots_;
    std::vector<std::optional<record::SlotId>> input_map_;  // input to schema_ slots; empty: the same layout
    bool is_dropping_rows_;
    bool is_done_ = false;
    std::optional<std::uint64_t> current_as_of_;  // once run: the write log's count its records are current as of
    HeldRecords records_;  // what the operator hands on
    std::vector<std::uint64_t> since_;  // per record, the write log's count when it was last current
};

}  // namespace

OperatorPtr build_update(Connection& conn, const ir::LogicalOp& op, OperatorPtr input, record::RecordSchema schema,
                         const executor::ExecContext& ctx, executor::QueryState& state) {
    return std::make_unique<Update>(conn, op, std::move(input), std::move(schema), ctx, state);
}

}  // namespace quillmere::cypher::executor::writes
