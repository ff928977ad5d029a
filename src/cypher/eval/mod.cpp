// Expression evaluation. Every kind with sub-expressions of its own (operators, NOT, IS NULL, CASE, lists,
// maps, subscripts, slices, dot access) runs on the context's heap work lists, so the stack used does not grow
// with the depth of the tree; leaf kinds are evaluated directly. Only function arms and the sub-query kinds
// call eval_expr again, one nesting level each, which the parser caps at 256.
#include "cypher/eval/mod.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/polled_copy.h"
#include "cypher/eval/messages.h"
#include "cypher/eval/operators.h"
#include "cypher/eval/temporal_ops.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/reserved_keys.h"
#include "cypher/record/variable_fields.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::eval {

namespace {

using ast::Expr;
using ast::ExprKind;
using record::RecordView;
using types::Value;

using Fields = record::VariableFields;

bool holds_true(const Value* value) { return value != nullptr && value->if_bool() != nullptr && *value->if_bool(); }

Value property_or_null(const types::PropertyMap& properties, std::string_view key) {
    const Value* value = properties.find(key);
    return value != nullptr ? *value : Value();
}

const Value kNullValue;

// A value handed out by one of the in-place readers, as a value of its own.
Value owned(const Value* value, Value& scratch) { return value == &scratch ? std::move(scratch) : *value; }

// An entity's property as its value holds it, else as hidden_entity_property reads it (into `scratch`).
const Value* entity_property(const Value& entity, const types::PropertyMap& properties, std::string_view key,
                             EvalContext& context, Value& scratch) {
    if (const Value* value = properties.find(key)) return value;
    std::optional<Value> hidden = hidden_entity_property(entity, key, context);
    if (!hidden) return &kNullValue;
    scratch = std::move(*hidden);
    return &scratch;
}

// v.key read from v's own value (`own`, nullptr when the row has no such column). A scalar or list has no
// properties: an error, unless `scalar_is_null` (the row flattens an entity under the name).
Result<const Value*> own_property(const Value* own, std::string_view key, bool scalar_is_null, EvalContext& context,
                                  Value& scratch) {
    if (own == nullptr) return &kNullValue;
    switch (own->kind()) {
        case Value::Kind::Map: {
            const Value* value = own->if_map()->find(key);
            return value != nullptr ? value : &kNullValue;
        }
        case Value::Kind::Node: {
            const types::Node& node = *own->if_node();
            if (key == "labels") {
                scratch = label_list(node);
                return &scratch;
            }
            return entity_property(*own, node.properties, key, context, scratch);
        }
        case Value::Kind::Edge: return entity_property(*own, own->if_edge()->properties, key, context, scratch);
        case Value::Kind::Bool:
        case Value::Kind::I64:
        case Value::Kind::F64:
        case Value::Kind::String:
        case Value::Kind::List:
            if (scalar_is_null) return &kNullValue;
            return messages::property_access_type(*own);
        default: {
            if (!temporal_ops::is_temporal(*own)) return &kNullValue;
            QM_ASSIGN_OR_RETURN(scratch, temporal_ops::temporal_accessor(*own, key));
            return &scratch;
        }
    }
}

bool holds_value(const Value* value) { return value != nullptr && !value->is_null(); }

// Whether the row flattens an entity under the variable: a node's id, or a relationship's ends and type.
bool flattens_entity(const Fields& fields) {
    return holds_value(fields.get("__id")) || holds_value(fields.get("__src")) || holds_value(fields.get("__type"));
}

// v.key with a variable v: the first rule that applies, given v's keys in the row and its own value. A value
// the row holds is read in place; any other is built in `scratch`. A row that flattens no entity under v has
// only v's own value to read.
Result<const Value*> property_ref(const Fields& fields, const Value* own, std::string_view variable,
                                  std::string_view key, EvalContext& context, Value& scratch) {
    if (!fields.may_hold()) return own_property(own, key, false, context, scratch);
    if (holds_true(fields.get("__deleted"))) return messages::deleted_property_access(key, variable);
    if (own != nullptr && own->is_null()) return &kNullValue;
    // A row of fixed columns holds Null under "v.key" also where v binds no entity (an unwound integer or date):
    // that Null stands for no column, and v's own value decides.
    // "v.__entity" holds the whole entity, never a property of that name.
    const Value* stored = key == record::kEntityKey ? nullptr : fields.get(key);
    if (stored != nullptr && (!stored->is_null() || flattens_entity(fields))) return stored;
    if (std::optional<types::Node> node = node_by_id(fields.get("__id"), context)) {
        scratch = key == "labels" ? label_list(*node) : property_or_null(node->properties, key);
        return &scratch;
    }
    return own_property(own, key, flattens_entity(fields), context, scratch);
}

Result<const Value*> property_ref(std::string_view variable, std::string_view key, const RecordView& row,
                                  EvalContext& context, Value& scratch) {
    const Fields fields(row, variable);
    return property_ref(fields, fields.own(), variable, key, context, scratch);
}

// v.key as a value of its own. An accessor of a temporal value is returned as computed, with no trip through
// a scratch value: `dt.epochSeconds` over many rows is a common shape.
Result<Value> property_value(std::string_view variable, std::string_view key, const RecordView& row,
                             EvalContext& context) {
    const Fields fields(row, variable);
    const Value* own = fields.own();
    if (!fields.may_hold() && own != nullptr && temporal_ops::is_temporal(*own)) {
        return temporal_ops::temporal_accessor(*own, key);
    }
    Value scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, property_ref(fields, own, variable, key, context, scratch));
    return owned(value, scratch);
}

// expr.key on the value of any expression but a plain variable. Fails only where a duration accessor
// overflows.
Result<Value> dot_access(const Value& base, std::string_view key, EvalContext& context) {
    Value scratch;
    if (const types::Node* node = base.if_node()) {
        return owned(entity_property(base, node->properties, key, context, scratch), scratch);
    }
    if (const types::Edge* edge = base.if_edge()) {
        return owned(entity_property(base, edge->properties, key, context, scratch), scratch);
    }
    if (const types::PropertyMap* map = base.if_map()) return property_or_null(*map, key);
    if (temporal_ops::is_temporal(base)) return temporal_ops::temporal_accessor(base, key);
    return Value();
}

// The value of a variable: its own column read in place, unless the row flattens an entity under its name,
// which is rebuilt in `scratch`.
const Value* variable_ref(std::string_view name, const RecordView& row, Value& scratch) {
    const Value* value = record::variable_value_ref(row, name, scratch);
    return value != nullptr ? value : &kNullValue;
}

Value variable_value(std::string_view name, const RecordView& row) {
    Value scratch;
    return owned(variable_ref(name, row, scratch), scratch);
}

// A parameter's value where the statement's map holds it.
Result<const Value*> parameter_ref(std::string_view name, const EvalContext& context) {
    const types::PropertyMap* params = context.params();
    if (params != nullptr && !params->empty()) {
        if (const Value* value = params->find(name)) return value;
    }
    return messages::missing_parameter(name);
}

Result<Value> parameter_value(std::string_view name, const EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const Value* value, parameter_ref(name, context));
    return *value;
}

// container[index] by the value of the container, once both are known.
Result<Value> subscript(const Value& container, const Value& index, EvalContext& context) {
    if (container.is_null() || index.is_null()) return Value();
    if (const types::List* list = container.if_list()) {
        const std::int64_t* position = index.if_i64();
        if (position == nullptr) return messages::list_index_not_integer();
        const auto size = static_cast<std::int64_t>(list->size());
        // Both sides stay inside [-size, size] before any addition, so nothing here can overflow.
        if (*position >= size || *position < -size) return Value();
        const std::int64_t from_start = *position < 0 ? *position + size : *position;
        return (*list)[static_cast<std::size_t>(from_start)];
    }
    const types::PropertyMap* properties = nullptr;
    if (const types::Node* node = container.if_node()) properties = &node->properties;
    if (const types::Edge* edge = container.if_edge()) properties = &edge->properties;
    if (const types::PropertyMap* map = container.if_map()) properties = map;
    if (index.if_i64() != nullptr) return messages::index_on_non_list();
    if (properties == nullptr) return Value();
    if (const std::string* key = index.if_string()) {
        if (properties == container.if_map()) return property_or_null(*properties, *key);
        Value scratch;
        return owned(entity_property(container, *properties, *key, context, scratch), scratch);
    }
    return messages::map_index_not_string();
}

// v[s] with a plain variable v and a string s: the row-key rules tried before the general one. Nothing when
// none of them applies.
std::optional<Value> variable_subscript(std::string_view variable, std::string_view key, const RecordView& row,
                                        EvalContext& context) {
    Fields fields(row, variable);
    const Value* stored = key == record::kEntityKey ? nullptr : fields.get(key);
    if (stored != nullptr) return *stored;
    const Value* own = fields.own();
    if (own != nullptr && own->is_null()) return Value();
    if (own != nullptr) {
        if (const types::PropertyMap* map = own->if_map()) return property_or_null(*map, key);
    }
    if (std::optional<types::Node> node = node_by_id(fields.get("__id"), context)) {
        return property_or_null(node->properties, key);
    }
    return std::nullopt;
}

// A slice bound against a list of `size` elements: negative counts from the end, then clamped into 0..size.
std::int64_t slice_bound(std::int64_t bound, std::int64_t size) {
    if (bound < 0) bound = bound < -size ? 0 : bound + size;
    return bound > size ? size : bound;
}

// list[start..end]; `start`/`end` are nullptr when the bound was not written. A long slice is copied between
// interrupt polls (copy_elements).
Result<Value> slice(const Value& container, const Value* start, const Value* end, const EvalContext& context) {
    const types::List* list = container.if_list();
    if (list == nullptr) return Value();
    if ((start != nullptr && start->is_null()) || (end != nullptr && end->is_null())) return Value();
    const auto size = static_cast<std::int64_t>(list->size());
    const std::int64_t lower =
        start != nullptr && start->if_i64() != nullptr ? slice_bound(*start->if_i64(), size) : 0;
    const std::int64_t upper =
        end != nullptr && end->if_i64() != nullptr ? slice_bound(*end->if_i64(), size) : size;
    if (upper <= lower) return Value(types::List{});
    QM_ASSIGN_OR_RETURN(types::List elements,
                        copy_elements(std::span<const Value>(*list).subspan(static_cast<std::size_t>(lower),
                                                                            static_cast<std::size_t>(upper - lower)),
                                      context));
    return Value(std::move(elements));
}

// Whether every label the test names is among `held` (strings, or Values holding strings).
template <class Labels>
bool holds_every_label(const std::vector<std::string>& wanted, const Labels& held) {
    for (const std::string& label : wanted) {
        bool found = false;
        for (const auto& candidate : held) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(candidate)>, Value>) {
                const std::string* text = candidate.if_string();
                found = text != nullptr && *text == label;
            } else {
                found = candidate == label;
            }
            if (found) break;
        }
        if (!found) return false;
    }
    return true;
}

// Whether a relationship of `type` passes a label test: every name the test gives is the type.
bool type_is_every_label(const std::vector<std::string>& wanted, const std::string& type) {
    for (const std::string& label : wanted) {
        if (label != type) return false;
    }
    return true;
}

Value has_labels(const ExprKind::HasLabel& test, const RecordView& row, EvalContext& context) {
    Fields fields(row, test.variable);
    const Value* own = fields.own();
    if (own != nullptr && own->is_null()) return Value();
    if (const Value* labels = fields.get("__labels"); labels != nullptr && labels->if_list()) {
        return Value(holds_every_label(test.labels, *labels->if_list()));
    }
    if (const Value* type = fields.get("__type"); type != nullptr && type->if_string()) {
        return Value(type_is_every_label(test.labels, *type->if_string()));
    }
    if (const Value* id = fields.get("__id"); id != nullptr && id->if_i64()) {
        std::optional<types::Node> node = node_by_id(id, context);
        return Value(node && holds_every_label(test.labels, node->labels));
    }
    // An entity that arrives as a value (a list element, a function's result) carries its own labels or type.
    if (own != nullptr) {
        if (const types::Node* node = own->if_node()) return Value(holds_every_label(test.labels, node->labels));
        if (const types::Edge* edge = own->if_edge()) return Value(type_is_every_label(test.labels, edge->label));
    }
    return Value(false);
}

Value literal_value(const ast::LiteralValue& literal) {
    using L = ast::LiteralValueCases;
    if (const auto* b = literal.get_if<L::Bool>()) return Value(b->value);
    if (const auto* i = literal.get_if<L::I64>()) return Value(i->value);
    if (const auto* f = literal.get_if<L::F64>()) return Value(f->value);
    if (const auto* s = literal.get_if<L::String>()) return Value(s->value);
    return Value();
}

template <class... Kinds>
constexpr std::uint64_t kind_mask() {
    static_assert(std::variant_size_v<ExprKind::Storage> <= 64);
    return ((std::uint64_t{1} << ExprKind::index_of<Kinds>()) | ...);
}

// The kinds run on the work list: every kind with sub-expressions that eval_expr itself evaluates.
constexpr std::uint64_t kCompositeKinds =
    kind_mask<ExprKind::BinaryOp, ExprKind::Not, ExprKind::IsNull, ExprKind::IsNotNull, ExprKind::Case,
              ExprKind::List, ExprKind::MapLiteral, ExprKind::Index, ExprKind::DotAccess, ExprKind::Slice>();

bool is_composite(const Expr& expr) { return ((kCompositeKinds >> expr.kind.index()) & 1U) != 0; }

Result<Value> not_built_subquery(std::string_view what) { return messages::not_built(what); }

template <class Kind>
constexpr std::size_t kind_index = ExprKind::index_of<Kind>();

Result<Value> eval_subquery(const ExprKind& kind, const RecordView& row, EvalContext& context);

// Every kind that is not composite.
Result<Value> eval_leaf(const Expr& expr, const RecordView& row, EvalContext& context) {
    const ExprKind& kind = expr.kind;
    switch (kind.index()) {
        case kind_index<ExprKind::Literal>: return literal_value(kind.get<ExprKind::Literal>().value);
        case kind_index<ExprKind::Property>: {
            const auto& property = kind.get<ExprKind::Property>();
            return property_value(property.variable, property.key, row, context);
        }
        case kind_index<ExprKind::Variable>: return variable_value(kind.get<ExprKind::Variable>().name, row);
        case kind_index<ExprKind::Parameter>: return parameter_value(kind.get<ExprKind::Parameter>().name, context);
        case kind_index<ExprKind::FunctionCall>:
            return functions::eval_function_call(kind.get<ExprKind::FunctionCall>(), row, context);
        case kind_index<ExprKind::HasLabel>: return has_labels(kind.get<ExprKind::HasLabel>(), row, context);
        case kind_index<ExprKind::Star>: return Value();
        default: return eval_subquery(kind, row, context);
    }
}

// The leaf kinds that run a subquery of their own, through the context's evaluator.
Result<Value> eval_subquery(const ExprKind& kind, const RecordView& row, EvalContext& context) {
    SubqueryEvaluator* subqueries = context.subqueries();
    if (const auto* comprehension = kind.get_if<ExprKind::ListComprehension>()) {
        if (subqueries == nullptr) return not_built_subquery("list comprehension");
        return subqueries->list_comprehension(*comprehension, row, context);
    }
    if (const auto* quantifier = kind.get_if<ExprKind::Quantifier>()) {
        if (subqueries == nullptr) return not_built_subquery("quantifier");
        return subqueries->quantifier(*quantifier, row, context);
    }
    if (const auto* comprehension = kind.get_if<ExprKind::PatternComprehension>()) {
        if (subqueries == nullptr) return not_built_subquery("pattern comprehension");
        return subqueries->pattern_comprehension(*comprehension, row, context);
    }
    if (const auto* exists = kind.get_if<ExprKind::Exists>()) {
        if (subqueries == nullptr) return not_built_subquery("EXISTS");
        const Expr* where = exists->where_clause ? &**exists->where_clause : nullptr;
        return subqueries->exists(exists->patterns, where, row, context);
    }
    if (const auto* predicate = kind.get_if<ExprKind::PatternPredicate>()) {
        if (subqueries == nullptr) return not_built_subquery("pattern predicate");
        return subqueries->exists(std::span<const ast::Pattern>(&predicate->pattern, 1), nullptr, row, context);
    }
    if (const auto* subquery = kind.get_if<ExprKind::ExistsSubquery>()) {
        if (subqueries == nullptr) return not_built_subquery("EXISTS subquery");
        return subqueries->exists_subquery(*subquery->statement, row, context);
    }
    throw InternalError("eval_leaf reached a composite kind");
}

// A leaf's value, read in place where the row holds it as it is (a variable, a flattened or map property) or
// the statement's parameter map does, else computed in `scratch`.
Result<const Value*> leaf_ref(const Expr& expr, const RecordView& row, EvalContext& context, Value& scratch) {
    const ExprKind& kind = expr.kind;
    if (const auto* property = kind.get_if<ExprKind::Property>()) {
        return property_ref(property->variable, property->key, row, context, scratch);
    }
    if (const auto* variable = kind.get_if<ExprKind::Variable>()) return variable_ref(variable->name, row, scratch);
    if (const auto* parameter = kind.get_if<ExprKind::Parameter>()) return parameter_ref(parameter->name, context);
    QM_ASSIGN_OR_RETURN(scratch, eval_leaf(expr, row, context));
    return &scratch;
}

// An operator whose operands are both leaves, the commonest shape (`n.age > 30`, `d + dur`): the operands are
// read in place, left first, and nothing goes through the work lists.
bool has_leaf_operands(const ExprKind::BinaryOp& binary) {
    return !is_composite(*binary.left) && !is_composite(*binary.right);
}

Result<Value> leaf_binop(const ExprKind::BinaryOp& binary, const RecordView& row, EvalContext& context) {
    Value left_scratch;
    Value right_scratch;
    QM_ASSIGN_OR_RETURN(const Value* left, leaf_ref(*binary.left, row, context, left_scratch));
    QM_ASSIGN_OR_RETURN(const Value* right, leaf_ref(*binary.right, row, context, right_scratch));
    return eval_binop(binary.op, *left, *right, context);
}

bool is_collection_literal(const Expr& expr) {
    return expr.kind.index() == kind_index<ExprKind::List> || expr.kind.index() == kind_index<ExprKind::MapLiteral>;
}

// A list or map literal made of literals alone (at any depth) has the same value for every row.
bool is_made_of_literals(const Expr& root) {
    std::vector<const Expr*> pending{&root};
    while (!pending.empty()) {
        const ExprKind& kind = pending.back()->kind;
        pending.pop_back();
        if (const auto* list = kind.get_if<ExprKind::List>()) {
            for (const Expr& item : list->items) pending.push_back(&item);
        } else if (const auto* map = kind.get_if<ExprKind::MapLiteral>()) {
            for (const auto& entry : map->entries) pending.push_back(&entry.second);
        } else if (kind.get_if<ExprKind::Literal>() == nullptr) {
            return false;
        }
    }
    return true;
}

const Value* constant_literal(const Expr& expr, const RecordView& row, EvalContext& context);

// Runs one composite expression on the context's work lists. A task is an expression and a stage; each step
// either schedules a child (a composite child becomes a task, a leaf is evaluated at once and its value
// pushed) or, once the children's values sit on top of the value list, replaces them by the result.
class WorkListRun {
  public:
    // `use_constants`: a list or map literal made of literals alone is copied from the context's memo (built
    // there at first use) rather than built again. The run that builds one does not ask the memo itself.
    WorkListRun(const RecordView& row, EvalContext& context, bool use_constants = true)
        : row_(row), context_(context), tasks_(context.tasks()), values_(context.values()),
          task_base_(tasks_.size()), value_base_(values_.size()), use_constants_(use_constants) {}
    // Leaves both lists as they were found, on every exit. A run that stopped part way may leave long lists on
    // the value list: they go to the reclaimer rather than hold up the stop.
    ~WorkListRun() {
        tasks_.resize(task_base_, EvalContext::Task{nullptr, 0, 0});
        for (std::size_t at = value_base_; at < values_.size(); ++at) hand_over_if_long(values_[at], context_);
        values_.resize(value_base_);
    }
    WorkListRun(const WorkListRun&) = delete;
    WorkListRun& operator=(const WorkListRun&) = delete;

    Result<Value> run(const Expr& root) {
        tasks_.push_back({&root, 0, context_.built()});
        while (tasks_.size() > task_base_) QM_TRY(step());
        return take();
    }

  private:
    // The stage of a CASE whose selected branch (or ELSE, or null) is being evaluated: its value is the result.
    static constexpr std::uint32_t kCaseChosen = UINT32_MAX;

    // Nested evaluations leave both lists as they found them, so indices held across this call stay right;
    // references into the lists do not.
    Status schedule(const Expr& child) {
        if (use_constants_ && is_collection_literal(child)) {
            if (const Value* constant = constant_literal(child, row_, context_)) {
                values_.push_back(*constant);
                return ok_status();
            }
        }
        if (is_composite(child)) {
            tasks_.push_back({&child, 0, context_.built()});
            return ok_status();
        }
        QM_ASSIGN_OR_RETURN(Value value, eval_leaf(child, row_, context_));
        values_.push_back(std::move(value));
        return ok_status();
    }

    Value take() {
        Value value = std::move(values_.back());
        values_.pop_back();
        return value;
    }

    // Ends the top task with `result` as its value; of what was built under the task only the result stays
    // counted, also when nothing was (`is_built`: the task built it, a list, a map or a slice).
    Status finish(Result<Value> result, bool is_built = false) {
        if (!result.ok()) return std::move(result).error();
        const std::uint64_t mark = tasks_.back().built_mark;
        if (Status kept = is_built ? context_.keep_built(mark, *result) : context_.settle_built(mark, *result);
            !kept.ok()) {
            hand_over_if_long(*result, context_);
            return kept;
        }
        tasks_.pop_back();
        values_.push_back(std::move(result).value());
        return ok_status();
    }

    void set_stage(std::uint32_t stage) { tasks_.back().stage = stage; }

    Status step() {
        const ExprKind& kind = tasks_.back().expr->kind;
        const std::uint32_t stage = tasks_.back().stage;
        if (const auto* binary = kind.get_if<ExprKind::BinaryOp>()) return binary_step(*binary, stage);
        if (const auto* negation = kind.get_if<ExprKind::Not>()) return unary_step(*negation->operand, stage, negate);
        if (const auto* is_null = kind.get_if<ExprKind::IsNull>()) {
            return unary_step(*is_null->operand, stage, [](const Value& operand) { return Value(operand.is_null()); });
        }
        if (const auto* is_not_null = kind.get_if<ExprKind::IsNotNull>()) {
            return unary_step(*is_not_null->operand, stage,
                              [](const Value& operand) { return Value(!operand.is_null()); });
        }
        if (const auto* case_expr = kind.get_if<ExprKind::Case>()) return case_step(*case_expr, stage);
        if (const auto* list = kind.get_if<ExprKind::List>()) return list_step(*list, stage);
        if (const auto* map = kind.get_if<ExprKind::MapLiteral>()) return map_step(*map, stage);
        if (const auto* index = kind.get_if<ExprKind::Index>()) return index_step(*index, stage);
        if (const auto* dot = kind.get_if<ExprKind::DotAccess>()) return dot_step(*dot, stage);
        const auto* range = kind.get_if<ExprKind::Slice>();
        if (range == nullptr) throw InternalError("work list reached a leaf kind");
        return slice_step(*range, stage);
    }

    static Result<Value> negate(const Value& operand) {
        if (operand.is_null()) return Value();
        if (const bool* flag = operand.if_bool()) return Value(!*flag);
        return messages::boolean_type_error(operand);
    }

    // NOT, IS NULL, IS NOT NULL: the operand, then `apply` to its value.
    template <typename Apply>
    Status unary_step(const Expr& operand, std::uint32_t stage, Apply apply) {
        set_stage(stage + 1);
        if (stage == 0) return schedule(operand);
        return finish(apply(take()));
    }

    Status binary_step(const ExprKind::BinaryOp& binary, std::uint32_t stage) {
        if (stage == 0 && has_leaf_operands(binary)) return finish(leaf_binop(binary, row_, context_));
        set_stage(stage + 1);
        if (stage == 0) return schedule(*binary.left);
        if (stage == 1) return schedule(*binary.right);
        Value right = take();
        Value left = take();
        Result<Value> result = eval_binop(binary.op, left, right, context_);
        // A list on either side (concatenated, searched by IN) may be long and built for this step.
        hand_over_if_long(left, context_);
        hand_over_if_long(right, context_);
        return finish(std::move(result));
    }

    Status list_step(const ExprKind::List& list, std::uint32_t stage) {
        if (stage < list.items.size()) {
            set_stage(stage + 1);
            return schedule(list.items[stage]);
        }
        types::List items(std::make_move_iterator(values_.end() - static_cast<std::ptrdiff_t>(stage)),
                          std::make_move_iterator(values_.end()));
        values_.resize(values_.size() - stage);
        return finish(Value(std::move(items)), true);
    }

    Status map_step(const ExprKind::MapLiteral& map, std::uint32_t stage) {
        if (stage < map.entries.size()) {
            set_stage(stage + 1);
            return schedule(map.entries[stage].second);
        }
        // Inserted in written order, so a later entry with the same key wins.
        types::PropertyMap entries;
        entries.reserve(stage);
        const std::size_t first = values_.size() - stage;
        for (std::size_t entry = 0; entry < stage; ++entry) {
            entries.insert_or_assign(map.entries[entry].first, std::move(values_[first + entry]));
        }
        values_.resize(first);
        return finish(Value(std::move(entries)), true);
    }

    Status index_step(const ExprKind::Index& index, std::uint32_t stage) {
        set_stage(stage + 1);
        if (const auto* variable = index.expr->kind.get_if<ExprKind::Variable>()) {
            // v[i] on a plain variable: the index first, evaluated once, then the row-key rules and, when
            // none applies, the general rule with the same index value.
            if (stage == 0) return schedule(*index.index);
            Value key = take();
            if (const std::string* text = key.if_string()) {
                if (std::optional<Value> found = variable_subscript(variable->name, *text, row_, context_)) {
                    return finish(std::move(*found));
                }
            }
            Value container = variable_value(variable->name, row_);
            return finish(subscript(container, key, context_));
        }
        if (stage == 0) return schedule(*index.expr);
        if (stage == 1) return schedule(*index.index);
        Value key = take();
        Value container = take();
        Result<Value> element = subscript(container, key, context_);
        hand_over_if_long(container, context_);
        return finish(std::move(element));
    }

    Status dot_step(const ExprKind::DotAccess& dot, std::uint32_t stage) {
        // The map of a leaf (a parameter, a row's value) is read in place rather than copied for one key.
        if (stage == 0 && !is_composite(*dot.expr)) {
            Value scratch;
            QM_ASSIGN_OR_RETURN(const Value* base, leaf_ref(*dot.expr, row_, context_, scratch));
            return finish(dot_access(*base, dot.key, context_));
        }
        set_stage(stage + 1);
        if (stage == 0) return schedule(*dot.expr);
        Value base = take();
        return finish(dot_access(base, dot.key, context_));
    }

    Status slice_step(const ExprKind::Slice& range, std::uint32_t stage) {
        set_stage(stage + 1);
        if (stage == 0) return schedule(*range.expr);
        if (stage == 1) return range.start ? schedule(**range.start) : ok_status();
        if (stage == 2) return range.end ? schedule(**range.end) : ok_status();
        std::optional<Value> end = range.end ? std::optional<Value>(take()) : std::nullopt;
        std::optional<Value> start = range.start ? std::optional<Value>(take()) : std::nullopt;
        Value container = take();
        Result<Value> sliced = slice(container, start ? &*start : nullptr, end ? &*end : nullptr, context_);
        hand_over_if_long(container, context_);
        return finish(std::move(sliced), true);
    }

    // CASE: stage 0 evaluates the operand (when there is one); stage 1 + 2k evaluates WHEN k and stage 2 + 2k
    // tests it; the first WHEN that selects its branch (or, past the last, the ELSE) hands over to kCaseChosen,
    // whose value is the result. The operand's value stays on the list below the WHEN values until then.
    Status case_step(const ExprKind::Case& expr, std::uint32_t stage) {
        const bool has_operand = expr.operand.has_value();
        if (stage == kCaseChosen) {
            QM_TRY(context_.settle_built(tasks_.back().built_mark, values_.back()));
            tasks_.pop_back();
            return ok_status();
        }
        if (stage == 0) {
            set_stage(1);
            return has_operand ? schedule(**expr.operand) : ok_status();
        }
        const std::size_t alternative = (stage - 1) / 2;
        if (alternative < expr.alternatives.size() && stage % 2 == 1) {
            set_stage(stage + 1);
            return schedule(*expr.alternatives[alternative].first);
        }
        bool selected = false;
        if (alternative < expr.alternatives.size()) {
            const Value candidate = take();
            if (has_operand) {
                const Value equal = comparison::values_equal(values_.back(), candidate);
                selected = holds_true(&equal);
            } else {
                selected = holds_true(&candidate);
            }
            if (!selected) {
                set_stage(stage + 1);
                return ok_status();
            }
        }
        if (has_operand) values_.pop_back();
        set_stage(kCaseChosen);
        if (selected) return schedule(*expr.alternatives[alternative].second);
        if (expr.default_expr) return schedule(**expr.default_expr);
        values_.emplace_back();
        return ok_status();
    }

    const RecordView& row_;
    EvalContext& context_;
    std::vector<EvalContext::Task>& tasks_;
    std::vector<Value>& values_;
    const std::size_t task_base_;
    const std::size_t value_base_;
    const bool use_constants_;
};

const Value* constant_literal(const Expr& expr, const RecordView& row, EvalContext& context) {
    auto& memo = context.constant_literals();
    if (const auto found = memo.find(&expr); found != memo.end()) return found->second ? &*found->second : nullptr;
    std::optional<Value> value;
    if (is_made_of_literals(expr)) {
        // The memo is the context's, not the row's: nothing of it stays counted. A build the budget refuses is
        // not kept; the expression is then evaluated as any other, and fails with that error.
        const std::uint64_t mark = context.built();
        WorkListRun build(row, context, false);
        Result<Value> built = build.run(expr);
        context.drop_built(mark);
        if (!built.ok()) {
            if (built.error().kind() == types::ErrorKind::LimitExceeded) return nullptr;
            throw InternalError("a literal list or map failed to build: " + built.error().message());
        }
        value = std::move(built).value();
    }
    const auto slot = memo.emplace(&expr, std::move(value)).first;
    return slot->second ? &*slot->second : nullptr;
}

// A composite expression that is no constant literal.
Result<Value> eval_composite(const Expr& expr, const RecordView& row, EvalContext& context) {
    if (const auto* binary = expr.kind.get_if<ExprKind::BinaryOp>(); binary != nullptr && has_leaf_operands(*binary)) {
        return leaf_binop(*binary, row, context);
    }
    WorkListRun run(row, context);
    return run.run(expr);
}

}  // namespace

std::optional<Value> hidden_entity_property(const Value& entity, std::string_view key, EvalContext& context) {
    if (key.size() < 2 || !key.starts_with("__") || record::is_reserved_property(key)) return std::nullopt;
    if (context.conn() == nullptr) return std::nullopt;
    const auto value_in = [key](const types::PropertyMap& properties) {
        const Value* value = properties.find(key);
        return std::optional<Value>(value != nullptr ? *value : Value());
    };
    if (const types::Node* node = entity.if_node()) {
        Result<types::Node> stored = storage::node::get_node(*context.conn(), node->id);
        if (!stored.ok()) return std::nullopt;
        return value_in(stored->properties);
    }
    const types::Edge* edge = entity.if_edge();
    if (edge == nullptr) return std::nullopt;
    Result<types::PropertyMap> stored =
        edge->seq ? storage::edge::get_edge_properties_at(*context.conn(), edge->src, edge->dst, edge->label,
                                                          static_cast<std::uint64_t>(*edge->seq))
                  : storage::edge::get_edge_properties(*context.conn(), edge->src, edge->dst, edge->label);
    if (!stored.ok()) return std::nullopt;
    return value_in(*stored);
}

std::optional<types::Node> node_by_id(const Value* id, EvalContext& context) {
    if (id == nullptr || id->if_i64() == nullptr || context.conn() == nullptr) return std::nullopt;
    Result<types::Node> node =
        storage::node::get_node(*context.conn(), types::NodeId(static_cast<std::uint64_t>(*id->if_i64())));
    if (!node.ok()) return std::nullopt;
    return std::move(node).value();
}

Value label_list(const types::Node& node) {
    types::List labels;
    labels.reserve(node.labels.size());
    for (const std::string& label : node.labels) labels.emplace_back(label);
    return Value(std::move(labels));
}

namespace {

Result<Value> eval_expr_unscoped(const Expr& expr, const RecordView& row, EvalContext& context) {
    if (!is_composite(expr)) return eval_leaf(expr, row, context);
    if (is_collection_literal(expr)) {
        if (const Value* constant = constant_literal(expr, row, context)) return *constant;
    }
    return eval_composite(expr, row, context);
}

Result<const Value*> eval_expr_ref_unscoped(const Expr& expr, const RecordView& row, EvalContext& context,
                                            Value& scratch) {
    if (!is_composite(expr)) return leaf_ref(expr, row, context, scratch);
    if (is_collection_literal(expr)) {
        if (const Value* constant = constant_literal(expr, row, context)) return constant;
    }
    QM_ASSIGN_OR_RETURN(scratch, eval_composite(expr, row, context));
    return &scratch;
}

}  // namespace

Result<Value> eval_expr(const Expr& expr, const RecordView& row, EvalContext& context) {
    // Without a budget nothing is counted, and nothing needs settling.
    if (!context.counts_built()) return eval_expr_unscoped(expr, row, context);
    const EvalScope scope(context);
    Result<Value> value = eval_expr_unscoped(expr, row, context);
    if (!value.ok()) return value;
    if (Status settled = scope.settle(*value); !settled.ok()) {
        hand_over_if_long(*value, context);
        return std::move(settled).error();
    }
    return value;
}

Result<const Value*> eval_expr_ref(const Expr& expr, const RecordView& row, EvalContext& context, Value& scratch) {
    if (!context.counts_built()) return eval_expr_ref_unscoped(expr, row, context, scratch);
    const EvalScope scope(context);
    Result<const Value*> value = eval_expr_ref_unscoped(expr, row, context, scratch);
    Status settled = ok_status();
    if (value.ok()) {
        settled = scope.settle(**value);
    } else {
        settled = std::move(value).error();
    }
    if (!settled.ok()) {
        // `scratch` may hold a value built for the call, which the caller drops at once.
        hand_over_if_long(scratch, context);
        return std::move(settled).error();
    }
    return value;
}

Result<Value> eval_expr(const Expr& expr, const RecordView& row, storage::sqlite::Connection* conn,
                        const types::PropertyMap* params) {
    EvalContext context(conn, params);
    return eval_expr(expr, row, context);
}

Result<bool> eval_predicate(const Expr& expr, const RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(Value value, eval_expr(expr, row, context));
    return holds_true(&value);
}

}  // namespace quillmere::cypher::eval
