// SET, REMOVE and DELETE on slot records: the variables' slots are found once, when the operator is built; each
// row's change goes through storage first (write.h), then the row's slots follow what was stored.
#include "cypher/executor/iter_slot/write_update.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/iter_slot/row_refresh.h"
#include "cypher/executor/iter_slot/write_rows.h"
#include "types/memory_budget.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/write.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace quillmere::cypher::iter_slot {

namespace {

namespace write = executor::write;

using record_v2::Record;
using storage::sqlite::Connection;
using types::Value;

// What every update of one operator reads: the connection, the record layout, the evaluation context, and the
// statement's write log with the refresh of this layout's records.
struct UpdateScope {
    Connection& conn;
    const WriteLayout& layout;
    // Held as a non-const reference so that the const evaluate below can still pass a context that
    // evaluation may change.
    eval::EvalContext& ectx;
    executor::WriteLog& log;
    types::MemoryBudget& memory;
    const RowRefresh& refresh;

    // The expression reads the record as it stands now, so it sees what earlier items have already
    // put into the slots.
    Result<Value> evaluate(const ast::Expr& expr, const Record& record) const {
        return eval::eval_expr(expr, WriteRowView(layout, record), ectx);
    }
};

// The stored entity a row's variable names, once the record shows it may be changed.
Result<write::Target> checked_target(const UpdateScope& scope, const VariableSlots& slots, const Record& record) {
    // A target of std::monostate names no entity; the callers then leave the row unchanged instead
    // of failing.
    write::Target target = resolve_target(scope.layout, slots, record);
    QM_TRY(check_update_target(scope.layout, slots, record, target));
    return target;
}

// SET v.p = x for one row.
Status set_property(const UpdateScope& scope, const VariableSlots& slots, const ast::Assignment& item,
                    Record& record) {
    QM_ASSIGN_OR_RETURN(const write::Target target, checked_target(scope, slots, record));
    if (const auto* edge = std::get_if<write::EdgeTarget>(&target)) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, write::live_edge_seq(scope.conn, *edge));
        // A relationship that is no longer live is skipped without an error and before the value
        // is evaluated, unlike a missing node below, which fails.
        if (!seq) return ok_status();
        QM_ASSIGN_OR_RETURN(Value value, scope.evaluate(item.value, record));
        // The check comes before the storage call, so a value that cannot be a property ends the
        // statement with this row's relationship untouched.
        QM_TRY(write::validate_property_value(value));
        QM_TRY(storage::edge::set_edge_property_at(scope.conn, edge->src, edge->dst, edge->type, *seq, item.property,
                                                   value));
        // The log entry is what lets the refreshes in run_update find other records and variables
        // bound to this entity; without it they would go on showing the old value.
        QM_TRY(note_write(scope.log, scope.memory, target));
        // The value is moved only here, since the check and the storage call above still had to
        // read it.
        set_property_slot(slots, record, item.property, std::move(value));
        return ok_status();
    }
    const auto* node = std::get_if<write::NodeTarget>(&target);
    if (node == nullptr) return ok_status();
    // The node is read before the value is evaluated, so a node that is gone fails without evaluating.
    QM_ASSIGN_OR_RETURN(const types::Node before, storage::node::get_node(scope.conn, node->id));
    QM_ASSIGN_OR_RETURN(Value value, scope.evaluate(item.value, record));
    QM_TRY(write::validate_property_value(value));
    QM_TRY(write::set_read_node_property(scope.conn, before, item.property, value));
    QM_TRY(note_write(scope.log, scope.memory, target));
    set_property_slot(slots, record, item.property, std::move(value));
    return ok_status();
}

// SET v = map and SET v += map for one row.
Status set_properties(const UpdateScope& scope, const VariableSlots& slots, const ir::SetProperties& op,
                      Record& record) {
    QM_ASSIGN_OR_RETURN(const write::Target target, checked_target(scope, slots, record));
    if (std::holds_alternative<std::monostate>(target)) return ok_status();
    const auto* edge = std::get_if<write::EdgeTarget>(&target);
    // Stays empty for a node; the edge branch further down may dereference it because a
    // relationship without a live sequence number has returned by then.
    std::optional<std::uint64_t> seq;
    if (edge != nullptr) {
        QM_ASSIGN_OR_RETURN(seq, write::live_edge_seq(scope.conn, *edge));
        if (!seq) return ok_status();
    }
    QM_ASSIGN_OR_RETURN(const Value value, scope.evaluate(op.value, record));
    // A null right-hand side changes nothing, even without merge: SET v = null leaves the stored
    // properties as they are. Any other value that is not a map is an error.
    if (value.is_null()) return ok_status();
    const types::PropertyMap* given = value.if_map();
    if (given == nullptr) return executor::messages::set_properties_requires_map();
    write::PropertyChange change;
    if (edge != nullptr) {
        // All entries are checked before the write, so one unsuitable value among three leaves the
        // relationship as it was.
        for (const auto& [key, entry] : *given) QM_TRY(write::validate_property_value(entry));
        QM_ASSIGN_OR_RETURN(change, write::write_edge_map(scope.conn, *edge, *seq, *given, op.merge));
    } else {
        QM_ASSIGN_OR_RETURN(change,
                            write::write_node_map(scope.conn, std::get<write::NodeTarget>(target).id, *given, op.merge));
    }
    QM_TRY(note_write(scope.log, scope.memory, target));
    // The slots are rebound from the change the write returned, not from the given map, so they
    // follow what was stored whether the map replaced or was merged.
    rebind_property_slots(slots, record, change);
    return ok_status();
}

// SET v:A:B (`adds`) or REMOVE v:A:B for one row: the stored node changes, then the labels the record shows.
Status change_labels(const UpdateScope& scope, const VariableSlots& slots, const std::vector<std::string>& labels,
                     bool adds, Record& record) {
    QM_ASSIGN_OR_RETURN(const write::Target target, checked_target(scope, slots, record));
    const auto* node = std::get_if<write::NodeTarget>(&target);
    // Labels belong to nodes only: a relationship, or a variable that names nothing, is passed
    // over without an error.
    if (node == nullptr) return ok_status();
    QM_TRY(note_write(scope.log, scope.memory, target));
    if (adds) {
        QM_TRY(write::add_node_labels_indexed(scope.conn, node->id, labels));
        // The callback edits the label list the record holds, by the same labels that storage has
        // just been given, so the node need not be read again here.
        rebind_label_slots(scope.layout, slots, record, [&](types::List& held) { write::add_row_labels(held, labels); });
    } else {
        QM_TRY(write::remove_node_labels_indexed(scope.conn, node->id, labels));
        rebind_label_slots(scope.layout, slots, record,
                           [&](types::List& held) { write::remove_row_labels(held, labels); });
    }
    return ok_status();
}

// REMOVE v.p for one row.
Status remove_property(const UpdateScope& scope, const VariableSlots& slots, const std::string& key,
                       Record& record) {
    QM_ASSIGN_OR_RETURN(const write::Target target, checked_target(scope, slots, record));
    if (const auto* edge = std::get_if<write::EdgeTarget>(&target)) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, write::live_edge_seq(scope.conn, *edge));
        if (!seq) return ok_status();
        // A relationship's property is removed by writing null under its key, while a node has a
        // removal call of its own.
        QM_TRY(storage::edge::set_edge_property_at(scope.conn, edge->src, edge->dst, edge->type, *seq, key, Value()));
    } else if (const auto* node = std::get_if<write::NodeTarget>(&target)) {
        QM_TRY(write::remove_node_property_indexed(scope.conn, node->id, key));
    } else {
        return ok_status();
    }
    // Reached only after a storage write; the rows that named nothing, or a relationship no longer
    // live, have returned already.
    QM_TRY(note_write(scope.log, scope.memory, target));
    set_property_slot(slots, record, key, Value());
    return ok_status();
}

// DELETE's first phase for one expression of one row: what it names joins `lists`; a bare variable is marked.
Status collect(const UpdateScope& scope, const ast::Expr& expr, const std::optional<VariableSlots>& slots,
               Record& record, write::DeletionLists& lists) {
    // Without slots the expression is not a bare variable: it is evaluated, and whatever entities
    // its value holds are listed. There is no variable to mark as deleted.
    if (!slots) {
        QM_ASSIGN_OR_RETURN(const Value value, scope.evaluate(expr, record));
        return write::collect_value_entities(value, lists);
    }
    const Value* own = scope.layout.shown(record, slots->own);
    // A variable holding a list or a path names several entities, so they are gathered from the
    // value; resolving a single target would not fit.
    if (own != nullptr && (own->if_list() != nullptr || own->if_path() != nullptr)) {
        QM_TRY(write::collect_value_entities(*own, lists));
    } else {
        QM_ASSIGN_OR_RETURN(const write::Target target, checked_target(scope, *slots, record));
        if (const auto* edge = std::get_if<write::EdgeTarget>(&target)) {
            lists.edges.push_back(*edge);
        } else if (const auto* node = std::get_if<write::NodeTarget>(&target)) {
            // Nothing is filtered for repeats here: a node bound in three rows is listed three
            // times. A target that names nothing adds no entry, so deleting a null is no error.
            lists.nodes.push_back(node->id);
        }
    }
    // Only the record is marked at this point, and also when the variable named nothing; storage
    // is not touched until delete_collected runs.
    if (slots->deleted) record[*slots->deleted] = Value(true);
    return ok_status();
}

// The changes of one operator, applied to every record in order. `since` holds, per record, the write log's count
// when the record was last current.
Status run_update(const UpdateScope& scope, const ir::LogicalOp& op, std::vector<Record>& records,
                  std::vector<std::uint64_t>& since) {
    const record_v2::RecordSchema& schema = scope.layout.schema();
    const auto each_record = [&](const auto& change) -> Status {
        // since[at] is passed by reference, so each change moves its own record's count forward
        // and the later refreshes start from there.
        for (std::size_t at = 0; at < records.size(); ++at) {
            QM_TRY(scope.conn.poll_interrupt());
            QM_TRY(change(records[at], since[at]));
        }
        return ok_status();
    };
    // One item on one record: the record first shows every change made so far (earlier records' and earlier
    // items'), then the item changes what `variable` names and the record's slots of it, then the record's other
    // variables bound to the same entity read it afresh.
    const auto run_item = [&](Record& record, std::uint64_t& current, std::string_view variable,
                              const auto& change) -> Status {
        // Say two records bind the same node with p = 1 and the item is SET n.p = n.p + 1. The
        // first stores 2. The second still shows 1 from the drain, so this refresh brings it to 2
        // and it stores 3; without it, both would store 2.
        QM_ASSIGN_OR_RETURN(current, scope.refresh.refresh(scope.conn, record, current));
        QM_TRY(change());
        // The name tells the refresh which variable change() has already brought up to date, so
        // that only the others are read afresh.
        QM_ASSIGN_OR_RETURN(current, scope.refresh.refresh(scope.conn, record, current, variable));
        return ok_status();
    };
    switch (op.kind()) {
        case ir::OpKind::SetProperty: {
            const auto& set = *op.get_if<ir::SetProperty>();
            std::vector<VariableSlots> slots;
            // One entry per item in the same order, so slots[at] belongs to items[at]; a variable
            // set twice gets two entries.
            for (const ast::Assignment& item : set.items) slots.emplace_back(schema, item.variable);
            return each_record([&](Record& record, std::uint64_t& current) -> Status {
                // Items run one after another in written order: SET a.x = 1, a.y = a.x + 1 stores
                // 2 in y, because the second item reads the record after the first has changed it.
                for (std::size_t at = 0; at < set.items.size(); ++at) {
                    QM_TRY(run_item(record, current, slots[at].name, [&]() -> Status {
                        QM_TRY(set_property(scope, slots[at], set.items[at], record));
                        // This belongs inside the change, since the refresh that follows is told
                        // to leave this variable out. Without it, a slot holding the whole entity
                        // could fall behind the property just stored.
                        return refresh_entity_slot(scope.conn, slots[at], record);
                    }));
                }
                return ok_status();
            });
        }
        case ir::OpKind::SetLabel: {
            const auto& set = *op.get_if<ir::SetLabel>();
            const VariableSlots slots(schema, set.variable);
            return each_record([&](Record& record, std::uint64_t& current) -> Status {
                return run_item(record, current, slots.name, [&]() -> Status {
                    QM_TRY(change_labels(scope, slots, set.labels, true, record));
                    return refresh_entity_slot(scope.conn, slots, record);
                });
            });
        }
        case ir::OpKind::SetProperties: {
            const auto& set = *op.get_if<ir::SetProperties>();
            const VariableSlots slots(schema, set.variable);
            return each_record([&](Record& record, std::uint64_t& current) -> Status {
                return run_item(record, current, slots.name, [&]() -> Status {
                    QM_TRY(set_properties(scope, slots, set, record));
                    return refresh_entity_slot(scope.conn, slots, record);
                });
            });
        }
        case ir::OpKind::Remove: {
            const auto& remove = *op.get_if<ir::Remove>();
            std::vector<VariableSlots> slots;
            for (const ast::RemoveItem& item : remove.items) {
                const auto* label = item.get_if<ast::RemoveItem::Label>();
                // An item that is not a Label is taken to be a Property and dereferenced
                // unchecked, here and in the loop below, so a further alternative would need its
                // own branch in both places.
                slots.emplace_back(schema, label != nullptr ? label->variable
                                                            : item.get_if<ast::RemoveItem::Property>()->variable);
            }
            return each_record([&](Record& record, std::uint64_t& current) -> Status {
                for (std::size_t at = 0; at < remove.items.size(); ++at) {
                    QM_TRY(run_item(record, current, slots[at].name, [&]() -> Status {
                        if (const auto* label = remove.items[at].get_if<ast::RemoveItem::Label>()) {
                            QM_TRY(change_labels(scope, slots[at], label->labels, false, record));
                        } else {
                            const auto& property = *remove.items[at].get_if<ast::RemoveItem::Property>();
                            QM_TRY(remove_property(scope, slots[at], property.property, record));
                        }
                        return refresh_entity_slot(scope.conn, slots[at], record);
                    }));
                }
                return ok_status();
            });
        }
        case ir::OpKind::Delete: {
            const auto& del = *op.get_if<ir::Delete>();
            std::vector<std::optional<VariableSlots>> slots;
            for (const ast::Expr& expr : del.exprs) {
                const auto* variable = expr.kind.get_if<ast::ExprKind::Variable>();
                // Only a bare variable gets slots; the empty entry for anything else keeps the
                // indices in step with del.exprs and sends collect down its evaluating branch.
                slots.push_back(variable != nullptr ? std::optional<VariableSlots>(std::in_place, schema, variable->name)
                                                    : std::nullopt);
            }
            // The lists gather from all records before anything is deleted. If two rows name the
            // same node, the second row's expressions can still read it, and an error while
            // collecting leaves this operator with nothing deleted.
            write::DeletionLists lists;
            QM_TRY(each_record([&](Record& record, std::uint64_t& current) -> Status {
                // One refresh per record is enough, as collecting writes nothing that a later
                // expression of the same record could miss.
                QM_ASSIGN_OR_RETURN(current, scope.refresh.refresh(scope.conn, record, current));
                for (std::size_t at = 0; at < del.exprs.size(); ++at) {
                    QM_TRY(collect(scope, del.exprs[at], slots[at], record, lists));
                }
                return ok_status();
            }));
            return write::delete_collected(scope.conn, lists, del.detach);
        }
        default:
            throw InternalError("internal error: build_update called on `" + std::string(op.op_name()) + "`");
    }
}

}  // namespace

// These kinds match the cases of run_update. A kind added here without a case there would reach
// its default and throw.
bool is_update_kind(ir::OpKind kind) {
    switch (kind) {
        case ir::OpKind::SetProperty:
        case ir::OpKind::SetLabel:
        case ir::OpKind::SetProperties:
        case ir::OpKind::Remove:
        case ir::OpKind::Delete:
            return true;
        default:
            return false;
    }
}

// All the work is done here, not on the first pull: the input is drained, each record changed and
// the results kept, so the writes happen even if the returned iterator is never pulled. An error
// on any record returns no iterator at all.
Result<SlotIterPtr> build_update(Connection& conn, const ir::LogicalOp& op, SlotIterPtr input,
                                 record_v2::RecordSchema schema, const executor::ExecContext& ctx) {
    // The records are current as of the count before the drain: a write below that runs while they are read may
    // leave an earlier one behind.
    const std::uint64_t drained_at = ctx.writes.epoch();
    DrainedInput drained(ctx);
    QM_TRY(drained.drain(*input, schema));
    // The drained records hold what the updates need, so the input's iterators are let go before
    // the first write.
    input.reset();
    {
        // The layout and the refresh are built on `schema`; this block ends their lives before the
        // schema is moved into the iterator below.
        const WriteLayout layout(schema);
        const RowRefresh refresh(schema, ctx.writes);
        eval::EvalContext ectx = executor::subquery::make_eval_context(conn, ctx);
        // Every record starts at the count taken before the drain, the oldest it could be current
        // for. Its first refresh may therefore look at writes the record already shows, but cannot
        // miss one.
        std::vector<std::uint64_t> since(drained.records().size(), drained_at);
        const UpdateScope scope{conn, layout, ectx, ctx.writes, ctx.memory, refresh};
        QM_TRY(run_update(scope, op, drained.records(), since));
        // Each record is handed on as the store holds its entities after the last record's change.
        for (std::size_t at = 0; at < drained.records().size(); ++at) {
            Record& record = drained.records()[at];
            // A record changed early may have been overtaken: if the first stored 2 and the second
            // then stored 3 on the same node, the first still shows 2 until this pass.
            QM_ASSIGN_OR_RETURN(since[at], refresh.refresh(conn, record, since[at]));
            // Runs after the refresh, so the entities are filled from slots that are already up to
            // date.
            layout.fill_entities(record);
        }
    }
    // What take_held returns travels with the records, because `drained` itself ends when this
    // function returns.
    return SlotIterPtr(std::make_unique<WrittenSlotIter>(std::move(schema), std::move(drained.records()),
                                                         drained.take_held()));
}

}  // namespace quillmere::cypher::iter_slot
