// The executor's SubqueryEvaluator: comprehensions and quantifiers iterate in element rows; EXISTS and pattern
// comprehensions run their subplan over an argument row filled by slot from the current row.
#include "cypher/executor/subquery.h"

#include <algorithm>
#include <atomic>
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
#include "cypher/eval/polled_copy.h"
#include "cypher/executor/bound_node.h"
#include "cypher/executor/build.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/argument.h"
#include "cypher/executor/expansion/label_sets.h"
#include "cypher/executor/util.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/graph_counts.h"
#include "cypher/planner/rewrite.h"
#include "cypher/planner/subplans.h"
#include "cypher/record/reserved_keys.h"
#include "cypher/record/variable_layout.h"
#include "storage/edge/degrees.h"
#include "storage/edge/edge.h"
#include "storage/sqlite/data_stamp.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"
#include "types/reclaimer.h"

namespace quillmere::cypher::executor {

namespace {

// Counted by subquery_degree_passes and subquery_degree_answers.
std::atomic<std::uint64_t> degree_passes{0};
std::atomic<std::uint64_t> degree_answers{0};

using ast::ExprKindCases;
using record::RecordView;
using types::Value;

// The current row with the comprehension's variable bound to one element: the row's columns in order, but the
// variable's own column and the flattened keys ("v.…") of an outer entity of the same name, which would
// otherwise answer v.key in place of the element; then the variable. Borrows the row; the element is set per
// element without copying the row.
class ElementRow final : public RecordView {
  public:
    ElementRow(const RecordView& row, std::string_view variable) : row_(row), variable_(variable) {}

    void bind(const Value& element) { element_ = &element; }

    const RecordView& row() const { return row_; }
    std::string_view variable() const { return variable_; }
    const Value* element() const { return element_; }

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
    void for_each_field(record::FieldVisitor visit) const override {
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
    if (value.if_list() == nullptr) return not_a_list();
    // A list the row holds too is copied between interrupt polls.
    return eval::take_list(std::move(value), context);
}

bool is_true(const Value& value) {
    const bool* truth = value.if_bool();
    return truth != nullptr && *truth;
}

Result<storage::sqlite::Connection*> connection_of(const eval::EvalContext& context, std::string_view what) {
    if (context.conn() == nullptr) return messages::subquery_without_storage(what);
    return context.conn();
}

// The properties of a whole entity a row holds under "v.__entity", or null.
const types::PropertyMap* whole_entity_properties(const Value& value) {
    if (const types::Node* node = value.if_node()) return &node->properties;
    if (const types::Edge* edge = value.if_edge()) return &edge->properties;
    return nullptr;
}

// The row a subquery is evaluated against, taken apart: the slot record under the comprehension and quantifier
// rows around it, and those rows' variables and elements, outermost first.
struct RowParts {
    const record::RecordView* base = nullptr;
    std::vector<const ElementRow*> elements;  // outermost first
};

RowParts parts_of(const RecordView& row) {
    RowParts parts;
    const RecordView* current = &row;
    while (const auto* element = dynamic_cast<const ElementRow*>(current)) {
        parts.elements.push_back(element);
        current = &element->row();
    }
    std::reverse(parts.elements.begin(), parts.elements.end());
    parts.base = current;
    return parts;
}

// How the rows of one layout fill a subquery's argument record, whose layout the physical step fixed
// (physical::subplan_argument): each argument column is the row's column of that name, else the element of the
// comprehension around that binds it, else what the row's whole entity or bare node value holds for it, else null.
// Worked out once per layout met.
struct ArgumentFill {
    const record::RecordSchema* base = nullptr;  // the layout of the rows it serves (null: rows by name)
    record::RecordSchema base_schema;            // for rows by name, and a layout met at a new address
    std::vector<std::string> element_names;      // the comprehension variables around, outermost first
    std::vector<std::pair<record::SlotId, record::SlotId>> copies;  // base slot, argument slot
    std::vector<std::optional<record::SlotId>> element_slots;       // per element name
    struct EntityField {
        record::SlotId entity;  // the base slot of "v.__entity"
        std::string key;
        record::SlotId to;
    };
    std::vector<EntityField> entity_fields;
    // A variable the row holds as a bare value (a comprehension's element) that the argument lays out as the keys
    // a match binds: a node value there gives its id, labels, whole value and the properties laid out, so the
    // subplan's operators find it as they find a variable they bound; any other value leaves those keys null.
    struct NodeFields {
        record::VariableLayout slots;  // in the argument
        std::vector<std::pair<std::string, record::SlotId>> properties;
    };
    std::vector<NodeFields> node_fields;
    std::vector<record::SlotId> unset;  // the argument slots rows of this layout have nothing for
};

std::unique_ptr<ArgumentFill> make_fill(const record::RecordSchema& argument, const record::RecordSchema& base,
                                        const RowParts& parts) {
    auto fill = std::make_unique<ArgumentFill>();
    fill->base = &base;
    fill->base_schema = base;
    std::vector<bool> is_set(argument.size(), false);
    for (const ElementRow* element : parts.elements) {
        fill->element_names.emplace_back(element->variable());
        const std::optional<record::SlotId> slot = argument.find(element->variable());
        fill->element_slots.push_back(slot);
        if (slot) is_set[*slot] = true;
    }
    const auto is_element = [&parts](std::string_view variable) {
        return std::any_of(parts.elements.begin(), parts.elements.end(),
                           [variable](const ElementRow* element) { return element->variable() == variable; });
    };
    std::vector<std::string_view> bare_nodes;
    const std::span<const std::string> names = argument.names();
    for (std::size_t at = 0; at < names.size(); ++at) {
        const std::string& name = names[at];
        const record::SlotId to = record::to_slot_id(at);
        const std::string_view variable = physical::variable_of(name);
        // An element's own slot is the element; the columns of an outer entity of its name stand for nothing.
        if (is_element(variable)) continue;
        if (const std::optional<record::SlotId> from = base.find(name)) {
            fill->copies.emplace_back(*from, to);
            is_set[to] = true;
            continue;
        }
        if (name.size() == variable.size()) continue;
        const std::string_view key = std::string_view(name).substr(variable.size() + 1);
        const std::optional<record::SlotId> entity = base.find(record::field_name(variable, record::Field::Entity));
        if (entity && !record::is_reserved_property(key)) {
            fill->entity_fields.push_back(ArgumentFill::EntityField{*entity, std::string(key), to});
            is_set[to] = true;
            continue;
        }
        if (base.contains(variable) && !record::variable_layout(base, variable).has_entity_fields() &&
            std::find(bare_nodes.begin(), bare_nodes.end(), variable) == bare_nodes.end()) {
            bare_nodes.push_back(variable);
        }
    }
    for (const std::string_view variable : bare_nodes) {
        ArgumentFill::NodeFields node{record::variable_layout(argument, variable), {}};
        if (!node.slots.own || !node.slots.id) continue;
        for (const std::optional<record::SlotId> slot :
             {node.slots.id, node.slots.label, node.slots.labels, node.slots.entity}) {
            if (slot) is_set[*slot] = true;
        }
        for (const auto& [key, slot] : node.slots.properties) {
            if (is_set[slot]) continue;
            node.properties.emplace_back(key, slot);
            is_set[slot] = true;
        }
        fill->node_fields.push_back(std::move(node));
    }
    for (std::size_t at = 0; at < is_set.size(); ++at) {
        if (!is_set[at]) fill->unset.push_back(record::to_slot_id(at));
    }
    return fill;
}

bool serves(const ArgumentFill& fill, const record::RecordSchema& base, const RowParts& parts) {
    if (fill.element_names.size() != parts.elements.size()) return false;
    for (std::size_t at = 0; at < parts.elements.size(); ++at) {
        if (fill.element_names[at] != parts.elements[at]->variable()) return false;
    }
    return fill.base == &base || fill.base_schema == base;
}

// Lays a node value in `own` out over `fields` (ArgumentFill::NodeFields); any other value leaves them null.
void lay_out_node(const ArgumentFill::NodeFields& fields, record::Record& record) {
    const record::VariableLayout& slots = fields.slots;
    Value& own = record[*slots.own];
    if (own.if_node() == nullptr) {
        for (const std::optional<record::SlotId> slot : {slots.id, slots.label, slots.labels, slots.entity}) {
            if (slot) record[*slot] = Value();
        }
        for (const auto& [property, slot] : fields.properties) record[slot] = Value();
        return;
    }
    Value whole = std::move(own);
    const types::Node* node = whole.if_node();
    std::string joined;
    types::List labels;
    for (const std::string& label : node->labels) {
        if (!labels.empty()) joined += ':';
        joined += label;
        labels.emplace_back(label);
    }
    if (slots.label) record[*slots.label] = Value(std::move(joined));
    if (slots.labels) record[*slots.labels] = Value(std::move(labels));
    for (const auto& [property, slot] : fields.properties) {
        const Value* value = node->properties.find(property);
        record[slot] = value != nullptr ? *value : Value();
    }
    own = Value(static_cast<std::int64_t>(node->id.value));
    record[*slots.id] = own;
    if (slots.entity) record[*slots.entity] = std::move(whole);
}

// Fills `record` (of the argument layout `fill` was made for) from the row `values` and its elements `parts`.
void fill_argument(const ArgumentFill& fill, const record::Record& values, const RowParts& parts,
                   record::Record& record) {
    for (const auto& [from, to] : fill.copies) record[to] = values[from];
    for (const record::SlotId slot : fill.unset) record[slot] = Value();
    for (std::size_t at = 0; at < parts.elements.size(); ++at) {
        if (!fill.element_slots[at]) continue;
        const Value* element = parts.elements[at]->element();
        record[*fill.element_slots[at]] = element != nullptr ? *element : Value();
    }
    for (const ArgumentFill::NodeFields& fields : fill.node_fields) lay_out_node(fields, record);
    for (const ArgumentFill::EntityField& field : fill.entity_fields) {
        const types::PropertyMap* properties = whole_entity_properties(values[field.entity]);
        const Value* value = properties != nullptr ? properties->find(field.key) : nullptr;
        record[field.to] = value != nullptr ? *value : Value();
    }
}

// A subquery whose rows stand one for one for the relationships of a single hop from the node its argument binds:
// a scan of that node, one hop of given types and direction to a node it does not bind (no relationship property,
// no relationship it must differ from), labels tested on that end alone and, for a comprehension, a literal mapped
// (for a test, a projection of names and literals may stand above).
// What it gives for a node is then told by the node's degree over the hop, counting only relationships whose other
// end carries the labels: true where that is above 0 for a test, that many copies of the literal for a
// comprehension.
struct CountedHop {
    std::string source;  // the argument's node
    std::vector<std::string> types;
    ast::RelDirection direction = ast::RelDirection::Outgoing;
    std::vector<std::string> labels;  // the far end's
    Value element;                    // a comprehension's
};

bool is_label_test_of(const ast::Expr& predicate, const std::string& variable, std::vector<std::string>& labels) {
    std::vector<const ast::Expr*> conjuncts;
    planner::flatten_top_level_and::walk(predicate, conjuncts);
    for (const ast::Expr* conjunct : conjuncts) {
        if (const auto* test = conjunct->kind.get_if<ast::ExprKind::HasLabel>()) {
            if (test->variable != variable) return false;
            labels.insert(labels.end(), test->labels.begin(), test->labels.end());
            continue;
        }
        // A pattern's label, as the planner writes it: 'L' IN v.__labels.
        const auto* test = conjunct->kind.get_if<ast::ExprKind::BinaryOp>();
        if (test == nullptr || test->op != ast::BinOp::In) return false;
        const auto* listed = test->right->kind.get_if<ast::ExprKind::Property>();
        const auto* literal = test->left->kind.get_if<ast::ExprKind::Literal>();
        const auto* label = literal == nullptr ? nullptr : literal->value.get_if<ast::LiteralValue::String>();
        if (listed == nullptr || label == nullptr || listed->variable != variable ||
            listed->key != record::field_key(record::Field::Labels)) {
            return false;
        }
        labels.push_back(label->value);
    }
    return true;
}

std::optional<CountedHop> counted_hop(const ir::Subplan& subplan) {
    if (subplan.plan == nullptr) return std::nullopt;
    CountedHop hop;
    const ir::LogicalOp* op = subplan.plan.get();
    const auto* project = op->get_if<ir::Project>();
    if (subplan.form == ir::Subplan::Form::RollUpApply) {
        if (project == nullptr || project->items.size() != 1) return std::nullopt;
        const auto* literal = project->items.front().expr.kind.get_if<ast::ExprKind::Literal>();
        const auto* integer = literal == nullptr ? nullptr : literal->value.get_if<ast::LiteralValue::I64>();
        if (integer == nullptr) return std::nullopt;
        hop.element = Value(integer->value);
        op = project->input.get();
    } else if (subplan.form != ir::Subplan::Form::SemiApply) {
        return std::nullopt;
    } else if (project != nullptr) {
        // A test asks only whether a row comes: a projection that cannot fail changes nothing of that.
        for (const ast::ReturnItem& item : project->items) {
            const ast::ExprKind& kind = item.expr.kind;
            if (!kind.is<ast::ExprKind::Variable>() && !kind.is<ast::ExprKind::Literal>() &&
                !kind.is<ast::ExprKind::Parameter>() && !kind.is<ast::ExprKind::Star>()) {
                return std::nullopt;
            }
        }
        op = project->input.get();
    }
    std::vector<const ir::Filter*> filters;
    while (const auto* filter = op->get_if<ir::Filter>()) {
        filters.push_back(filter);
        op = filter->input.get();
    }
    const auto* expand = op->get_if<ir::Expand>();
    if (expand == nullptr || expand->var_length || expand->rel_types.empty() || !expand->rel_properties.empty() ||
        (expand->distinct_from && !expand->distinct_from->empty()) ||
        expand->direction == ast::RelDirection::Undirected) {
        return std::nullopt;
    }
    const auto* scan = expand->input->get_if<ir::Scan>();
    const auto is_argument = [&subplan](const std::string& name) {
        return std::find(subplan.arguments.begin(), subplan.arguments.end(), name) != subplan.arguments.end();
    };
    if (scan == nullptr || scan->variable != expand->src || !scan->label.empty() || !is_argument(expand->src) ||
        is_argument(expand->dst) || (expand->rel_variable && is_argument(*expand->rel_variable))) {
        return std::nullopt;
    }
    for (const ir::Filter* filter : filters) {
        if (!is_label_test_of(filter->predicate, expand->dst, hop.labels)) return std::nullopt;
    }
    hop.source = expand->src;
    hop.types = expand->rel_types;
    hop.direction = expand->direction;
    return hop;
}

// The degrees of a counted hop for every node, read in one pass over the hop's relationships once a subquery has
// been evaluated for so many rows that seeking each row's node costs more (see degree_answer).
struct HopDegrees {
    std::optional<CountedHop> hop;  // null: the subquery is no counted hop
    bool is_off = false;            // the degrees went stale: every row seeks
    std::uint64_t evaluations = 0;
    std::uint64_t spent = 0;  // what the rows read so far cost, in relationships read in one pass (kSeekCost)
    std::optional<std::uint64_t> relationships;  // of the hop's types, read once evaluations reach kFewEvaluations
    bool is_read = false;
    std::vector<storage::edge::KeptDegree> degrees;  // ascending by node, each node once
    storage::sqlite::WriteMark mark;                 // the connection's when they were read
    types::HeldMemory held;
    std::optional<std::uint64_t> run;  // the statement run (QueryState::runs) the counts above are of
    std::optional<BoundNodeSlots> source;  // the hop's source in the argument, laid out at the first answer
};

// Evaluations of a counted hop before the count of its relationships is read.
constexpr std::uint64_t kFewEvaluations = 64;
// What seeking one node's relationships, or reading one row they lead to (the far end's labels, the relationships
// joining the pair), costs, in relationships read in one pass.
constexpr std::uint64_t kSeekCost = 1024;

// One subquery of the statement: its plans, and the operator tree of its pipeline, built at its first evaluation
// and rewound for every later one.
struct SiteRun {
    const void* key = nullptr;  // planner::subplans::site_key of its expression
    // Its logical plan: the statement's (borrowed), or `own_logical`, planned at the first evaluation of a
    // subquery the statement's plan does not carry.
    const ir::Subplan* logical = nullptr;
    std::unique_ptr<ir::Subplan> own_logical;
    // Its physical plan: the statement's (borrowed), or `own_physical`, planned at the first evaluation where the
    // statement has no physical plan of it, over the layout of the row evaluated then.
    const physical::SubplanPlan* planned = nullptr;
    std::unique_ptr<physical::SubplanPlan> own_physical;
    bool is_comprehension = false;
    std::unique_ptr<sources::ApplyArgument> argument;  // at a fixed address: the tree's leaves point at it
    record::Record record;                             // the argument record, refilled per evaluation
    OperatorPtr iter;
    std::optional<record::SlotId> mapped;  // a comprehension's mapped column
    // How rows of each layout met fill the argument.
    std::vector<std::unique_ptr<ArgumentFill>> fills;
    std::unique_ptr<HopDegrees> degrees;  // made at the first evaluation
};

// The most row layouts a subquery keeps a fill for; past it the last is replaced. The rows of one operator share
// one layout, so a subquery meets one or two.
constexpr std::size_t kFillsPerSite = 8;

// The subqueries of one statement's run, each run as the right side of an apply whose argument is filled, by slot, from
// the row it is evaluated against; under the statement's own context (its parameters, pattern cache, memory and work
// budgets).
class SubplanRuns final : public eval::SubqueryEvaluator {
  public:
    // `ctx` and `state` are borrowed and must outlive the object and every evaluation through it; so must `plan`
    // (null: no plan's subqueries known, each planned at its first evaluation).
    SubplanRuns(const ExecContext& ctx, QueryState& state, const physical::Plan* plan) : ctx_(ctx), state_(state) {
        if (plan == nullptr) return;
        index_physical(*plan);
        index(plan->logical());
    }

    Result<Value> list_comprehension(const ExprKindCases::ListComprehension& expr, const RecordView& row,
                                     eval::EvalContext& context) override {
        return evaluator().list_comprehension(expr, row, context);
    }
    Result<Value> quantifier(const ExprKindCases::Quantifier& expr, const RecordView& row,
                             eval::EvalContext& context) override {
        return evaluator().quantifier(expr, row, context);
    }

    Result<Value> pattern_comprehension(const ExprKindCases::PatternComprehension& expr, const RecordView& row,
                                        eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(SiteRun * site, comprehension_site(expr, row, context));
        QM_ASSIGN_OR_RETURN(storage::sqlite::Connection * conn, connection_of(context, "pattern comprehension"));
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> degree, degree_answer(*conn, *site));
        if (degree) {
            // Checked against the budget as one piece before it is built.
            const Value& element = site->degrees->hop->element;
            eval::BuiltSize size(context);
            QM_TRY(size.add(*degree * types::value_bytes(element)));
            return Value(types::List(static_cast<std::size_t>(*degree), element));
        }
        QM_TRY(open_filled(*conn, *site));
        types::List collected;
        eval::BuiltSize size(context);
        while (true) {
            QM_TRY(context.poll_interrupt());
            QM_ASSIGN_OR_RETURN(std::optional<record::Record> found, site->iter->next());
            if (!found) break;
            QM_TRY(size.add(types::value_bytes((*found)[*site->mapped])));
            collected.push_back(std::move((*found)[*site->mapped]));
        }
        if (site->degrees->hop) site->degrees->spent += kSeekCost * collected.size();
        return Value(std::move(collected));
    }

    Result<Value> pattern_count(const ExprKindCases::PatternComprehension& expr, const RecordView& row,
                                eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(SiteRun * site, comprehension_site(expr, row, context));
        QM_ASSIGN_OR_RETURN(storage::sqlite::Connection * conn, connection_of(context, "pattern comprehension"));
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> degree, degree_answer(*conn, *site));
        if (degree) return Value(static_cast<std::int64_t>(*degree));
        QM_TRY(open_filled(*conn, *site));
        // Each row is pulled whole, so the mapping is evaluated for every match (its error is the count's); its
        // value is dropped with the row.
        std::uint64_t rows = 0;
        while (true) {
            QM_TRY(context.poll_interrupt());
            QM_ASSIGN_OR_RETURN(const std::optional<record::Record> found, site->iter->next());
            if (!found) break;
            ++rows;
        }
        if (site->degrees->hop) site->degrees->spent += kSeekCost * rows;
        return Value(static_cast<std::int64_t>(rows));
    }

    Result<Value> exists(std::span<const ast::Pattern> patterns, const ast::Expr* where_clause, const RecordView& row,
                         eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(storage::sqlite::Connection * conn, connection_of(context, "EXISTS"));
        QM_ASSIGN_OR_RETURN(SiteRun * site, find(*conn, patterns.data(), row, context, [&](ast::Expr& holder) {
                                std::vector<ast::Pattern> copies;
                                for (const ast::Pattern& pattern : patterns) copies.push_back(pattern.clone());
                                std::optional<ast::Box<ast::Expr>> where;
                                if (where_clause != nullptr) where.emplace(where_clause->clone());
                                holder.kind = ast::ExprKind(ast::Box<ExprKindCases::Exists>(
                                    ExprKindCases::Exists{std::move(copies), std::move(where)}));
                            }));
        return semi_apply(*conn, *site, row);
    }

    Result<Value> exists_subquery(const ast::Statement& statement, const RecordView& row,
                                  eval::EvalContext& context) override {
        QM_ASSIGN_OR_RETURN(storage::sqlite::Connection * conn, connection_of(context, "EXISTS subquery"));
        QM_ASSIGN_OR_RETURN(SiteRun * site, find(*conn, &statement, row, context, [&statement](ast::Expr& holder) {
                                holder.kind = ast::ExprKind(ExprKindCases::ExistsSubquery{
                                    ast::Box<ast::Statement>(statement.clone())});
                            }));
        return semi_apply(*conn, *site, row);
    }

  private:
    // The run of the comprehension `expr` with its argument filled from `row`.
    Result<SiteRun*> comprehension_site(const ExprKindCases::PatternComprehension& expr, const RecordView& row,
                                        eval::EvalContext& context) {
        QM_ASSIGN_OR_RETURN(storage::sqlite::Connection * conn, connection_of(context, "pattern comprehension"));
        QM_ASSIGN_OR_RETURN(SiteRun * site, find(*conn, &expr, row, context, [&expr](ast::Expr& holder) {
                                holder.kind = ast::ExprKind(ast::Box<ExprKindCases::PatternComprehension>(
                                    ExprKindCases::PatternComprehension{expr.path_variable, expr.pattern.clone(),
                                                                        clone_where(expr.where_clause),
                                                                        ast::Box<ast::Expr>(expr.map_expr->clone())}));
                            }));
        QM_TRY(fill_from(*site, row));
        return site;
    }

    static std::optional<ast::Box<ast::Expr>> clone_where(const std::optional<ast::Box<ast::Expr>>& where) {
        if (!where) return std::nullopt;
        return ast::Box<ast::Expr>((*where)->clone());
    }

    // The physical plans of the subqueries, by the address the evaluator hands over for each.
    void index_physical(const physical::Plan& plan) {
        std::vector<const physical::Pipeline*> pending{&plan.root()};
        while (!pending.empty()) {
            const physical::Pipeline& pipeline = *pending.back();
            pending.pop_back();
            for (const physical::Op& op : pipeline.ops) {
                for (const physical::Pipeline& input : op.inputs) pending.push_back(&input);
                for (const physical::SubplanPlan& subplan : op.subplans) {
                    planned_.emplace(subplan.key, &subplan);
                    if (subplan.pipeline != nullptr) pending.push_back(subplan.pipeline.get());
                }
            }
        }
    }

    // The subqueries the plan carries, by the address the evaluator hands over for each.
    void index(const ir::LogicalOp& plan) {
        std::vector<const ir::LogicalOp*> plans{&plan};
        while (!plans.empty()) {
            const ir::LogicalOp* current = plans.back();
            plans.pop_back();
            planner::subplans::for_each_operator(*current, [&](const ir::LogicalOp& op) {
                const std::vector<ir::Subplan>& subplans = op.subplans();
                if (subplans.empty()) return;
                std::size_t at = 0;
                planner::subplans::for_each_site(op, [&](const planner::subplans::Site& site) {
                    if (at >= subplans.size()) throw InternalError("an operator with fewer subplans than subqueries");
                    const ir::Subplan& subplan = subplans[at++];
                    auto run = std::make_unique<SiteRun>();
                    run->key = planner::subplans::site_key(site.expr);
                    run->logical = &subplan;
                    run->is_comprehension = subplan.form == ir::Subplan::Form::RollUpApply;
                    if (const auto found = planned_.find(run->key); found != planned_.end()) {
                        run->planned = found->second;
                    }
                    if (subplan.plan != nullptr) plans.push_back(subplan.plan.get());
                    sites_.insert_or_assign(run->key, std::move(run));
                });
                // MERGE's search runs through its operator; the subqueries inside it run here.
                for (const ir::Subplan& subplan : subplans) {
                    if (subplan.form == ir::Subplan::Form::Match && subplan.plan != nullptr) plans.push_back(subplan.plan.get());
                }
            });
        }
    }

    // The run of the subquery at `key`; one the plan does not carry is planned now, its argument the variables of
    // the row (`make` rebuilds the expression for the planner).
    template <class Make>
    Result<SiteRun*> find(storage::sqlite::Connection& conn, const void* key, const RecordView& row,
                          eval::EvalContext& context, Make make) {
        if (const auto found = sites_.find(key); found != sites_.end()) {
            SiteRun* site = found->second.get();
            if (site->logical->plan == nullptr) {
                if (!site->logical->error) throw InternalError("a subquery planned without a plan or an error");
                return *site->logical->error;
            }
            return site;
        }
        ast::Expr holder{ast::ExprKind(ExprKindCases::Star{})};
        make(holder);
        planner::validation::Scope scope;
        row.for_each_field([&scope](std::string_view name, const Value&) {
            if (name.find('.') == std::string_view::npos) scope.emplace(name);
        });
        // A count of the subquery's own SKIP or LIMIT reads the enclosing statement's parameters.
        const planner::helpers::Folding folding{context.params(), context.subqueries()};
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan, planner::subplans::plan_site(conn, holder, folding, scope));
        auto run = std::make_unique<SiteRun>();
        run->key = key;
        run->is_comprehension = holder.kind.is<ast::ExprKind::PatternComprehension>();
        run->own_logical = std::make_unique<ir::Subplan>();
        run->own_logical->form = run->is_comprehension ? ir::Subplan::Form::RollUpApply : ir::Subplan::Form::SemiApply;
        run->own_logical->arguments.assign(scope.begin(), scope.end());
        run->own_logical->plan = std::move(plan);
        run->logical = run->own_logical.get();
        return sites_.insert_or_assign(key, std::move(run)).first->second.get();
    }

    Result<Value> semi_apply(storage::sqlite::Connection& conn, SiteRun& site, const RecordView& row) {
        QM_TRY(fill_from(site, row));
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> degree, degree_answer(conn, site));
        if (degree) return Value(*degree > 0);
        QM_TRY(open_filled(conn, site));
        // The first row answers.
        QM_ASSIGN_OR_RETURN(const std::optional<record::Record> found, site.iter->next());
        return Value(found.has_value());
    }

    // What a counted hop (CountedHop) gives for the node the filled argument binds, from the degrees of every
    // node; none where the rows are to be read: the subquery is no counted hop, what its evaluations have read so
    // far (a seek of each row's node and a read of each row it gave) costs less than one pass over the hop's
    // relationships (the pass is made once it costs as much, so the rows never cost twice their least), the
    // argument binds no node the degrees count (a node without such relationships, null, any other value: the
    // rows then say what they say of it, errors included), or the connection has written since the pass (the
    // rows are read for the rest of the statement). Errors: the reads' and the memory budget's.
    Result<std::optional<std::uint64_t>> degree_answer(storage::sqlite::Connection& conn, SiteRun& site) {
        if (site.degrees == nullptr) {
            site.degrees = std::make_unique<HopDegrees>();
            site.degrees->hop = counted_hop(*site.logical);
        }
        HopDegrees& degrees = *site.degrees;
        if (degrees.run != state_.runs) {
            // Counted afresh for each run, the first too: what one run of a kept tree read decides nothing for the
            // next, so each statement pays its own pass.
            degrees.is_off = false;
            degrees.evaluations = 0;
            degrees.spent = 0;
            degrees.relationships.reset();
            degrees.is_read = false;
            degrees.degrees = {};
            degrees.mark = {};
            degrees.held = types::HeldMemory(&state_.memory);
            degrees.run = state_.runs;
        }
        if (!degrees.hop || degrees.is_off) return std::optional<std::uint64_t>();
        if (degrees.is_read && !(storage::sqlite::WriteMark::of(conn) == degrees.mark)) {
            degrees.is_off = true;
            degrees.degrees = {};
            degrees.held.reset();
            return std::optional<std::uint64_t>();
        }
        if (!degrees.is_read) {
            ++degrees.evaluations;
            if (degrees.evaluations < kFewEvaluations) {
                degrees.spent += kSeekCost;
                return std::optional<std::uint64_t>();
            }
            if (!degrees.relationships) {
                // The types' counters, as the cost model reads them; where one is unknown, the exact count (which
                // may take a pass over the type's relationships to learn).
                const std::optional<double> counted = cost::GraphCounts(conn).relationships(degrees.hop->types);
                std::uint64_t total = counted ? static_cast<std::uint64_t>(*counted) : 0;
                for (std::size_t at = 0; !counted && at < degrees.hop->types.size(); ++at) {
                    QM_ASSIGN_OR_RETURN(const std::uint64_t count,
                                        storage::edge::count_relationships(conn, degrees.hop->types[at]));
                    total += count;
                }
                degrees.relationships = total;
            }
            degrees.spent += kSeekCost;
            if (degrees.spent < *degrees.relationships) return std::optional<std::uint64_t>();
            QM_TRY(read_degrees(conn, degrees));
        }
        // The argument's layout is fixed for the site: the source's slots are worked out once.
        if (!degrees.source) {
            degrees.source.emplace(site.argument->schema,
                                   record::variable_layout(site.argument->schema, degrees.hop->source));
        }
        if (!degrees.source->is_bound()) return std::optional<std::uint64_t>();
        const Result<std::optional<types::NodeId>> node = degrees.source->read(site.record);
        if (!node.ok() || !*node) return std::optional<std::uint64_t>();
        const std::uint64_t id = (*node)->value;
        const auto found = std::lower_bound(degrees.degrees.begin(), degrees.degrees.end(), id,
                                            [](const storage::edge::KeptDegree& each, std::uint64_t wanted) {
                                                return each.node < wanted;
                                            });
        degree_answers.fetch_add(1, std::memory_order_relaxed);
        // The pass lists every node with such a relationship: a node it does not list has none.
        if (found == degrees.degrees.end() || found->node != id) return std::optional<std::uint64_t>(0);
        return std::optional<std::uint64_t>(found->degree);
    }

    // The degrees of every node over the hop, summed over its types.
    static Status read_degrees(storage::sqlite::Connection& conn, HopDegrees& degrees) {
        degree_passes.fetch_add(1, std::memory_order_relaxed);
        const CountedHop& hop = *degrees.hop;
        std::vector<std::string_view> labels(hop.labels.begin(), hop.labels.end());
        QM_ASSIGN_OR_RETURN(const expansion::LabelSets sets, expansion::LabelSets::read(conn, labels, &degrees.held));
        storage::edge::OtherEndTest keeps;
        if (!sets.is_every()) keeps = [&sets](std::uint64_t other) { return sets.contains(other); };
        std::vector<storage::edge::KeptDegree> all;
        for (const std::string& type : hop.types) {
            QM_ASSIGN_OR_RETURN(std::vector<storage::edge::KeptDegree> each,
                                storage::edge::read_kept_degrees(conn, type, hop.direction, keeps));
            QM_TRY(degrees.held.grow(each.size() * sizeof(storage::edge::KeptDegree)));
            all.insert(all.end(), each.begin(), each.end());
        }
        if (hop.types.size() > 1) {
            std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.node < b.node; });
            std::vector<storage::edge::KeptDegree> summed;
            for (const storage::edge::KeptDegree& each : all) {
                if (!summed.empty() && summed.back().node == each.node) {
                    summed.back().degree += each.degree;
                } else {
                    summed.push_back(each);
                }
            }
            all = std::move(summed);
        }
        degrees.degrees = std::move(all);
        degrees.mark = storage::sqlite::WriteMark::of(conn);
        degrees.is_read = true;
        return ok_status();
    }

    // The argument record filled from `row` (the subquery's physical plan made first where the statement made
    // none).
    Status fill_from(SiteRun& site, const RecordView& row) {
        const RowParts parts = parts_of(row);
        // A row that is no slot record as it is (a write's view) is laid out by name first.
        record::RecordSchema named_schema;
        record::Record named_values;
        std::optional<RecordView::Slots> slots = parts.base->slots();
        if (!slots) {
            parts.base->for_each_field([&](std::string_view name, const Value& value) {
                if (named_schema.add(name) == named_values.size()) named_values.push_back(value);
            });
            slots = RecordView::Slots{&named_schema, &named_values};
        }
        const record::RecordSchema& base = *slots->schema;
        if (site.planned == nullptr) plan_at_first_evaluation(site, base, parts);
        if (site.argument == nullptr) {
            site.argument = std::make_unique<sources::ApplyArgument>(site.planned->argument->schema);
            site.argument->rebound = site.planned->argument->rebound;
            site.record = site.argument->schema.fresh_record();
            site.argument->current = &site.record;
        }
        ArgumentFill* fill = nullptr;
        for (const auto& each : site.fills) {
            if (serves(*each, base, parts)) {
                fill = each.get();
                break;
            }
        }
        if (fill == nullptr) {
            if (site.fills.size() == kFillsPerSite) site.fills.pop_back();
            fill = site.fills.emplace_back(make_fill(site.argument->schema, base, parts)).get();
        }
        fill->base = slots->schema == &named_schema ? nullptr : &base;
        fill_argument(*fill, *slots->values, parts, site.record);
        return ok_status();
    }

    // The subquery's tree over the filled argument, rewound (built at the first evaluation).
    Status open_filled(storage::sqlite::Connection& conn, SiteRun& site) {
        if (site.iter) {
            site.iter->rewind();
            return ok_status();
        }
        QM_ASSIGN_OR_RETURN(site.iter, build_pipeline(conn, *site.planned->pipeline, ctx_, state_, site.argument.get()));
        if (site.is_comprehension) {
            site.mapped = site.iter->schema().find(planner::subplans::kMappedColumn);
            if (!site.mapped) throw InternalError("a pattern comprehension's rows without its mapped column");
        }
        return ok_status();
    }

    // The physical plan of a subquery the statement planned none of (it runs outside a statement's run, or in a
    // plan made without its physical plan): made once, over the layout of the first row it meets, as the physical
    // step plans the subqueries of an operator whose rows have that layout. Rows of another layout later fill the
    // same argument layout (ArgumentFill).
    static void plan_at_first_evaluation(SiteRun& site, const record::RecordSchema& base, const RowParts& parts) {
        std::vector<std::string> elements;
        for (const ElementRow* element : parts.elements) elements.emplace_back(element->variable());
        site.own_physical =
            std::make_unique<physical::SubplanPlan>(physical::plan_subplan(*site.logical, site.key, base, elements));
        site.planned = site.own_physical.get();
    }

    const ExecContext& ctx_;
    QueryState& state_;
    std::unordered_map<const void*, const physical::SubplanPlan*> planned_;
    std::unordered_map<const void*, std::unique_ptr<SiteRun>> sites_;
};

// Drops `list`, freed off the statement's path when it is long (types::free_large).
void free_list(const eval::EvalContext& context, types::List&& list) {
    types::free_large(context.reclaimer(), std::move(list), list.capacity() * sizeof(Value));
}

// Room for one more value in `list`: a long full list grows in steps between polls (util::grow_list_in_steps).
Status make_room(const eval::EvalContext& context, types::List& list) {
    if (list.size() < list.capacity() || list.size() < kListGrownInSteps) return ok_status();
    return grow_list_in_steps(list, context, context.reclaimer());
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
        std::size_t trues = 0;
        std::size_t falses = 0;
        std::size_t unknowns = 0;
        // Every element is evaluated: an error on a later element fails the quantifier even once the answer is
        // known.
        const auto judge_all = [&]() -> Status {
            ElementRow element_row(row, expr.variable);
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
            return ok_status();
        };
        const Status judged = judge_all();
        // The list may hold millions of values, also when an interrupt ended the walk.
        free_list(context, std::move(*elements));
        QM_TRY(judged);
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

    Result<Value> pattern_comprehension(const ExprKindCases::PatternComprehension& expr, const RecordView& row,
                                        eval::EvalContext& context) override {
        return nested(context, [&](eval::SubqueryEvaluator& runs) {
            return runs.pattern_comprehension(expr, row, context);
        });
    }

    Result<Value> pattern_count(const ExprKindCases::PatternComprehension& expr, const RecordView& row,
                                eval::EvalContext& context) override {
        return nested(context, [&](eval::SubqueryEvaluator& runs) { return runs.pattern_count(expr, row, context); });
    }

    Result<Value> exists(std::span<const ast::Pattern> patterns, const ast::Expr* where_clause, const RecordView& row,
                         eval::EvalContext& context) override {
        return nested(context, [&](eval::SubqueryEvaluator& runs) {
            return runs.exists(patterns, where_clause, row, context);
        });
    }

    Result<Value> exists_subquery(const ast::Statement& statement, const RecordView& row,
                                  eval::EvalContext& context) override {
        return nested(context, [&](eval::SubqueryEvaluator& runs) {
            return runs.exists_subquery(statement, row, context);
        });
    }

  private:
    // Outside a statement's run there are no subplans to keep: each evaluation is a statement of its own, run by
    // `call` with the subplans of a query state made for it.
    template <class Call>
    static Result<Value> nested(eval::EvalContext& context, Call&& call) {
        const ExecContext ctx = nested_context(context);
        QueryState state(ctx);
        state.enclosing_regexes = context.regexes();
        return call(*state.subplans);
    }
};

}  // namespace

eval::SubqueryEvaluator& evaluator() {
    // Stateless, so one instance can serve every thread.
    static ExecutorSubqueries instance;
    return instance;
}

std::uint64_t subquery_degree_passes() { return degree_passes.load(std::memory_order_relaxed); }
std::uint64_t subquery_degree_answers() { return degree_answers.load(std::memory_order_relaxed); }

std::unique_ptr<eval::SubqueryEvaluator> statement_subplans(const ExecContext& ctx, QueryState& state,
                                                            const physical::Plan* plan) {
    return std::make_unique<SubplanRuns>(ctx, state, plan);
}

ExecContext nested_context(const eval::EvalContext& outer) {
    ExecContext nested;
    nested.params = outer.params();
    if (outer.clock() != nullptr) nested.clock = *outer.clock();
    return nested;
}

}  // namespace quillmere::cypher::executor
