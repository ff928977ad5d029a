// The seeded node sources of an Apply's right side (seeded_source.h).
#include "cypher/executor/sources/seeded_source.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/messages.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/bound_node.h"
#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/equal_forms.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/run.h"
#include "cypher/executor/sources/id_and_fulltext_lookup.h"
#include "cypher/executor/sources/index_lookup.h"
#include "cypher/executor/sources/scan.h"
#include "cypher/executor/util.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::sources {

using equal_forms::query_equal;
using record::Record;
using record::RecordSchema;
using types::Value;

namespace {

std::atomic<std::uint64_t> argument_copies{0};

// The variable a node source binds.
const std::string& source_variable(const ir::LogicalOp& op) {
    if (const auto* scan = op.get_if<ir::Scan>()) return scan->variable;
    if (const auto* lookup = op.get_if<ir::IdLookup>()) return lookup->variable;
    if (const auto* lookup = op.get_if<ir::IndexLookup>()) return lookup->variable;
    if (const auto* lookup = op.get_if<ir::FullTextLookup>()) return lookup->variable;
    throw InternalError("a seeded source built from `" + std::string(op.op_name()) + "`");
}

// Whether a node's stored value passes a lookup key: `=` its value, or, for a key that gives a list whose
// elements are each sought, `=` one of them (a null list passes nothing; anything else but a list is IN's error).
Result<bool> key_holds(const Value* stored, const Value& wanted, bool seeks_each_element) {
    if (!seeks_each_element) return stored != nullptr && query_equal(*stored, wanted);
    if (wanted.is_null()) return false;
    const types::List* elements = wanted.if_list();
    if (elements == nullptr) return eval::messages::in_requires_list(wanted);
    if (stored == nullptr) return false;
    return std::any_of(elements->begin(), elements->end(),
                       [stored](const Value& element) { return query_equal(*stored, element); });
}

// A full-text lookup's score column, and the score of a node it tests rather than searches for.
std::string fulltext_score_name(const ir::FullTextLookup& lookup) {
    return lookup.variable + std::string(executor::kFtsScoreSuffix);
}
constexpr double kTestedScore = 0.0;

bool has_label(const types::Node& node, std::string_view label) {
    return label.empty() || std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
}

class SeededSource final : public Operator {
  public:
    SeededSource(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ApplyArgument& argument,
                 const SeededSchemas& schemas, const SeededLayouts& layouts, const executor::ExecContext& ctx,
                 executor::QueryState& state, bool reads_seed)
        : conn_(conn), reads_seed_(reads_seed), op_(op), argument_(argument), own_schema_(schemas.own),
          schema_(schemas.records), own_map_(slot_map(own_schema_, schema_)),
          variable_(source_variable(op)), own_layouts_(layouts.own),
          seed_(argument.schema, layouts.argument.of(variable_)), slots_(layouts.records.of(variable_)),
          own_slots_(layouts.own.of(variable_)),
          ctx_(ctx), state_(state), ectx_(executor::make_eval_context(conn, ctx, state)) {}

    RowStep next() override {
        if (!is_open_) {
            is_open_ = true;
            QM_TRY(open());
        }
        if (own_iter_ != nullptr) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> own, own_iter_->next());
            if (!own) return own;
            // A record of this opening given back whole already holds the argument's values: only the own
            // slots are written again, so a source whose rows a filter above mostly drops copies the argument
            // once per opening, not once per row.
            Record out = spare_ ? std::move(*spare_) : over_argument();
            spare_.reset();
            // The own record is dropped after: its values move (a whole node is no copy).
            if (own->size() < own_map_.size()) throw InternalError("slot record shorter than its schema");
            for (std::size_t at = 0; at < own_map_.size(); ++at) {
                if (own_map_[at]) out[*own_map_[at]] = std::move((*own)[at]);
            }
            return std::optional<Record>(std::move(out));
        }
        std::optional<Record> seeded = std::move(seeded_);
        seeded_.reset();
        return seeded;
    }

    const RecordSchema& schema() const override { return schema_; }

    void take_back_unchanged(Record& spent) override {
        if (own_iter_ == nullptr || spare_ || spent.size() != schema_.size()) return;
        spare_ = std::move(spent);
    }

    void rewind() override {
        spare_.reset();
        is_open_ = false;
        own_.reset();
        own_iter_ = nullptr;
        seeded_.reset();
    }

  private:
    // The argument record, as wide as schema_ (whose first slots are the argument's).
    Record over_argument() const {
        argument_copies.fetch_add(1, std::memory_order_relaxed);
        const Record& argument = *argument_.current;
        Record out;
        out.reserve(std::max(schema_.size(), argument.size()));
        out.assign(argument.begin(), argument.end());
        out.resize(schema_.size());
        return out;
    }

    // Works out the opening's rows: the seeded node's record, or the source's own iterator.
    Status open() {
        if (argument_.current == nullptr) throw InternalError("a seeded source opened without an argument");
        if (seed_.is_bound()) {
            // Bound to null, it names no node; bound to what is not a node, the read fails.
            QM_ASSIGN_OR_RETURN(const std::optional<types::NodeId> id, seed_.read(*argument_.current));
            if (!id) return ok_status();
            return open_seeded(*id);
        }
        return open_own();
    }

    Status open_seeded(types::NodeId id) {
        Record out = over_argument();
        if (const auto* scan = op_.get_if<ir::Scan>()) {
            if (scan->label.empty() && !reads_seed_) {
                // Nothing of the node but its id is read above: a hop from it starts where a hop from the row's
                // node itself would, and its record (as large as its properties) is not read.
                slots_.fill_id(id, out);
                seeded_ = std::move(out);
                return ok_status();
            }
            // The one source on every hot path: the node's stored record read in place.
            const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
            QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> value,
                                storage::kv::get_in_place(conn_, storage::kv::FixedTable::Nodes, key));
            if (!value) return types::GraphError::node_not_found(id);
            QM_ASSIGN_OR_RETURN(const bool has_node_label, slots_.fill_from_bytes(id, value->bytes, out, scan->label));
            if (has_node_label) seeded_ = std::move(out);
            return ok_status();
        }
        QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn_, id));
        QM_ASSIGN_OR_RETURN(const bool passes, passes_test(node));
        if (!passes) return ok_status();
        slots_.fill_from_node(node, out);
        score_tested(schema_, out);
        seeded_ = std::move(out);
        return ok_status();
    }

    // A full-text lookup's score, where `schema` names it, for a node tested rather than searched for.
    void score_tested(const RecordSchema& schema, Record& record) const {
        const auto* lookup = op_.get_if<ir::FullTextLookup>();
        if (lookup == nullptr) return;
        if (const std::optional<record::SlotId> score = schema.find(fulltext_score_name(*lookup))) {
            record[*score] = Value(kTestedScore);
        }
    }

    // The source's own test of a node the argument binds (not a Scan's, which open_seeded makes in place).
    Result<bool> passes_test(const types::Node& node) {
        const record::SlotView view(argument_.schema, *argument_.current);
        if (const auto* lookup = op_.get_if<ir::IdLookup>()) {
            // The lookup stands for the filter id(v) = expr, which the bound node need not pass.
            QM_ASSIGN_OR_RETURN(const Value wanted, eval::eval_expr(lookup->id_expr, view, ectx_));
            return query_equal(Value(static_cast<std::int64_t>(node.id.value)), wanted);
        }
        const std::optional<ast::Expr>* residual = nullptr;
        if (const auto* lookup = op_.get_if<ir::IndexLookup>()) {
            if (!has_label(node, lookup->label)) return false;
            for (const auto& [property, key] : lookup->keys) {
                QM_ASSIGN_OR_RETURN(const Value wanted, resolve_lookup_key(key, view, ectx_));
                const Value* stored = node.properties.find(property);
                QM_ASSIGN_OR_RETURN(const bool holds, key_holds(stored, wanted, lookup->seeks_each_element));
                if (!holds) return false;
            }
            residual = &lookup->residual;
        } else {
            const auto& fulltext = *op_.get_if<ir::FullTextLookup>();
            QM_ASSIGN_OR_RETURN(const bool holds, fulltext_finds_node(conn_, fulltext, node, ctx_, state_, view));
            if (!holds) return false;
            residual = &fulltext.residual;
        }
        if (!*residual) return true;
        // The residual sees the node's record alone (a full-text lookup's scored as a node tested).
        Record own = own_schema_.fresh_record();
        own_slots_.fill_from_node(node, own);
        score_tested(own_schema_, own);
        return eval::eval_predicate(**residual, record::SlotView(own_schema_, own), ectx_);
    }

    // The source's own rows for this opening; the expressions of the lookups see the argument.
    Status open_own() {
        QM_TRY(open_own_iter());
        own_iter_ = own_ ? own_.get() : index_lookup_.get();
        return ok_status();
    }

    Status open_own_iter() {
        const record::SlotView view(argument_.schema, *argument_.current);
        switch (op_.kind()) {
            case ir::OpKind::Scan:
                own_ = std::make_unique<Scan>(conn_, *op_.get_if<ir::Scan>(), own_schema_,
                                              own_layouts_.of(variable_));
                return ok_status();
            case ir::OpKind::IndexLookup: {
                // One lookup serves every opening, each for its own argument.
                if (!index_lookup_) {
                    index_lookup_ = std::make_unique<IndexLookup>(conn_, *op_.get_if<ir::IndexLookup>(),
                                                                  own_schema_, own_layouts_, ctx_, state_,
                                                                  &state_.memory, &argument_.schema);
                }
                return index_lookup_->open(argument_.current);
            }
            case ir::OpKind::IdLookup: {
                QM_ASSIGN_OR_RETURN(own_, build_id_lookup(conn_, *op_.get_if<ir::IdLookup>(), own_schema_,
                                                          own_layouts_.of(variable_), ctx_, state_, view));
                return ok_status();
            }
            default: {
                QM_ASSIGN_OR_RETURN(own_, build_fulltext_lookup(conn_, *op_.get_if<ir::FullTextLookup>(),
                                                                own_schema_, own_layouts_, ctx_, state_,
                                                                &state_.memory, view));
                return ok_status();
            }
        }
    }

    storage::sqlite::Connection& conn_;
    bool reads_seed_;
    const ir::LogicalOp& op_;
    const ApplyArgument& argument_;
    RecordSchema own_schema_;
    RecordSchema schema_;
    std::vector<std::optional<record::SlotId>> own_map_;
    std::string variable_;
    const record::VariableLayouts& own_layouts_;
    BoundNodeSlots seed_;                          // the variable's slots in the argument, if it has them
    NodeSlots slots_;                              // the variable's slots in schema_
    NodeSlots own_slots_;                          // and in own_schema_
    const executor::ExecContext& ctx_;
    executor::QueryState& state_;
    eval::EvalContext ectx_;
    bool is_open_ = false;
    OperatorPtr own_;               // the source's own rows of this opening, when not seeded
    std::unique_ptr<IndexLookup> index_lookup_;  // an IndexLookup's, kept for every opening
    Operator* own_iter_ = nullptr;                 // own_ or index_lookup_ while this opening reads it
    std::optional<Record> seeded_;  // the seeded node's record, until pulled
    std::optional<Record> spare_;   // a record of this opening's own rows given back unchanged
};

}  // namespace

std::uint64_t seeded_argument_copies() { return argument_copies.load(std::memory_order_relaxed); }

OperatorPtr make_seeded_source(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                               const ApplyArgument& argument, const SeededSchemas& schemas,
                               const SeededLayouts& layouts, const executor::ExecContext& ctx,
                               executor::QueryState& state, bool reads_seed) {
    if (schemas.records.size() < argument.schema.size()) {
        throw InternalError("a seeded source's records narrower than its argument");
    }
    return std::make_unique<SeededSource>(conn, op, argument, schemas, layouts, ctx, state, reads_seed);
}

}  // namespace quillmere::cypher::executor::sources
