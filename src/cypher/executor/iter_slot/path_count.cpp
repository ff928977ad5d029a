// Counting chains of one or two single hops by node weights.
//
// The rows the replaced operators would make for the chain (a)-[r1]-(b)[-[r2]-(c)] are the input records binding
// a (passing a's filters), each extended by every relationship the expansion lists from a (one entry per
// relationship: parallel relationships are separate rows), and so on, minus the rows a relationship
// uniqueness test drops, with every node's filters passing. Filters reading one node each factor: the number
// of rows ending at c is
//     sum over b passing of w1(b) * (relationships listed from b to c),  w1(b) = sum over a of w0(a) * (listed a to b)
// where w0(a) counts the input records binding a. Each node is read and its filters evaluated once.
//
// Relationship uniqueness over two hops: the second expansion drops a relationship the record already binds,
// which can only be r1. A row with r2 = r1 reaches back through the relationship it came by, so c = a:
//  - both hops the same way (Outgoing, Outgoing or Incoming, Incoming): r1 = (a -> b) and r2 = (b -> c) are one
//    relationship only when it is a self-loop at b, so a = b = c;
//  - opposite ways: r1 and r2 are one relationship whenever r2 is r1 walked back, so for every relationship the
//    second hop lists from b to some node y there is exactly one dropped row per input record binding y (as a)
//    passing a's filters: the row (y, r, b, r, y). It is listed by the first hop from y exactly when the second
//    lists it from b, since adj_out and adj_in list each stored pair both ways and both hops read the same
//    relationship rows (an adjacency entry without a property row is one relationship, sequence number 0, in
//    both).
// So while the second hop adds w1(b) to y for a relationship of a type the first hop also lists, and the hops go
// opposite ways or y = b, the dropped rows at y grow by w0(y). Every such row is among those counted at y
// (b passed its filters, r1 was listed from y), so the count at y less the dropped rows is exact and never
// negative. No other pair of hops can share a relationship, and the input binds none (path_count_span).
//
// Group order: groups come in the order the Aggregate would see their first rows. Sources are expanded in the
// order their first input record came and each one's relationships in the cursor's order, which is the order of
// the rows, so the last nodes are first reached in the order of their first rows. Over two hops the dropped rows
// could make a node's first row a later one, so keys are taken over one hop only.
#include "cypher/executor/iter_slot/path_count.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/iter_slot/bound_predicate.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/memory_budget.h"
#include "cypher/executor/subquery.h"
#include "storage/edge/adjacency_cursor.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "types/hash.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using ast::ExprKind;
using record_v2::Record;
using record_v2::RecordSchema;
using record_v2::SlotId;
using types::NodeId;
using types::Value;

// ---- the shape ----

// The conjuncts of a predicate: the operands of its top-level ANDs, in written order.
void split_conjuncts(const ast::Expr& expr, std::vector<const ast::Expr*>& out) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* next = pending.back();
        pending.pop_back();
        const auto* binary = next->kind.get_if<ExprKind::BinaryOp>();
        if (binary != nullptr && binary->op == ast::BinOp::And) {
            pending.push_back(&*binary->right);
            pending.push_back(&*binary->left);
            continue;
        }
        out.push_back(next);
    }
}

bool is_random(std::string_view name) {
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    return same(name, "rand") || same(name, "randomUUID");
}

// The one variable `expr` reads (a bare variable, a property or a label test of it), or nothing when it reads
// none, more than one, binds variables of its own, holds a subquery or calls a random function (evaluated once
// per node rather than once per row, it would differ). `is_bare` tells whether the whole expression is that
// variable.
std::optional<std::string_view> only_variable(const ast::Expr& root, bool& is_bare) {
    is_bare = root.kind.is<ExprKind::Variable>();
    std::optional<std::string_view> found;
    bool is_mixed = false;
    const auto note = [&](std::string_view name) {
        if (found && *found != name) is_mixed = true;
        found = name;
    };
    std::vector<const ast::Expr*> pending{&root};
    while (!pending.empty() && !is_mixed) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        const ExprKind& kind = expr.kind;
        if (const auto* variable = kind.get_if<ExprKind::Variable>()) {
            note(variable->name);
        } else if (const auto* property = kind.get_if<ExprKind::Property>()) {
            note(property->variable);
        } else if (const auto* test = kind.get_if<ExprKind::HasLabel>()) {
            note(test->variable);
        } else if (kind.is<ExprKind::ListComprehension>() || kind.is<ExprKind::Quantifier>()) {
            return std::nullopt;
        } else if (const auto* call = kind.get_if<ExprKind::FunctionCall>()) {
            if (is_random(call->name)) return std::nullopt;
            ast::push_subexpressions(expr, pending);
        } else if (!ast::push_subexpressions(expr, pending) && !kind.is<ExprKind::Literal>() &&
                   !kind.is<ExprKind::Parameter>()) {
            return std::nullopt;  // a pattern, a subquery or `*`
        }
    }
    if (is_mixed) return std::nullopt;
    return found;
}

bool has_duplicates(const std::vector<std::string>& names) {
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (std::find(names.begin() + static_cast<std::ptrdiff_t>(at) + 1, names.end(), names[at]) != names.end()) {
            return true;
        }
    }
    return false;
}

// The chain path_count_span accepted, taken apart.
struct Chain {
    std::vector<const ir::Expand*> hops;
    std::vector<std::string_view> nodes;                   // a, b[, c]
    std::vector<std::vector<const ast::Expr*>> conjuncts;  // by node
    const ir::Aggregate* aggregate = nullptr;
};

std::optional<std::size_t> node_index(const Chain& chain, std::string_view name) {
    for (std::size_t at = 0; at < chain.nodes.size(); ++at) {
        if (chain.nodes[at] == name) return at;
    }
    return std::nullopt;
}

// Takes the operators apart; nothing when they do not have the shape path_count_span describes.
std::optional<std::pair<Chain, std::size_t>> take_chain(const ir::LogicalOp& first, const RecordSchema& input,
                                                        std::span<const ir::LogicalOp* const> above) {
    Chain chain;
    const auto* head = first.get_if<ir::Expand>();
    if (head == nullptr) return std::nullopt;
    chain.nodes.push_back(head->src);
    // The input binds the first node (and its slots) and nothing else, so no relationship is taken before.
    if (!input.contains(head->src)) return std::nullopt;
    const std::string prefix = head->src + ".";
    for (const std::string& name : input.names()) {
        if (name != head->src && !name.starts_with(prefix)) return std::nullopt;
    }
    chain.conjuncts.emplace_back();
    std::size_t used = 0;
    const ir::LogicalOp* op = &first;
    while (true) {
        if (const auto* expand = op->get_if<ir::Expand>()) {
            if (chain.hops.size() == 2 || expand->var_length || expand->min_hops != 1 || expand->max_hops != 1 ||
                !expand->rel_properties.empty() || expand->direction == ast::RelDirection::Undirected ||
                !expand->rel_variable || has_duplicates(expand->rel_types) || expand->src != chain.nodes.back() ||
                node_index(chain, expand->dst) || *expand->rel_variable == expand->dst ||
                node_index(chain, *expand->rel_variable)) {
                return std::nullopt;
            }
            chain.hops.push_back(expand);
            chain.nodes.push_back(expand->dst);
            chain.conjuncts.emplace_back();
        } else if (const auto* filter = op->get_if<ir::Filter>()) {
            std::vector<const ast::Expr*> conjuncts;
            split_conjuncts(filter->predicate, conjuncts);
            for (const ast::Expr* conjunct : conjuncts) {
                bool is_bare = false;
                const std::optional<std::string_view> variable = only_variable(*conjunct, is_bare);
                const std::optional<std::size_t> node = variable ? node_index(chain, *variable) : std::nullopt;
                if (!node) return std::nullopt;
                chain.conjuncts[*node].push_back(conjunct);
            }
        } else if (const auto* aggregate = op->get_if<ir::Aggregate>()) {
            chain.aggregate = aggregate;
            break;
        } else {
            return std::nullopt;
        }
        if (used == above.size()) return std::nullopt;
        op = above[used++];
    }
    // The relationship variables are read by nothing: the filters read nodes only, and so must the aggregation.
    if (chain.hops.empty()) return std::nullopt;
    for (const ir::AggregateExpr& each : chain.aggregate->aggregates) {
        if (each.function != ir::AggregateFunction::Count || each.distinct || each.second_arg) return std::nullopt;
        if (each.arg.kind.is<ExprKind::Star>()) continue;
        const auto* variable = each.arg.kind.get_if<ExprKind::Variable>();
        if (variable == nullptr || !node_index(chain, variable->name)) return std::nullopt;
    }
    if (!chain.aggregate->group_keys.empty() && chain.hops.size() != 1) return std::nullopt;
    for (const ast::Expr& key : chain.aggregate->group_keys) {
        bool is_bare = false;
        const std::optional<std::string_view> variable = only_variable(key, is_bare);
        if (!variable || is_bare || *variable != chain.nodes.back()) return std::nullopt;
    }
    return std::pair{std::move(chain), used};
}

// ---- node weights ----

// The nodes one level of the chain reached, in the order first reached, with their weights: an open-addressing
// index from id to position, at most half full.
class Level {
  public:
    explicit Level(executor::HeldMemory& held) : held_(held) {}

    // Adds `weight` to node `id` (and `dropped` to its dropped rows), opening its entry when new.
    Status add(std::uint64_t id, std::uint64_t weight, std::uint64_t dropped = 0) {
        if (2 * (ids_.size() + 1) > table_.size()) QM_TRY(grow());
        const std::size_t mask = table_.size() - 1;
        std::size_t at = mix(id) & mask;
        while (table_[at] != 0) {
            const std::uint32_t position = table_[at] - 1;
            if (ids_[position] == id) return add_at(position, weight, dropped);
            at = (at + 1) & mask;
        }
        if (ids_.size() == ids_.capacity()) {
            const std::size_t more = std::max<std::size_t>(64, ids_.size());
            QM_TRY(held_.grow(more * kEntryBytes));
            ids_.reserve(ids_.size() + more);
            weights_.reserve(ids_.size() + more);
            dropped_.reserve(ids_.size() + more);
        }
        if (ids_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
            return types::GraphError::limit_exceeded("nodes counted", ids_.size(),
                                                     std::numeric_limits<std::uint32_t>::max() - 1);
        }
        table_[at] = static_cast<std::uint32_t>(ids_.size() + 1);
        ids_.push_back(id);
        weights_.push_back(0);
        dropped_.push_back(0);
        return add_at(ids_.size() - 1, weight, dropped);
    }

    std::size_t size() const { return ids_.size(); }
    std::uint64_t id(std::size_t position) const { return ids_[position]; }
    std::uint64_t weight(std::size_t position) const { return weights_[position]; }
    // The position's weight less its dropped rows: the rows that end there.
    std::uint64_t rows(std::size_t position) const { return weights_[position] - dropped_[position]; }
    // The weight of `id`, 0 when it was not reached.
    std::uint64_t weight_of(std::uint64_t id) const {
        if (table_.empty()) return 0;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t at = mix(id) & mask; table_[at] != 0; at = (at + 1) & mask) {
            if (ids_[table_[at] - 1] == id) return weights_[table_[at] - 1];
        }
        return 0;
    }

  private:
    static constexpr std::size_t kEntryBytes = 3 * sizeof(std::uint64_t) + 2 * sizeof(std::uint32_t);

    static std::uint64_t mix(std::uint64_t id) {
        id ^= id >> 33;
        id *= 0xff51afd7ed558ccdULL;
        id ^= id >> 33;
        return id;
    }

    Status add_at(std::size_t position, std::uint64_t weight, std::uint64_t dropped) {
        if (__builtin_add_overflow(weights_[position], weight, &weights_[position]) ||
            __builtin_add_overflow(dropped_[position], dropped, &dropped_[position])) {
            return overflow();
        }
        return ok_status();
    }

    Status grow() {
        const std::size_t size = std::max<std::size_t>(64, 2 * table_.size());
        QM_TRY(held_.grow((size - table_.size()) * sizeof(std::uint32_t)));
        table_.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::size_t position = 0; position < ids_.size(); ++position) {
            std::size_t at = mix(ids_[position]) & mask;
            while (table_[at] != 0) at = (at + 1) & mask;
            table_[at] = static_cast<std::uint32_t>(position + 1);
        }
        return ok_status();
    }

  public:
    static types::GraphError overflow() {
        return types::GraphError::limit_exceeded("rows counted", std::numeric_limits<std::uint64_t>::max(),
                                                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    }

  private:
    executor::HeldMemory& held_;
    std::vector<std::uint32_t> table_;  // position + 1, 0 empty
    std::vector<std::uint64_t> ids_;
    std::vector<std::uint64_t> weights_;
    std::vector<std::uint64_t> dropped_;
};

// One predicate or key bound to a schema, evaluated on records of it: by slot where BoundExpr can, else in full.
struct Evaluated {
    const ast::Expr* expr;
    BoundExpr bound;
    Evaluated(const ast::Expr& e, const RecordSchema& schema) : expr(&e), bound(e, schema) {}
};

class PathCountSlotIter final : public SlotRecordIter {
  public:
    PathCountSlotIter(SlotIterPtr input, Chain chain, RecordSchema counted, RecordSchema out,
                      storage::sqlite::Connection& conn, const executor::ExecContext& ctx)
        : input_(std::move(input)), chain_(std::move(chain)), counted_(std::move(counted)), out_(std::move(out)),
          conn_(conn), ectx_(executor::subquery::make_eval_context(conn)), held_(&ctx.memory),
          cursor_(conn, storage::edge::EdgeListing::EachWay) {
        first_slot_ = input_->schema().find(chain_.nodes.front());
        for (std::size_t node = 0; node < chain_.nodes.size(); ++node) {
            const RecordSchema& schema = node == 0 ? input_->schema() : counted_;
            std::vector<Evaluated>& tests = tests_.emplace_back();
            for (const ast::Expr* conjunct : chain_.conjuncts[node]) tests.emplace_back(*conjunct, schema);
            node_slots_.emplace_back(counted_, chain_.nodes[node]);
        }
        for (const ast::Expr& key : chain_.aggregate->group_keys) {
            keys_.emplace_back(key, counted_);
            key_slots_.push_back(out_.find(eval::column_name::expr_to_column_name(key)));
        }
        for (const ir::AggregateExpr& aggregate : chain_.aggregate->aggregates) {
            aggregate_slots_.push_back(out_.find(ir::agg_col_name(aggregate)));
        }
        probe_ = counted_.fresh_record();
    }

    SlotStep next_slot() override {
        if (!results_) {
            QM_ASSIGN_OR_RETURN(std::vector<Record> results, count());
            results_ = std::move(results);
        }
        if (next_ >= results_->size()) return std::optional<Record>();
        return std::optional<Record>(std::move((*results_)[next_++]));
    }
    const RecordSchema& schema() const override { return out_; }

  private:
    struct Group {
        std::vector<Value> keys;
        std::uint64_t rows = 0;
    };

    // Whether every test of `tests` is the Boolean true on `record` of `schema`.
    Result<bool> passes(std::vector<Evaluated>& tests, const RecordSchema& schema, const Record& record) {
        for (Evaluated& test : tests) {
            if (const Value* value = test.bound.evaluate(record, scratch_, ectx_)) {
                const bool* truth = value->if_bool();
                if (truth == nullptr || !*truth) return false;
                continue;
            }
            QM_ASSIGN_OR_RETURN(const bool is_true, eval::eval_predicate(*test.expr, record_view::SlotView(schema, record), ectx_));
            if (!is_true) return false;
        }
        return true;
    }

    // Writes node `id` into the probe record as the expansion that binds node `node` would.
    Status load_probe(std::size_t node, std::uint64_t id) {
        std::fill(probe_.begin(), probe_.end(), Value());
        const storage::kv::Be64 key = storage::kv::encode_be64(id);
        QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                            storage::kv::get_in_place(conn_, storage::kv::FixedTable::Nodes, key));
        if (!row) return types::GraphError::node_not_found(NodeId(id));
        QM_TRY(node_slots_[node].fill_from_bytes(NodeId(id), row->bytes, probe_));
        return ok_status();
    }

    // Whether node `id`, bound as chain node `node` (not the first), passes that node's filters; the probe holds
    // it afterwards when it was read.
    Result<bool> node_passes(std::size_t node, std::uint64_t id) {
        if (tests_[node].empty()) return true;
        QM_TRY(load_probe(node, id));
        return passes(tests_[node], counted_, probe_);
    }

    // Level 0: one unit per input record binding the first node and passing its filters.
    Status take_input(Level& level) {
        std::vector<Evaluated>& tests = tests_.front();
        const RecordSchema& schema = input_->schema();
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next_slot());
            if (!record) return ok_status();
            const Value& bound = (*record)[*first_slot_];
            std::optional<std::uint64_t> id;
            if (const std::int64_t* stored = bound.if_i64()) id = static_cast<std::uint64_t>(*stored);
            if (const types::Node* node = bound.if_node()) id = node->id.value;
            if (!id) continue;
            QM_ASSIGN_OR_RETURN(const bool is_kept, passes(tests, schema, *record));
            if (is_kept) QM_TRY(level.add(*id, 1));
        }
    }

    // Whether a relationship of `type` the second hop lists from b to `neighbour` may be the first hop's.
    bool may_be_first(std::string_view type, std::uint64_t from, std::uint64_t neighbour) const {
        const ir::Expand& first = *chain_.hops[0];
        const ir::Expand& second = *chain_.hops[1];
        if (!first.rel_types.empty() &&
            std::find(first.rel_types.begin(), first.rel_types.end(), type) == first.rel_types.end()) {
            return false;
        }
        return first.direction != second.direction || from == neighbour;
    }

    // Hop `hop`: adds each node of `from` that passes its filters to the nodes its relationships reach.
    Status expand(std::size_t hop, const Level& from, Level& to, const Level& start) {
        const ir::Expand& op = *chain_.hops[hop];
        const bool drops = hop == 1;
        for (std::size_t position = 0; position < from.size(); ++position) {
            if ((position & 1023) == 0) QM_TRY(conn_.poll_interrupt());
            const std::uint64_t weight = hop == 0 ? from.weight(position) : from.rows(position);
            if (weight == 0) continue;
            const std::uint64_t id = from.id(position);
            if (hop > 0) {
                QM_ASSIGN_OR_RETURN(const bool is_kept, node_passes(hop, id));
                if (!is_kept) continue;
            }
            cursor_.seek(NodeId(id), op.rel_types, op.direction);
            for (; cursor_.valid(); cursor_.next()) {
                const std::uint64_t neighbour = cursor_.edge().neighbour.value;
                const std::uint64_t dropped =
                    drops && may_be_first(cursor_.type(), id, neighbour) ? start.weight_of(neighbour) : 0;
                QM_TRY(to.add(neighbour, weight, dropped));
            }
            QM_TRY(cursor_.status());
        }
        return ok_status();
    }

    Result<std::vector<Record>> count() {
        std::vector<Level> levels;
        levels.reserve(chain_.nodes.size());
        levels.emplace_back(held_);
        QM_TRY(take_input(levels.front()));
        for (std::size_t hop = 0; hop < chain_.hops.size(); ++hop) {
            levels.emplace_back(held_);
            QM_TRY(expand(hop, levels[hop], levels[hop + 1], levels.front()));
        }
        const std::size_t last = chain_.nodes.size() - 1;
        const Level& ends = levels.back();
        std::vector<Group> groups;
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash;
        std::uint64_t total = 0;
        std::vector<Value> key_values(keys_.size());
        for (std::size_t position = 0; position < ends.size(); ++position) {
            if ((position & 1023) == 0) QM_TRY(conn_.poll_interrupt());
            const std::uint64_t rows = ends.rows(position);
            if (rows == 0) continue;
            const std::uint64_t id = ends.id(position);
            QM_ASSIGN_OR_RETURN(const bool is_kept, node_passes(last, id));
            if (!is_kept) continue;
            if (keys_.empty()) {
                if (__builtin_add_overflow(total, rows, &total)) return Level::overflow();
                continue;
            }
            if (tests_[last].empty()) QM_TRY(load_probe(last, id));
            QM_ASSIGN_OR_RETURN(Group * group, group_of(key_values, groups, by_hash));
            if (__builtin_add_overflow(group->rows, rows, &group->rows)) return Level::overflow();
        }
        if (keys_.empty()) groups.push_back(Group{{}, total});
        std::vector<Record> out;
        out.reserve(groups.size());
        for (Group& group : groups) {
            if (group.rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Level::overflow();
            }
            Record record = out_.fresh_record();
            for (std::size_t key_at = 0; key_at < key_slots_.size(); ++key_at) {
                if (key_slots_[key_at]) record[*key_slots_[key_at]] = std::move(group.keys[key_at]);
            }
            for (const std::optional<SlotId>& slot : aggregate_slots_) {
                if (slot) record[*slot] = Value(static_cast<std::int64_t>(group.rows));
            }
            out.push_back(std::move(record));
        }
        return out;
    }

    // The group of the probe's key values, opened (and charged) when new.
    Result<Group*> group_of(std::vector<Value>& key_values, std::vector<Group>& groups,
                            std::unordered_map<std::uint64_t, std::vector<std::size_t>>& by_hash) {
        types::Hasher hasher;
        hasher.write_u64(keys_.size());
        for (std::size_t key_at = 0; key_at < keys_.size(); ++key_at) {
            Evaluated& key = keys_[key_at];
            if (const Value* value = key.bound.evaluate(probe_, scratch_, ectx_)) {
                key_values[key_at] = *value;
            } else {
                QM_ASSIGN_OR_RETURN(key_values[key_at],
                                    eval::eval_expr(*key.expr, record_view::SlotView(counted_, probe_), ectx_));
            }
            executor::grouping_key::hash_entity_by_id(key_values[key_at], hasher);
        }
        const std::uint64_t hash = hasher.finish();
        std::vector<std::size_t>& same_hash = by_hash[hash];
        for (const std::size_t at : same_hash) {
            const bool is_same = std::equal(groups[at].keys.begin(), groups[at].keys.end(), key_values.begin(),
                                            [](const Value& a, const Value& b) {
                                                return executor::grouping_key::equal(a, b);
                                            });
            if (is_same) return &groups[at];
        }
        QM_TRY(held_.grow(sizeof(Group) + executor::values_bytes(key_values) + 4 * sizeof(void*)));
        same_hash.push_back(groups.size());
        groups.push_back(Group{key_values, 0});
        return &groups.back();
    }

    SlotIterPtr input_;
    Chain chain_;
    RecordSchema counted_;
    RecordSchema out_;
    storage::sqlite::Connection& conn_;
    eval::EvalContext ectx_;
    executor::HeldMemory held_;
    storage::edge::AdjacencyCursor cursor_;
    std::optional<SlotId> first_slot_;
    std::vector<std::vector<Evaluated>> tests_;  // by chain node; the first node's bound to the input schema
    std::vector<NodeSlots> node_slots_;          // by chain node, in the counted schema
    std::vector<Evaluated> keys_;
    std::vector<std::optional<SlotId>> key_slots_;
    std::vector<std::optional<SlotId>> aggregate_slots_;
    Record probe_;  // one node's slots, for its filters and keys
    Value scratch_;
    std::optional<std::vector<Record>> results_;
    std::size_t next_ = 0;
};

}  // namespace

std::optional<std::size_t> path_count_span(const ir::LogicalOp& first, const RecordSchema& input,
                                           std::span<const ir::LogicalOp* const> above) {
    const auto taken = take_chain(first, input, above);
    if (!taken) return std::nullopt;
    return taken->second + 1;
}

SlotIterPtr make_path_count(SlotIterPtr input, std::span<const ir::LogicalOp* const> ops, RecordSchema counted,
                            RecordSchema out, storage::sqlite::Connection& conn, const executor::ExecContext& ctx) {
    auto taken = take_chain(*ops.front(), input->schema(), ops.subspan(1));
    if (!taken || taken->second + 1 != ops.size()) {
        throw InternalError("internal error: make_path_count called on operators path_count_span did not accept");
    }
    return std::make_unique<PathCountSlotIter>(std::move(input), std::move(taken->first), std::move(counted),
                                               std::move(out), conn, ctx);
}

}  // namespace quillmere::cypher::iter_slot
