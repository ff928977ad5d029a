// CREATE and the index statements on slot records. The pattern's variables are numbered and every output slot is
// found when the operator is built, so a row costs its storage writes and one output record.
#include "cypher/executor/writes/create.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/precomputed_rows.h"
#include "cypher/executor/writes/storage_writes.h"
#include "cypher/executor/writes/write_rows.h"
#include "cypher/planner/expr_walk.h"
#include "storage/edge/edge.h"
#include "storage/edge/new_edges.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::writes {

namespace {

using record::Record;
using record::VariableLayout;
using record::RecordSchema;
using record::SlotId;
using storage::sqlite::Connection;
using types::Value;

// A node a relationship of the pattern may start or end at, by variable number. Nodes created by this row are
// stored; a node taken from the input record may have been deleted since it was bound, until it has been read
// once. A variable the record holds as null binds no node: a relationship cannot end there.
struct BoundNode {
    bool is_bound = false;
    types::NodeId id;
    bool is_known_stored = false;
    bool is_null = false;
};

// One element of the pattern, with what it reads and fills.
struct Element {
    const ir::CreateNode* node = nullptr;
    const ir::CreateEdge* edge = nullptr;
    std::optional<std::size_t> variable;      // the node's or the relationship's variable number
    std::size_t src = 0;                      // a relationship's ends, by variable number
    std::size_t dst = 0;
    std::optional<NodeSlots> node_slots;      // a node with a variable: its output slots
    std::optional<VariableLayout> edge_slots;  // a relationship with a variable: its output slots
};

// The relationships one CREATE after other clauses makes, held and written together (storage/edge/new_edges.h),
// and the input's relationship ends that name no stored node, found together before the first record runs.
struct HeldEdges {
    storage::edge::NewEdges edges;
    storage::edge::SeqRun seqs;
    std::vector<std::uint64_t> missing_ends;  // ascending

    Status write(Connection& conn) {
        QM_TRY(seqs.settle(conn));
        return edges.write(conn);
    }
};

// An input variable that binds a pattern node: its slots in the input and whether it is a relationship's end.
struct RowTake {
    std::size_t variable;
    VariableLayout slots;
    bool is_end;
};

// One CREATE pattern made ready for a schema of output records (and, after other clauses, of input records).
class CreatePattern {
  public:
    CreatePattern(std::span<const ir::OpPtr> ops, const RecordSchema& out, const RecordSchema* in) {
        for (const ir::OpPtr& op : ops) {
            Element element;
            if (const auto* node = op->get_if<ir::CreateNode>()) {
                element.node = node;
                if (node->variable) {
                    element.variable = number(*node->variable);
                    element.node_slots.emplace(out, *node->variable);
                    if (in != nullptr) {
                        takes_.push_back({*element.variable, record::variable_layout(*in, *node->variable), false});
                    }
                }
            } else if (const auto* edge = op->get_if<ir::CreateEdge>()) {
                element.edge = edge;
                element.src = number(edge->src);
                element.dst = number(edge->dst);
                if (edge->variable) {
                    element.variable = number(*edge->variable);
                    element.edge_slots = record::variable_layout(out, *edge->variable);
                }
                if (in != nullptr) {
                    takes_.push_back({element.src, record::variable_layout(*in, edge->src), true});
                    takes_.push_back({element.dst, record::variable_layout(*in, edge->dst), true});
                }
            } else {
                continue;
            }
            elements_.push_back(std::move(element));
        }
    }

    std::size_t variable_count() const { return names_.size(); }

    // True when a value of the pattern may read relationships (a pattern, EXISTS or a subquery): what it reads
    // must include the relationships made for the records before.
    bool reads_relationships() const {
        const auto reads = [](const ast::Expr& at) {
            return at.kind.is<ast::ExprKind::PatternComprehension>() || at.kind.is<ast::ExprKind::Exists>() ||
                   at.kind.is<ast::ExprKind::ExistsSubquery>() || at.kind.is<ast::ExprKind::PatternPredicate>();
        };
        for (const Element& element : elements_) {
            const ast::PropertyMap& properties =
                element.node != nullptr ? element.node->properties : element.edge->properties;
            for (const auto& [key, expression] : properties) {
                if (planner::expr_walk::any_expr(expression, reads)) return true;
            }
        }
        return false;
    }

    // Appends the ids of the nodes `in` binds as relationship ends (a value take_row_nodes refuses is passed
    // over: that record fails when it runs).
    void collect_end_ids(const WriteLayout& in_layout, const Record& in, std::vector<std::uint64_t>& out) const {
        for (const RowTake& take : takes_) {
            if (!take.is_end) continue;
            const Result<RowNode> node = resolve_pattern_node(in_layout, take.slots, in);
            if (node.ok() && node.value().state == RowNode::State::Node) out.push_back(node.value().id.value);
        }
    }

    // True when the pattern may create a node: one without a variable, or whose variable the input does not bind.
    bool creates_nodes() const {
        return std::any_of(elements_.begin(), elements_.end(), [this](const Element& element) {
            return element.node != nullptr && !(element.variable && is_input_bound(*element.variable));
        });
    }

    // The slots of `schema` that belong to a variable an element creates (a relationship's, or a node's that the
    // input does not bind): the variable's own and its fields.
    std::vector<SlotId> created_slots(const RecordSchema& schema) const {
        std::vector<SlotId> slots;
        for (const Element& element : elements_) {
            if (!element.variable || (element.node != nullptr && is_input_bound(*element.variable))) continue;
            const std::string& variable = names_[*element.variable];
            if (const std::optional<SlotId> own = schema.find(variable)) slots.push_back(*own);
            const std::vector<SlotId> fields = schema.field_slots(variable);
            slots.insert(slots.end(), fields.begin(), fields.end());
        }
        return slots;
    }

    // The pattern nodes the input record binds: a node or null. Checked for the whole pattern before anything is
    // written: any other value fails with its TypeError, a relationship end held as null with create_null_end.
    Status take_row_nodes(const WriteLayout& in_layout, const Record& in, std::vector<BoundNode>& bound) const {
        bound.assign(names_.size(), BoundNode{});
        for (const RowTake& take : takes_) {
            QM_ASSIGN_OR_RETURN(const RowNode node, resolve_pattern_node(in_layout, take.slots, in));
            if (node.state == RowNode::State::Unbound) continue;
            const bool is_null = node.state == RowNode::State::Null;
            if (is_null && take.is_end) return executor::messages::create_null_end(names_[take.variable]);
            bound[take.variable] = BoundNode{true, node.id, false, is_null};
        }
        return ok_status();
    }

    // Runs the elements in order, filling `out`. Values are evaluated on `eval_row`, or, when null, on `out` as
    // it grows (seen through `out_layout`). With `skip_bound`, a node whose variable is bound is passed over.
    // With `held`, relationships are held there instead of written, and the ends the input binds are checked
    // against its missing ends instead of being looked up.
    Status run(Connection& conn, const record::RecordView* eval_row, const WriteLayout& out_layout,
               eval::EvalContext& ectx, Record& out, std::vector<BoundNode>& bound, bool skip_bound,
               HeldEdges* held) const {
        for (const Element& element : elements_) {
            const WriteRowView grown(out_layout, out);
            const record::RecordView& row = eval_row != nullptr ? *eval_row : grown;
            if (element.node != nullptr) {
                if (skip_bound && element.variable && bound[*element.variable].is_bound) continue;
                QM_TRY(create_node(conn, element, row, ectx, out, bound));
            } else {
                QM_TRY(create_edge(conn, element, row, ectx, out, bound, held));
            }
        }
        return ok_status();
    }

  private:
    std::size_t number(std::string_view name) {
        for (std::size_t at = 0; at < names_.size(); ++at) {
            if (names_[at] == name) return at;
        }
        names_.emplace_back(name);
        return names_.size() - 1;
    }

    bool is_input_bound(std::size_t variable) const {
        for (const RowTake& take : takes_) {
            if (take.variable == variable && take.slots.own) return true;
        }
        return false;
    }

    static Status create_node(Connection& conn, const Element& element, const record::RecordView& row,
                              eval::EvalContext& ectx, Record& out, std::vector<BoundNode>& bound) {
        QM_ASSIGN_OR_RETURN(types::PropertyMap properties,
                            eval_new_properties(element.node->properties, row, ectx));
        QM_ASSIGN_OR_RETURN(const types::Node node,
                            create_indexed_node(conn, element.node->labels, std::move(properties)));
        if (!element.variable) return ok_status();
        element.node_slots->fill_from_node(node, out);
        bound[*element.variable] = BoundNode{true, node.id, true, false};
        return ok_status();
    }

    // The node a relationship end names; one the input record handed in is looked up once, so a node deleted
    // since it was bound fails with NodeNotFound instead of leaving a relationship to nowhere. Only the row's
    // presence is asked: its record is not decoded.
    Result<types::NodeId> end_node(Connection& conn, std::vector<BoundNode>& bound, std::size_t variable,
                                   const HeldEdges* held) const {
        BoundNode& node = bound[variable];
        if (!node.is_bound || node.is_null) return executor::messages::unbound_variable(names_[variable]);
        if (!node.is_known_stored && held != nullptr) {
            const std::vector<std::uint64_t>& missing = held->missing_ends;
            if (std::binary_search(missing.begin(), missing.end(), node.id.value)) {
                return types::GraphError::node_not_found(node.id);
            }
            node.is_known_stored = true;
        }
        if (!node.is_known_stored) {
            QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                                storage::kv::get_in_place(conn, storage::kv::FixedTable::Nodes,
                                                          storage::kv::encode_be64(node.id.value)));
            if (!row) return types::GraphError::node_not_found(node.id);
            node.is_known_stored = true;
        }
        return node.id;
    }

    Status create_edge(Connection& conn, const Element& element, const record::RecordView& row,
                       eval::EvalContext& ectx, Record& out, std::vector<BoundNode>& bound, HeldEdges* held) const {
        const ir::CreateEdge& op = *element.edge;
        if (!bound[element.src].is_bound) return executor::messages::unbound_variable(op.src);
        if (!bound[element.dst].is_bound) return executor::messages::unbound_variable(op.dst);
        QM_ASSIGN_OR_RETURN(const types::NodeId src, end_node(conn, bound, element.src, held));
        QM_ASSIGN_OR_RETURN(const types::NodeId dst, end_node(conn, bound, element.dst, held));
        QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_new_properties(op.properties, row, ectx));
        if (held != nullptr) {
            QM_TRY(storage::edge::validate_new_edge(op.rel_type, properties));
            QM_ASSIGN_OR_RETURN(const std::uint64_t seq, held->seqs.draw(conn));
            QM_TRY(held->edges.add(src, dst, op.rel_type, seq, properties));
            if (element.edge_slots) {
                fill_edge(*element.edge_slots, out,
                          types::Edge{src, dst, op.rel_type, std::move(properties), std::nullopt},
                          static_cast<std::int64_t>(seq));
            }
            return ok_status();
        }
        if (!element.edge_slots) {
            QM_TRY(storage::edge::create_edge(conn, src, dst, op.rel_type, std::move(properties)));
            return ok_status();
        }
        QM_ASSIGN_OR_RETURN(const std::int64_t seq, storage::edge::create_edge(conn, src, dst, op.rel_type, properties));
        fill_edge(*element.edge_slots, out, types::Edge{src, dst, op.rel_type, std::move(properties), std::nullopt},
                  seq);
        return ok_status();
    }

    // A created relationship in its slots: the variable (its type), the properties, the ends, type and sequence
    // number, and the whole value where the schema keeps it.
    static void fill_edge(const VariableLayout& slots, Record& out, types::Edge edge, std::int64_t seq) {
        const auto set = [&out](std::optional<SlotId> slot, Value value) {
            if (slot) out[*slot] = std::move(value);
        };
        set(slots.own, Value(edge.label));
        for (const auto& [key, slot] : slots.properties) {
            if (const Value* value = edge.properties.find(key)) out[slot] = *value;
        }
        set(slots.src, Value(static_cast<std::int64_t>(edge.src.value)));
        set(slots.dst, Value(static_cast<std::int64_t>(edge.dst.value)));
        set(slots.type, Value(edge.label));
        set(slots.seq, Value(seq));
        if (slots.entity) out[*slots.entity] = edge_entity(edge, seq);
    }

    std::vector<std::string> names_;  // by variable number
    std::vector<Element> elements_;
    std::vector<RowTake> takes_;  // in the order the pattern names them; empty without input
};

OperatorPtr no_records(RecordSchema schema) {
    return OperatorPtr(std::make_unique<sources::PrecomputedRows>(std::move(schema), std::vector<Record>{}));
}

// How many relationships CREATE after other clauses holds before it writes them.
constexpr std::size_t kHeldEdgesLimit = std::size_t{1} << 16;
// How much of its input CREATE after other clauses takes at a time (its records' estimated bytes).
constexpr std::uint64_t kPartBytes = std::uint64_t{16} << 10;

// CREATE after other clauses: the elements once per input record, the input taken a part at a time (the plan holds
// it in an Eager where it reads what the pattern writes). Its records are handed on once every record has run, or,
// where its rows are dropped, none are kept.
class MatchCreate final : public Operator {
  public:
    MatchCreate(Connection& conn, const ir::MatchCreate& op, OperatorPtr input, RecordSchema schema,
                const executor::ExecContext& ctx, executor::QueryState& state)
        : conn_(conn), state_(state), input_(std::move(input)), in_schema_(input_->schema()),
          schema_(std::move(schema)),
          pattern_(op.ops, schema_, &in_schema_), in_layout_(in_schema_), out_layout_(schema_),
          is_dropping_rows_(op.rows_dropped), ectx_(executor::make_eval_context(conn, ctx, state)),
          records_(&state.memory) {
        // Where the output layout is the input's with names added after it (as inference builds it) and the
        // pattern writes none of the input's slots, each input record grows into its output record in place, so a
        // record costs the slots this clause adds rather than every slot of the clauses below.
        const std::vector<SlotId> created = pattern_.created_slots(schema_);
        is_growing_in_place_ = !is_dropping_rows_ && schema_.starts_with(in_schema_) &&
                               std::all_of(created.begin(), created.end(),
                                           [this](SlotId slot) { return slot >= in_schema_.size(); });
        // Otherwise, where each input slot goes; a created variable's slots are the element's alone.
        if (!is_growing_in_place_) {
            map_ = slot_map(in_schema_, schema_);
            for (const SlotId slot : created) {
                if (const std::optional<SlotId> from = in_schema_.find(schema_.names()[slot])) map_[*from].reset();
            }
        }
    }

    RowStep next() override {
        if (!is_done_) {
            is_done_ = true;
            QM_TRY(run());
        }
        return records_.next();
    }

    const RecordSchema& schema() const override { return schema_; }

    void rewind() override {
        is_done_ = false;
        records_.clear();
        input_->rewind();
    }

  private:
    Status run() {
        // Relationships are held and written together, after the last record or when many are held; where a
        // value may read relationships, after each record, so that it sees those made before.
        HeldEdges edges;
        const std::size_t write_after = pattern_.reads_relationships() ? 1 : kHeldEdgesLimit;
        std::vector<BoundNode> bound;
        const auto run_record = [&](Record& in) -> Status {
            QM_TRY(conn_.poll_interrupt());
            QM_TRY(pattern_.take_row_nodes(in_layout_, in, bound));
            if (is_growing_in_place_) {
                in.resize(schema_.size());
                // The view shows the input's slots alone, which the pattern leaves as they were.
                const WriteRowView in_view(in_layout_, in);
                QM_TRY(pattern_.run(conn_, &in_view, out_layout_, ectx_, in, bound, /*skip_bound=*/true, &edges));
                out_layout_.fill_entities(in);
                QM_TRY(records_.push(std::move(in)));
                if (edges.edges.size() >= write_after) QM_TRY(edges.write(conn_));
                return ok_status();
            }
            Record out = schema_.fresh_record();
            const WriteRowView in_view(in_layout_, in);
            QM_TRY(pattern_.run(conn_, &in_view, out_layout_, ectx_, out, bound, /*skip_bound=*/true, &edges));
            if (!is_dropping_rows_) {
                for (std::size_t position = 0; position < map_.size(); ++position) {
                    if (map_[position]) out[*map_[position]] = std::move(in[position]);
                }
                out_layout_.fill_entities(out);
                QM_TRY(records_.push(std::move(out)));
            }
            if (edges.edges.size() >= write_after) QM_TRY(edges.write(conn_));
            return ok_status();
        };
        DrainedInput part(state_);
        for (bool more = true; more;) {
            QM_ASSIGN_OR_RETURN(more, part.read_next(*input_, in_schema_, kPartBytes));
            {
                std::vector<std::uint64_t> ends;
                for (const Record& in : part.records()) pattern_.collect_end_ids(in_layout_, in, ends);
                QM_ASSIGN_OR_RETURN(edges.missing_ends, storage::edge::missing_nodes(conn_, std::move(ends)));
            }
            for (Record& in : part.records()) {
                if (Status status = run_record(in); !status.ok()) {
                    // What the records before made stays in the caller's transaction, as when written one by
                    // one; the record's own error is the one reported.
                    (void)edges.write(conn_);
                    return std::move(status).error();
                }
            }
        }
        return edges.write(conn_);
    }

    Connection& conn_;
    executor::QueryState& state_;
    OperatorPtr input_;
    const RecordSchema in_schema_;
    RecordSchema schema_;
    const CreatePattern pattern_;
    const WriteLayout in_layout_;
    const WriteLayout out_layout_;
    std::vector<std::optional<SlotId>> map_;  // where each input slot goes, unless records grow in place
    bool is_dropping_rows_;
    bool is_growing_in_place_ = false;
    eval::EvalContext ectx_;
    bool is_done_ = false;
    HeldRecords records_;  // what the operator hands on
};

// A write without input: it runs at the first pull (again after each rewind) and gives the records it makes.
class WriteOnce final : public Operator {
  public:
    // Makes the records, given the operator's schema.
    using Run = std::function<Result<std::vector<Record>>(const RecordSchema&)>;
    WriteOnce(RecordSchema schema, Run run) : schema_(std::move(schema)), run_(std::move(run)) {}

    RowStep next() override {
        if (!is_done_) {
            is_done_ = true;
            QM_ASSIGN_OR_RETURN(records_, run_(schema_));
        }
        if (next_ == records_.size()) return std::optional<Record>();
        return std::optional<Record>(std::move(records_[next_++]));
    }

    const RecordSchema& schema() const override { return schema_; }

    void rewind() override {
        is_done_ = false;
        records_.clear();
        next_ = 0;
    }

  private:
    RecordSchema schema_;
    Run run_;
    bool is_done_ = false;
    std::vector<Record> records_;
    std::size_t next_ = 0;
};

// CREATE as the first clause: one record.
Result<std::vector<Record>> create_alone(Connection& conn, std::span<const ir::OpPtr> ops, const RecordSchema& schema,
                                         const executor::ExecContext& ctx, executor::QueryState& state) {
    const CreatePattern pattern(ops, schema, nullptr);
    const WriteLayout out_layout(schema);
    eval::EvalContext ectx = executor::make_eval_context(conn, ctx, state);
    std::vector<BoundNode> bound(pattern.variable_count());
    Record out = schema.fresh_record();
    QM_TRY(pattern.run(conn, nullptr, out_layout, ectx, out, bound, /*skip_bound=*/false, /*held=*/nullptr));
    out_layout.fill_entities(out);
    std::vector<Record> records;
    records.push_back(std::move(out));
    return records;
}

// A lone node: its values read nothing of a row, so they are evaluated on an empty one.
Result<std::vector<Record>> create_lone_node(Connection& conn, const ir::CreateNode& create, const RecordSchema& schema,
                                             const executor::ExecContext& ctx, executor::QueryState& state) {
    const RecordSchema empty;
    const Record none;
    const WriteLayout empty_layout(empty);
    const WriteRowView empty_row(empty_layout, none);
    const WriteLayout out_layout(schema);
    eval::EvalContext ectx = executor::make_eval_context(conn, ctx, state);
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_new_properties(create.properties, empty_row, ectx));
    QM_ASSIGN_OR_RETURN(const types::Node node, create_indexed_node(conn, create.labels, std::move(properties)));
    Record out = schema.fresh_record();
    if (create.variable) NodeSlots(schema, *create.variable).fill_from_node(node, out);
    out_layout.fill_entities(out);
    std::vector<Record> records;
    records.push_back(std::move(out));
    return records;
}

}  // namespace


OperatorPtr build_create(Connection& conn, const ir::LogicalOp& op, OperatorPtr input, RecordSchema schema,
                         const executor::ExecContext& ctx, executor::QueryState& state) {
    switch (op.kind()) {
        case ir::OpKind::CreateNode: {
            const auto& create = *op.get_if<ir::CreateNode>();
            return std::make_unique<WriteOnce>(std::move(schema), [&conn, &create, &ctx,
                                                                           &state](const RecordSchema& own) {
                return create_lone_node(conn, create, own, ctx, state);
            });
        }
        case ir::OpKind::CreateEdge:
            // Relationships are made by the operators that list CreateEdge entries; reached alone it writes nothing.
            return no_records(std::move(schema));
        case ir::OpKind::CreateSequence: {
            const std::span<const ir::OpPtr> ops = op.get_if<ir::CreateSequence>()->ops;
            return std::make_unique<WriteOnce>(std::move(schema), [&conn, ops, &ctx,
                                                                           &state](const RecordSchema& own) {
                return create_alone(conn, ops, own, ctx, state);
            });
        }
        case ir::OpKind::MatchCreate:
            return std::make_unique<MatchCreate>(conn, *op.get_if<ir::MatchCreate>(), std::move(input),
                                                 std::move(schema), ctx, state);
        case ir::OpKind::CreateIndex: {
            const auto& index = *op.get_if<ir::CreateIndex>();
            return std::make_unique<WriteOnce>(std::move(schema), [&conn, &index](const RecordSchema&) -> Result<std::vector<Record>> {
                QM_TRY(storage::index::create_composite_index(conn, index.label, index.properties));
                return std::vector<Record>{};
            });
        }
        case ir::OpKind::DropIndex: {
            const auto& index = *op.get_if<ir::DropIndex>();
            return std::make_unique<WriteOnce>(std::move(schema), [&conn, &index](const RecordSchema&) -> Result<std::vector<Record>> {
                QM_TRY(storage::index::drop_composite_index(conn, index.label, index.properties));
                return std::vector<Record>{};
            });
        }
        default:
            throw InternalError("internal error: build_create called on `" + std::string(op.op_name()) + "`");
    }
}

}  // namespace quillmere::cypher::executor::writes
