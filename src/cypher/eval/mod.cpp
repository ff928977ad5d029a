// Expression evaluation. Operator, NOT, IS NULL, dot-access, subscript and slice chains run on the context's
// heap work lists (the tree builder lets them grow to ast::kMaxExprDepth); every other kind is evaluated by
// eval_node, which recurses for its children at most as deep as the parser's 256 nesting levels.
#include "cypher/eval/mod.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/messages.h"
#include "cypher/eval/operators.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/key_buffer.h"
#include "storage/node/node.h"
#include "types/internal_error.h"

namespace quillmere::cypher::eval {

namespace {

using ast::Expr;
using ast::ExprKind;
using record::KeyBuffer;
using record_view::RecordView;
using types::Value;

const Value* field_of(const RecordView& row, std::string_view variable, std::string_view key) {
    const KeyBuffer name(variable, key);
    return row.get(name.view());
}

bool holds_true(const Value* value) { return value != nullptr && value->if_bool() != nullptr && *value->if_bool(); }

bool is_temporal(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Date:
        case Value::Kind::LocalTime:
        case Value::Kind::Time:
        case Value::Kind::LocalDateTime:
        case Value::Kind::DateTime:
        case Value::Kind::Duration: return true;
        default: return false;
    }
}

// The node a row holds by "v.__id" alone, read from storage. A failed read (the node is gone, no connection)
// is no error here: the caller goes on with its next rule.
std::optional<types::Node> node_by_id(const Value* id, EvalContext& context) {
    if (id == nullptr || id->if_i64() == nullptr || context.conn() == nullptr) return std::nullopt;
    Result<types::Node> node =
        storage::node::get_node(*context.conn(), types::NodeId(static_cast<std::uint64_t>(*id->if_i64())));
    if (!node.ok()) return std::nullopt;
    return std::move(node).value();
}

Value labels_of(const types::Node& node) {
    types::List labels;
    labels.reserve(node.labels.size());
    for (const std::string& label : node.labels) labels.emplace_back(label);
    return Value(std::move(labels));
}

Value property_or_null(const types::PropertyMap& properties, std::string_view key) {
    const Value* value = properties.find(key);
    return value != nullptr ? *value : Value();
}

// v.key with a variable v: the first rule that applies.
Result<Value> property_access(std::string_view variable, std::string_view key, const RecordView& row,
                              EvalContext& context) {
    if (holds_true(field_of(row, variable, "__deleted"))) return messages::deleted_property_access(key, variable);
    const Value* own = row.get(variable);
    if (own != nullptr && own->is_null()) return Value();
    if (const Value* stored = field_of(row, variable, key)) return *stored;
    const Value* id = field_of(row, variable, "__id");
    if (std::optional<types::Node> node = node_by_id(id, context)) {
        if (key == "labels") return labels_of(*node);
        return property_or_null(node->properties, key);
    }
    if (own == nullptr) return Value();
    if (const types::PropertyMap* map = own->if_map()) return property_or_null(*map, key);
    if (const types::Node* node = own->if_node()) {
        if (key == "labels") return labels_of(*node);
        return property_or_null(node->properties, key);
    }
    if (const types::Edge* edge = own->if_edge()) return property_or_null(edge->properties, key);
    if (is_temporal(*own)) return messages::not_built("temporal accessors");
    if (id != nullptr || field_of(row, variable, "__src") != nullptr || field_of(row, variable, "__type") != nullptr) {
        return Value();
    }
    switch (own->kind()) {
        case Value::Kind::Bool:
        case Value::Kind::I64:
        case Value::Kind::F64:
        case Value::Kind::String:
        case Value::Kind::List: return messages::property_access_type(*own);
        default: return Value();
    }
}

// expr.key on the value of any expression but a plain variable. Never fails by itself.
Result<Value> dot_access(const Value& base, std::string_view key) {
    if (const types::Node* node = base.if_node()) return property_or_null(node->properties, key);
    if (const types::Edge* edge = base.if_edge()) return property_or_null(edge->properties, key);
    if (const types::PropertyMap* map = base.if_map()) return property_or_null(*map, key);
    if (is_temporal(base)) return messages::not_built("temporal accessors");
    return Value();
}

Result<Value> variable_value(std::string_view name, const RecordView& row) {
    if (std::optional<Value> compound = record::build_compound_binding(row, name)) return std::move(*compound);
    const Value* own = row.get(name);
    return own != nullptr ? *own : Value();
}

Result<Value> parameter_value(std::string_view name, const EvalContext& context) {
    const types::PropertyMap* params = context.params();
    if (params != nullptr && !params->empty()) {
        if (const Value* value = params->find(name)) return *value;
    }
    return messages::missing_parameter(name);
}

// container[index] by the value of the container, once both are known.
Result<Value> subscript(const Value& container, const Value& index) {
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
    if (const std::string* key = index.if_string()) return property_or_null(*properties, *key);
    return messages::map_index_not_string();
}

// v[s] with a plain variable v and a string s: the row-key rules tried before the general one. Nothing when
// none of them applies.
std::optional<Value> variable_subscript(std::string_view variable, std::string_view key, const RecordView& row,
                                        EvalContext& context) {
    if (const Value* stored = field_of(row, variable, key)) return *stored;
    const Value* own = row.get(variable);
    if (own != nullptr && own->is_null()) return Value();
    if (own != nullptr) {
        if (const types::PropertyMap* map = own->if_map()) return property_or_null(*map, key);
    }
    if (std::optional<types::Node> node = node_by_id(field_of(row, variable, "__id"), context)) {
        return property_or_null(node->properties, key);
    }
    return std::nullopt;
}

// A slice bound against a list of `size` elements: negative counts from the end, then clamped into 0..size.
std::int64_t slice_bound(std::int64_t bound, std::int64_t size) {
    if (bound < 0) bound = bound < -size ? 0 : bound + size;
    return bound > size ? size : bound;
}

// list[start..end]; `start`/`end` are nullptr when the bound was not written.
Value slice(const Value& container, const Value* start, const Value* end) {
    const types::List* list = container.if_list();
    if (list == nullptr) return Value();
    if ((start != nullptr && start->is_null()) || (end != nullptr && end->is_null())) return Value();
    const auto size = static_cast<std::int64_t>(list->size());
    const std::int64_t lower =
        start != nullptr && start->if_i64() != nullptr ? slice_bound(*start->if_i64(), size) : 0;
    const std::int64_t upper =
        end != nullptr && end->if_i64() != nullptr ? slice_bound(*end->if_i64(), size) : size;
    if (upper <= lower) return Value(types::List{});
    return Value(types::List(list->begin() + lower, list->begin() + upper));
}

Value has_labels(const ExprKind::HasLabel& test, const RecordView& row, EvalContext& context) {
    const Value* own = row.get(test.variable);
    if (own != nullptr && own->is_null()) return Value();
    if (const Value* labels = field_of(row, test.variable, "__labels"); labels != nullptr && labels->if_list()) {
        const types::List& held = *labels->if_list();
        for (const std::string& wanted : test.labels) {
            bool found = false;
            for (const Value& label : held) {
                if (const std::string* text = label.if_string(); text != nullptr && *text == wanted) {
                    found = true;
                    break;
                }
            }
            if (!found) return Value(false);
        }
        return Value(true);
    }
    if (const Value* type = field_of(row, test.variable, "__type"); type != nullptr && type->if_string()) {
        for (const std::string& wanted : test.labels) {
            if (wanted != *type->if_string()) return Value(false);
        }
        return Value(true);
    }
    if (const Value* id = field_of(row, test.variable, "__id"); id != nullptr && id->if_i64()) {
        std::optional<types::Node> node = node_by_id(id, context);
        if (!node) return Value(false);
        for (const std::string& wanted : test.labels) {
            bool found = false;
            for (const std::string& label : node->labels) found = found || label == wanted;
            if (!found) return Value(false);
        }
        return Value(true);
    }
    return Value(false);
}

Result<Value> case_value(const ExprKind::Case& expr, const RecordView& row, EvalContext& context) {
    if (expr.operand) {
        QM_ASSIGN_OR_RETURN(Value operand, eval_expr(**expr.operand, row, context));
        for (const auto& [when, then] : expr.alternatives) {
            QM_ASSIGN_OR_RETURN(Value candidate, eval_expr(*when, row, context));
            const Value equal = comparison::values_equal(operand, candidate);
            if (holds_true(&equal)) return eval_expr(*then, row, context);
        }
    } else {
        for (const auto& [when, then] : expr.alternatives) {
            QM_ASSIGN_OR_RETURN(Value condition, eval_expr(*when, row, context));
            if (holds_true(&condition)) return eval_expr(*then, row, context);
        }
    }
    if (expr.default_expr) return eval_expr(**expr.default_expr, row, context);
    return Value();
}

Result<Value> list_value(const ExprKind::List& expr, const RecordView& row, EvalContext& context) {
    types::List items;
    items.reserve(expr.items.size());
    for (const Expr& item : expr.items) {
        QM_ASSIGN_OR_RETURN(Value value, eval_expr(item, row, context));
        items.push_back(std::move(value));
    }
    return Value(std::move(items));
}

Result<Value> map_value(const ExprKind::MapLiteral& expr, const RecordView& row, EvalContext& context) {
    types::PropertyMap map;
    map.reserve(expr.entries.size());
    for (const auto& [key, value_expr] : expr.entries) {
        QM_ASSIGN_OR_RETURN(Value value, eval_expr(value_expr, row, context));
        map.insert_or_assign(key, std::move(value));
    }
    return Value(std::move(map));
}

Value literal_value(const ast::LiteralValue& literal) {
    using L = ast::LiteralValueCases;
    if (const auto* b = literal.get_if<L::Bool>()) return Value(b->value);
    if (const auto* i = literal.get_if<L::I64>()) return Value(i->value);
    if (const auto* f = literal.get_if<L::F64>()) return Value(f->value);
    if (const auto* s = literal.get_if<L::String>()) return Value(s->value);
    return Value();
}

// The kinds evaluated on the work list: those the tree builder chains without opening a nesting level.
bool is_chain_kind(const Expr& expr) {
    const ExprKind& kind = expr.kind;
    if (kind.get_if<ExprKind::Index>() != nullptr) {
        // v[i] on a plain variable has row-key rules of its own; it is a leaf for the work list.
        return kind.get_if<ExprKind::Index>()->expr->kind.get_if<ExprKind::Variable>() == nullptr;
    }
    return kind.get_if<ExprKind::BinaryOp>() != nullptr || kind.get_if<ExprKind::Not>() != nullptr ||
           kind.get_if<ExprKind::IsNull>() != nullptr || kind.get_if<ExprKind::IsNotNull>() != nullptr ||
           kind.get_if<ExprKind::DotAccess>() != nullptr || kind.get_if<ExprKind::Slice>() != nullptr;
}

Result<Value> not_built_subquery(std::string_view what) { return messages::not_built(what); }

// Every kind but the chain kinds.
Result<Value> eval_node(const Expr& expr, const RecordView& row, EvalContext& context) {
    const ExprKind& kind = expr.kind;
    SubqueryEvaluator* subqueries = context.subqueries();
    if (const auto* literal = kind.get_if<ExprKind::Literal>()) return literal_value(literal->value);
    if (const auto* property = kind.get_if<ExprKind::Property>()) {
        return property_access(property->variable, property->key, row, context);
    }
    if (const auto* variable = kind.get_if<ExprKind::Variable>()) return variable_value(variable->name, row);
    if (const auto* parameter = kind.get_if<ExprKind::Parameter>()) return parameter_value(parameter->name, context);
    if (const auto* call = kind.get_if<ExprKind::FunctionCall>()) {
        return functions::eval_function_call(*call, row, context);
    }
    if (const auto* case_expr = kind.get_if<ExprKind::Case>()) return case_value(*case_expr, row, context);
    if (const auto* list = kind.get_if<ExprKind::List>()) return list_value(*list, row, context);
    if (const auto* map = kind.get_if<ExprKind::MapLiteral>()) return map_value(*map, row, context);
    if (const auto* index = kind.get_if<ExprKind::Index>()) {
        // A plain variable's subscript: the index is evaluated once and reused by the general rule.
        const std::string& variable = index->expr->kind.get_if<ExprKind::Variable>()->name;
        QM_ASSIGN_OR_RETURN(Value key, eval_expr(*index->index, row, context));
        if (const std::string* text = key.if_string()) {
            if (std::optional<Value> found = variable_subscript(variable, *text, row, context)) return std::move(*found);
        }
        QM_ASSIGN_OR_RETURN(Value container, variable_value(variable, row));
        return subscript(container, key);
    }
    if (const auto* test = kind.get_if<ExprKind::HasLabel>()) return has_labels(*test, row, context);
    if (kind.get_if<ExprKind::Star>() != nullptr) return Value();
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
    throw InternalError("eval_node reached a chain kind");
}

// Runs one chain expression on the context's work lists. Each task is an expression and a stage; a stage
// either schedules the next child or, once all children's values sit on the value list, combines them.
class ChainRun {
  public:
    ChainRun(const RecordView& row, EvalContext& context)
        : row_(row), context_(context), tasks_(context.tasks()), values_(context.values()),
          task_base_(tasks_.size()), value_base_(values_.size()) {}
    // Leaves both lists as they were found, on every exit.
    ~ChainRun() {
        tasks_.resize(task_base_, EvalContext::Task{nullptr, 0});
        values_.resize(value_base_);
    }
    ChainRun(const ChainRun&) = delete;
    ChainRun& operator=(const ChainRun&) = delete;

    Result<Value> run(const Expr& root) {
        tasks_.push_back({&root, 0});
        while (tasks_.size() > task_base_) QM_TRY(step());
        Value result = std::move(values_.back());
        values_.pop_back();
        return result;
    }

  private:
    // A child: a chain kind becomes a task, any other kind is evaluated at once (nested evaluations leave the
    // lists as they found them, so indices held here stay right).
    Status schedule(const Expr& child) {
        if (is_chain_kind(child)) {
            tasks_.push_back({&child, 0});
            return ok_status();
        }
        QM_ASSIGN_OR_RETURN(Value value, eval_node(child, row_, context_));
        values_.push_back(std::move(value));
        return ok_status();
    }

    // Takes the top value off the list.
    Value take() {
        Value value = std::move(values_.back());
        values_.pop_back();
        return value;
    }

    Status finish(Result<Value> result) {
        if (!result.ok()) return std::move(result).error();
        tasks_.pop_back();
        values_.push_back(std::move(result).value());
        return ok_status();
    }

    Status step() {
        const std::size_t top = tasks_.size() - 1;
        const Expr& expr = *tasks_[top].expr;
        const std::uint8_t stage = tasks_[top].stage++;
        const ExprKind& kind = expr.kind;
        if (const auto* binary = kind.get_if<ExprKind::BinaryOp>()) {
            if (stage == 0) return schedule(*binary->left);
            if (stage == 1) return schedule(*binary->right);
            Value right = take();
            Value left = take();
            return finish(eval_binop(binary->op, left, right));
        }
        if (const auto* negation = kind.get_if<ExprKind::Not>()) {
            if (stage == 0) return schedule(*negation->operand);
            Value operand = take();
            if (operand.is_null()) return finish(Value());
            if (const bool* flag = operand.if_bool()) return finish(Value(!*flag));
            return messages::boolean_type_error(operand);
        }
        if (const auto* is_null = kind.get_if<ExprKind::IsNull>()) {
            if (stage == 0) return schedule(*is_null->operand);
            return finish(Value(take().is_null()));
        }
        if (const auto* is_not_null = kind.get_if<ExprKind::IsNotNull>()) {
            if (stage == 0) return schedule(*is_not_null->operand);
            return finish(Value(!take().is_null()));
        }
        if (const auto* dot = kind.get_if<ExprKind::DotAccess>()) {
            if (stage == 0) return schedule(*dot->expr);
            Value base = take();
            return finish(dot_access(base, dot->key));
        }
        if (const auto* index = kind.get_if<ExprKind::Index>()) {
            if (stage == 0) return schedule(*index->expr);
            if (stage == 1) return schedule(*index->index);
            Value key = take();
            Value container = take();
            return finish(subscript(container, key));
        }
        const auto* range = kind.get_if<ExprKind::Slice>();
        if (range == nullptr) throw InternalError("chain run reached a kind it does not chain");
        if (stage == 0) return schedule(*range->expr);
        if (stage == 1) return range->start ? schedule(**range->start) : ok_status();
        if (stage == 2) return range->end ? schedule(**range->end) : ok_status();
        std::optional<Value> end = range->end ? std::optional<Value>(take()) : std::nullopt;
        std::optional<Value> start = range->start ? std::optional<Value>(take()) : std::nullopt;
        Value container = take();
        return finish(slice(container, start ? &*start : nullptr, end ? &*end : nullptr));
    }

    const RecordView& row_;
    EvalContext& context_;
    std::vector<EvalContext::Task>& tasks_;
    std::vector<Value>& values_;
    const std::size_t task_base_;
    const std::size_t value_base_;
};

}  // namespace

Result<Value> eval_expr(const Expr& expr, const RecordView& row, EvalContext& context) {
    if (!is_chain_kind(expr)) return eval_node(expr, row, context);
    ChainRun run(row, context);
    return run.run(expr);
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
