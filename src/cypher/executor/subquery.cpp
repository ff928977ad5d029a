// The executor's SubqueryEvaluator: comprehensions and quantifiers iterate in element rows; EXISTS and pattern
// comprehensions plan their pattern or statement and run it against the current row.
#include "cypher/executor/subquery.h"

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/eval/built_size.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/iter_slot/argument.h"
#include "cypher/executor/iter_slot/build.h"
#include "types/memory_budget.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/util.h"
#include "cypher/planner/mod.h"
#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/edge/edge.h"
#include "types/internal_error.h"
#include "types/reclaimer.h"

namespace quillmere::cypher::executor::subquery {

namespace {

using ast::ExprKindCases;
using record_view::RecordView;
using types::Value;

// The current row with the comprehension's variable bound to one element: the row's columns in order, but the
// variable's own column and the flattened keys ("v.…") of an outer entity of the same name, which would
// otherwise answer v.key in place of the element; then the variable. Borrows the row; the element is set per
// element without copying the row.
class ElementRow final : public RecordView {
  public:
    ElementRow(const RecordView& row, std::string_view variable) : row_(row), variable_(variable) {}

    void bind(const Value& element) { element_ = &element; }

    const Value* get(std::string_view name) const override {
        if (name == variable_) return element_;
        if (is_hidden(name)) return nullptr;
        return row_.get(name);
    }
    bool may_hold_fields(std::string_view variable) const override {
        return variable != variable_ && row_.may_hold_fields(variable);
    }
    const Value* get_field(std::string_view variable, std::string_view key) const override {
        if (variable == variable_) return nullptr;
        return row_.get_field(variable, key);
    }
    void for_each_field(record_view::FieldVisitor visit) const override {
        row_.for_each_field([&](std::string_view name, const Value& value) {
            if (name != variable_ && !is_hidden(name)) visit(name, value);
        });
        if (element_ != nullptr) visit(variable_, *element_);
    }

  private:
    bool is_hidden(std::string_view name) const {
        return name.size() > variable_.size() && name.starts_with(variable_) && name[variable_.size()] == '.';
    }

    const RecordView& row_;
    std::string_view variable_;
    const Value* element_ = nullptr;
};

// The elements of a comprehension's or quantifier's list; nothing for null.
Result<std::optional<types::List>> list_input(const ast::Expr& list_expr, const RecordView& row,
                                              eval::EvalContext& context, types::GraphError (*not_a_list)()) {
    QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(list_expr, row, context));
    if (value.is_null()) return std::optional<types::List>();
    auto* list = std::get_if<types::List>(&value.repr());
    if (list == nullptr) return not_a_list();
    return std::optional<types::List>(std::move(*list));
}

bool is_true(const Value& value) {
    const bool* truth = value.if_bool();
    return truth != nullptr && *truth;
}

Result<storage::sqlite::Connection*> connection_of(const eval::EvalContext& context, std::string_view what) {
    if (context.conn() == nullptr) return messages::subquery_without_storage(what);
    return context.conn();
}

// The properties of a whole entity a row holds under "v.__entity" (the variable's length in `variable`), or null.
const types::PropertyMap* whole_entity_properties(std::string_view name, const Value& value, std::size_t& variable) {
    if (name.size() <= record::kEntityKey.size() + 1 || !name.ends_with(record::kEntityKey)) return nullptr;
    variable = name.size() - record::kEntityKey.size() - 1;
    if (name[variable] != '.') return nullptr;
    if (const types::Node* node = value.if_node()) return &node->properties;
    if (const types::Edge* edge = value.if_edge()) return &edge->properties;
    return nullptr;
}

// The argument a subplan runs over, as a slot record and its schema: columns in the order first set, a name set
// again keeping its slot and taking the new value.
struct OuterRecord {
    record_v2::RecordSchema schema;
    record_v2::Record values;

    void set(std::string_view name, Value value) {
        const record_v2::SlotId slot = schema.add(name);
        if (slot == values.size()) {
            values.push_back(std::move(value));
        } else {
            values[slot] = std::move(value);
        }
    }
    const Value* get(std::string_view name) const {
        const std::optional<record_v2::SlotId> slot = schema.find(name);
        return slot ? &values[*slot] : nullptr;
    }
};

// A node's keys as a match binds them under `variable` (util::for_each_node_binding).
void set_node_bindings(OuterRecord& row, const types::Node& node, std::string_view variable) {
    util::for_each_node_binding(node, variable,
                                [&row](std::string_view name, Value value) { row.set(name, std::move(value)); });
}

// The current row as the argument a subquery runs over. A streamed row holds of a variable only the properties
// its plan names ("v.k"), beside the whole entity ("v.__entity") of a variable used whole; those entities'
// properties are laid out as "v.k" here too, so the subquery's operators, which read a variable they bind again
// through its keys, see every property as on a row that flattens them all. `keep` decides which columns come
// along; a node value is flattened into the keys a match binds when `flattens_nodes`.
template <class Keep>
OuterRecord outer_record(const RecordView& row, Keep keep, bool flattens_nodes) {
    OuterRecord outer;
    std::vector<std::pair<std::string_view, const types::PropertyMap*>> entities;
    row.for_each_field([&](std::string_view name, const Value& value) {
        if (!keep(name)) return;
        std::size_t variable = 0;
        if (const types::PropertyMap* properties = whole_entity_properties(name, value, variable)) {
            entities.emplace_back(name.substr(0, variable), properties);
        } else if (const types::Node* node = value.if_node(); node != nullptr && flattens_nodes) {
            set_node_bindings(outer, *node, name);
            return;
        }
        outer.set(name, value);
    });
    record::KeyBuffer key;
    for (const auto& [variable, properties] : entities) {
        for (const auto& [property, value] : *properties) outer.set(key.set(variable, property), value);
    }
    return outer;
}

// The variables `row` binds, which a subquery run over it may read: its columns but an entity's own keys
// ("v.k", "v.__id").
planner::validation::Scope variables_of(const RecordView& row) {
    planner::validation::Scope names;
    row.for_each_field([&names](std::string_view name, const Value&) {
        if (name.find('.') == std::string_view::npos) names.emplace(name);
    });
    return names;
}

// The argument of an EXISTS: the current row whole.
OuterRecord exists_outer(const RecordView& row) {
    return outer_record(row, [](std::string_view) { return true; }, false);
}

// The argument of a pattern comprehension: the current row with generated columns left out and node values
// flattened into the keys a match would have bound.
OuterRecord pattern_outer(const RecordView& row) {
    const auto is_own = [](std::string_view name) {
        return !name.starts_with("_anon_") && !name.starts_with("_path_rel_");
    };
    return outer_record(row, is_own, true);
}

// The stored properties of the relationship `variable` binds in `row` through its flattened keys; nothing when
// it binds none that way.
Result<std::optional<types::PropertyMap>> stored_relationship_properties(storage::sqlite::Connection& conn,
                                                                         const OuterRecord& row,
                                                                         std::string_view variable) {
    record::KeyBuffer key;
    const Value* src = row.get(key.set(variable, "__src"));
    const Value* dst = row.get(key.set(variable, "__dst"));
    const Value* type = row.get(key.set(variable, "__type"));
    if (src == nullptr || dst == nullptr || type == nullptr || src->if_i64() == nullptr ||
        dst->if_i64() == nullptr || type->if_string() == nullptr) {
        return std::optional<types::PropertyMap>();
    }
    const types::NodeId from(static_cast<std::uint64_t>(*src->if_i64()));
    const types::NodeId to(static_cast<std::uint64_t>(*dst->if_i64()));
    const Value* seq = row.get(key.set(variable, "__edge_seq"));
    if (seq != nullptr && seq->if_i64() != nullptr) {
        QM_ASSIGN_OR_RETURN(types::PropertyMap properties,
                            storage::edge::get_edge_properties_at(conn, from, to, *type->if_string(),
                                                                  static_cast<std::uint64_t>(*seq->if_i64())));
        return std::optional<types::PropertyMap>(std::move(properties));
    }
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties,
                        storage::edge::get_edge_properties(conn, from, to, *type->if_string()));
    return std::optional<types::PropertyMap>(std::move(properties));
}

// A whole entity leaves out every property whose name begins with "__" (a row's "v.__…" keys are its
// bookkeeping), so a subquery row built from one lacks them. A node's are found in storage by its id when read;
// a relationship's must be in the row. Adds to `row` each such property (a name that is not bookkeeping) that
// a plan reads (its property references `refs`) of a relationship the row binds and that the row lacks, read from
// storage.
Status add_hidden_relationship_properties(storage::sqlite::Connection& conn, const schema_infer::PropertyRefs& refs,
                                          OuterRecord& row) {
    record::KeyBuffer key;
    for (const auto& [variable, properties] : refs) {
        std::optional<types::PropertyMap> stored;
        bool is_read = false;
        for (const std::string& property : properties) {
            if (!property.starts_with("__") || record::is_reserved_property(property)) continue;
            if (row.get(key.set(variable, property)) != nullptr) continue;
            if (!is_read) {
                QM_ASSIGN_OR_RETURN(stored, stored_relationship_properties(conn, row, variable));
                is_read = true;
            }
            if (!stored) break;
            if (const Value* value = stored->find(property)) row.set(key.set(variable, property), *value);
        }
    }
    return ok_status();
}

Result<ir::OpPtr> with_where(ir::OpPtr plan, const std::optional<ast::Box<ast::Expr>>& where) {
    if (!where) return plan;
    return ir::LogicalOp::make(ir::Filter{std::move(plan), (*where)->clone()});
}

// A subplan of the statement: planned once, at its first evaluation, with its property references; its slot tree
// is built over the first argument layout met and rewound for each later evaluation of that layout.
struct Subplan {
    std::unique_ptr<ast::Pattern> pattern;  // a comprehension's pattern with its path variable, which `plan` reads
    ir::OpPtr plan;
    schema_infer::PropertyRefs refs;
    struct Tree {
        std::unique_ptr<iter_slot::ApplyArgument> argument;  // at a fixed address: the tree's leaves point at it
        record_v2::Record argument_record;
        iter_slot::SlotIterPtr iter;
    };
    std::vector<std::unique_ptr<Tree>> trees;
};

// The most argument layouts a subplan keeps a tree for; past it the last is built again for each new one. Rows of
// one operator share one layout, so a subplan meets a few at most.
constexpr std::size_t kTreesPerSubplan = 8;

// The column a pattern comprehension's subplan gives its map expression's value in.
constexpr std::string_view kMappedColumn = "__mapped";

// The subplans of one statement's run: EXISTS { patterns }, EXISTS { statement } and pattern comprehensions, each
// run on the slot engine as the right side of an Apply whose argument is the current row (outer_record), under the
// statement's own context: its parameters, pattern cache, memory and work budgets.
class StatementSubqueries final : public eval::SubqueryEvaluator {
  public:
    // `ctx` is borrowed and must outlive the object and every evaluation through it.
    explicit StatementSubqueries(const ExecContext& ctx) : ctx_(&ctx) {}

    // Points the subplans at `ctx`, the same statement's context where it now lives.
    void rebind(const ExecContext& ctx) { ctx_ = &ctx; }

    Result<Value> list_comprehension(const ExprKindCases::ListComprehension& expr, const RecordView& row,
                                     eval::EvalContext& context) override;
    Result<Value> quantifier(const ExprKindCases::Quantifier& expr, const RecordView& row,
                             eval::EvalContext& context) override;

    Result<Value> pattern_comprehension(const ExprKindCases::PatternComprehension& expr, const RecordView& row,
                                        eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(storage::sqlite::Connection * conn, connection_of(context, "pattern comprehension"));
        Subplan* subplan = find(&expr);
        if (subplan == nullptr) {
            auto pattern = std::make_unique<ast::Pattern>(expr.pattern.clone());
            if (expr.path_variable) pattern->path_variable = *expr.path_variable;
            QM_ASSIGN_OR_RETURN(ir::OpPtr plan, planner::plan_pattern_subquery(
                                                    *conn, std::span<const ast::Pattern>(pattern.get(), 1)));
            QM_ASSIGN_OR_RETURN(plan, with_where(std::move(plan), expr.where_clause));
            // m as the one item of a RETURN over the pattern's rows, so the rows keep what m reads (whole entities
            // included) and m sees them as a projection does.
            std::vector<ast::ReturnItem> items;
            items.push_back(ast::ReturnItem{expr.map_expr->clone(), std::string(kMappedColumn)});
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Project{std::move(plan), std::move(items), true}));
            subplan = &keep(&expr, std::move(plan));
            subplan->pattern = std::move(pattern);
        }
        QM_ASSIGN_OR_RETURN(Subplan::Tree * tree, open(*conn, *subplan, pattern_outer(row)));
        const std::optional<record_v2::SlotId> mapped = tree->iter->schema().find(kMappedColumn);
        if (!mapped) throw InternalError("a pattern comprehension's rows without its mapped column");
        types::List collected;
        eval::BuiltSize size(context);
        while (true) {
            QM_TRY(context.poll_interrupt());
            QM_ASSIGN_OR_RETURN(std::optional<record_v2::Record> found, tree->iter->next_slot());
            if (!found) break;
            QM_TRY(size.add(types::value_bytes((*found)[*mapped])));
            collected.push_back(std::move((*found)[*mapped]));
        }
        return Value(std::move(collected));
    }

    Result<Value> exists(std::span<const ast::Pattern> patterns, const ast::Expr* where_clause, const RecordView& row,
                         eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(storage::sqlite::Connection * conn, connection_of(context, "EXISTS"));
        Subplan* subplan = find(patterns.data());
        if (subplan == nullptr) {
            QM_ASSIGN_OR_RETURN(ir::OpPtr plan, planner::plan_pattern_subquery(*conn, patterns));
            if (where_clause != nullptr) {
                QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), where_clause->clone()}));
            }
            subplan = &keep(patterns.data(), std::move(plan));
        }
        QM_ASSIGN_OR_RETURN(Subplan::Tree * tree, open(*conn, *subplan, exists_outer(row)));
        // A semi-apply: the first row answers.
        QM_ASSIGN_OR_RETURN(const std::optional<record_v2::Record> found, tree->iter->next_slot());
        return Value(found.has_value());
    }

    Result<Value> exists_subquery(const ast::Statement& statement, const RecordView& row,
                                  eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(storage::sqlite::Connection * conn, connection_of(context, "EXISTS subquery"));
        Subplan* subplan = find(&statement);
        if (subplan == nullptr) {
            // A count of the subquery's own SKIP or LIMIT reads the enclosing statement's parameters.
            const planner::helpers::Folding folding{context.params(), context.subqueries()};
            const planner::validation::Scope outer_scope = variables_of(row);
            QM_ASSIGN_OR_RETURN(ir::OpPtr plan, planner::plan_subquery(*conn, statement, folding, &outer_scope));
            subplan = &keep(&statement, std::move(plan));
        }
        OuterRecord outer = exists_outer(row);
        QM_TRY(add_hidden_relationship_properties(*conn, subplan->refs, outer));
        QM_ASSIGN_OR_RETURN(Subplan::Tree * tree, open(*conn, *subplan, std::move(outer)));
        QM_ASSIGN_OR_RETURN(const std::optional<record_v2::Record> found, tree->iter->next_slot());
        return Value(found.has_value());
    }

  private:
    Subplan* find(const void* node) {
        const auto found = subplans_.find(node);
        return found == subplans_.end() ? nullptr : found->second.get();
    }

    Subplan& keep(const void* node, ir::OpPtr plan) {
        auto subplan = std::make_unique<Subplan>();
        schema_infer::collect_property_refs(*plan, subplan->refs);
        subplan->plan = std::move(plan);
        return *subplans_.insert_or_assign(node, std::move(subplan)).first->second;
    }

    // The subplan's tree opened with `outer` as its argument: the tree of outer's layout rewound (built when there
    // is none, or when it cannot rewind).
    Result<Subplan::Tree*> open(storage::sqlite::Connection& conn, Subplan& subplan, OuterRecord outer) {
        Subplan::Tree* tree = nullptr;
        for (const auto& each : subplan.trees) {
            if (each->argument->schema.names() == outer.schema.names()) tree = each.get();
        }
        if (tree == nullptr) {
            if (subplan.trees.size() == kTreesPerSubplan) subplan.trees.pop_back();
            auto made = std::make_unique<Subplan::Tree>();
            made->argument = std::make_unique<iter_slot::ApplyArgument>(std::move(outer.schema));
            tree = subplan.trees.emplace_back(std::move(made)).get();
        }
        tree->argument_record = std::move(outer.values);
        tree->argument->current = &tree->argument_record;
        if (tree->iter && tree->iter->rewind()) return tree;
        QM_ASSIGN_OR_RETURN(tree->iter, iter_slot::build_slot_iter_inner(conn, *subplan.plan, *ctx_, subplan.refs,
                                                                         tree->argument.get()));
        return tree;
    }

    const ExecContext* ctx_;
    std::unordered_map<const void*, std::unique_ptr<Subplan>> subplans_;
};

// Drops `list`, freed off the statement's path when it is long (types::free_large).
void free_list(const eval::EvalContext& context, types::List&& list) {
    types::free_large(context.reclaimer(), std::move(list), list.capacity() * sizeof(Value));
}

// Room for one more value in `list`: a long full list grows in steps between polls (util::grow_list_in_steps).
Status make_room(const eval::EvalContext& context, types::List& list) {
    if (list.size() < list.capacity() || list.size() < util::kListGrownInSteps) return ok_status();
    return util::grow_list_in_steps(list, context, context.reclaimer());
}

// The elements of a list comprehension over `elements`, appended to `collected`; the list built is checked against
// the query's memory budget as it grows, and the interrupt is polled for every element, whose expressions may take a
// while.
Status fill_comprehension(const ExprKindCases::ListComprehension& expr, const RecordView& row,
                          eval::EvalContext& context, types::List& elements, types::List& collected) {
    eval::BuiltSize size(context);
    ElementRow element_row(row, expr.variable);
    for (Value& element : elements) {
        QM_TRY(context.poll_interrupt());
        element_row.bind(element);
        if (expr.filter) {
            QM_ASSIGN_OR_RETURN(Value keep, eval::eval_expr(**expr.filter, element_row, context));
            if (!is_true(keep)) continue;
        }
        if (expr.map_expr) {
            QM_ASSIGN_OR_RETURN(Value mapped, eval::eval_expr(**expr.map_expr, element_row, context));
            QM_TRY(size.add(types::value_bytes(mapped)));
            QM_TRY(make_room(context, collected));
            collected.push_back(std::move(mapped));
        } else {
            QM_TRY(size.add(types::value_bytes(element)));
            QM_TRY(make_room(context, collected));
            collected.push_back(std::move(element));
        }
    }
    return ok_status();
}

class ExecutorSubqueries final : public eval::SubqueryEvaluator {
  public:
    Result<Value> list_comprehension(const ExprKindCases::ListComprehension& expr, const RecordView& row,
                                     eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(std::optional<types::List> elements,
                            list_input(*expr.list_expr, row, context, messages::comprehension_requires_list));
        types::List collected;
        if (!elements) return Value(std::move(collected));
        const Status filled = fill_comprehension(expr, row, context, *elements, collected);
        // The input list and, on a failure (an interrupt, say), the list built so far may hold millions of values:
        // the statement's reclaimer frees them.
        free_list(context, std::move(*elements));
        if (!filled.ok()) {
            free_list(context, std::move(collected));
            return filled.error();
        }
        return Value(std::move(collected));
    }

    Result<Value> quantifier(const ExprKindCases::Quantifier& expr, const RecordView& row,
                             eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(std::optional<types::List> elements,
                            list_input(*expr.list_expr, row, context, messages::quantifier_requires_list));
        if (!elements) return Value();
        ElementRow element_row(row, expr.variable);
        std::size_t trues = 0;
        std::size_t falses = 0;
        std::size_t unknowns = 0;
        // Every element is evaluated: an error on a later element fails the quantifier even once the answer is
        // known.
        for (Value& element : *elements) {
            QM_TRY(context.poll_interrupt());
            element_row.bind(element);
            QM_ASSIGN_OR_RETURN(Value verdict, eval::eval_expr(*expr.predicate, element_row, context));
            const bool* truth = verdict.if_bool();
            if (truth == nullptr) {
                ++unknowns;
            } else if (*truth) {
                ++trues;
            } else {
                ++falses;
            }
        }
        switch (expr.kind) {
            case ast::QuantifierKind::All:
                if (falses > 0) return Value(false);
                return unknowns > 0 ? Value() : Value(true);
            case ast::QuantifierKind::Any:
                if (trues > 0) return Value(true);
                return unknowns > 0 ? Value() : Value(false);
            case ast::QuantifierKind::None:
                if (trues > 0) return Value(false);
                return unknowns > 0 ? Value() : Value(true);
            case ast::QuantifierKind::Single:
                if (trues == 1 && unknowns == 0) return Value(true);
                if (unknowns > 0 && trues < 2) return Value();
                return Value(false);
        }
        return Value();
    }

    // Outside a statement's run there are no subplans to keep: each evaluation is a statement of its own.
    Result<Value> pattern_comprehension(const ExprKindCases::PatternComprehension& expr, const RecordView& row,
                                        eval::EvalContext& context) override {
        const ExecContext ctx = nested_context(context);
        return StatementSubqueries(ctx).pattern_comprehension(expr, row, context);
    }

    Result<Value> exists(std::span<const ast::Pattern> patterns, const ast::Expr* where_clause, const RecordView& row,
                         eval::EvalContext& context) override {
        const ExecContext ctx = nested_context(context);
        return StatementSubqueries(ctx).exists(patterns, where_clause, row, context);
    }

    Result<Value> exists_subquery(const ast::Statement& statement, const RecordView& row,
                                  eval::EvalContext& context) override {
        const ExecContext ctx = nested_context(context);
        return StatementSubqueries(ctx).exists_subquery(statement, row, context);
    }
};

Result<Value> StatementSubqueries::list_comprehension(const ExprKindCases::ListComprehension& expr,
                                                      const RecordView& row, eval::EvalContext& context) {
    return evaluator().list_comprehension(expr, row, context);
}

Result<Value> StatementSubqueries::quantifier(const ExprKindCases::Quantifier& expr, const RecordView& row,
                                              eval::EvalContext& context) {
    return evaluator().quantifier(expr, row, context);
}

}  // namespace

eval::SubqueryEvaluator& evaluator() {
    // Stateless, so one instance can serve every thread.
    static ExecutorSubqueries instance;
    return instance;
}

eval::EvalContext make_eval_context(storage::sqlite::Connection& conn, const ExecContext& ctx) {
    if (ctx.subplans == nullptr) {
        ctx.subplans = std::make_shared<StatementSubqueries>(ctx);
    } else {
        static_cast<StatementSubqueries&>(*ctx.subplans).rebind(ctx);
    }
    eval::EvalContext context(&conn, ctx.params, ctx.subplans.get(), ctx.regexes());
    if (ctx.clock) context.set_clock(&*ctx.clock);
    context.set_memory(&ctx.memory);
    return context;
}

ExecContext nested_context(const eval::EvalContext& outer) {
    ExecContext nested;
    nested.params = outer.params();
    nested.enclosing_regexes = outer.regexes();
    if (outer.clock() != nullptr) nested.clock = *outer.clock();
    return nested;
}

}  // namespace quillmere::cypher::executor::subquery
