// Bound expressions: binding walks the expression once and resolves every name it reads to slots; evaluating
// follows the general evaluator's rules for each kind (eval/mod.cpp, record/compound_binding.cpp) on slots, and
// applies eval_binop, the same operator functions the general evaluator applies.
#include "cypher/executor/bound_predicate.h"

#include <algorithm>
#include <span>

#include "cypher/eval/mod.h"
#include "cypher/eval/operators.h"
#include "cypher/eval/polled_copy.h"
#include "cypher/eval/temporal_ops.h"
#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor {

namespace {

using ast::ExprKind;
using record::Record;
using record::SlotId;
using types::Value;

// Deeper parts are handed whole to the general evaluator, which runs them on a heap work list.
constexpr int kMaxDepth = 32;

// The shared Null that the readers below point to. It keeps a Null result (a valid pointer) apart
// from nullptr, which means the evaluation failed.
const Value kNull;

// Null and values that are not Boolean count as not true, so a filter drops such a record without
// an error.
bool holds_true(const Value& value) {
    const bool* flag = value.if_bool();
    return flag != nullptr && *flag;
}

// nullptr says the schema has no such slot; a slot that exists but is empty gives a pointer to
// Null. The callers below treat the two differently.
const Value* slot_value(const Record& record, std::optional<SlotId> slot) {
    return slot ? &record[*slot] : nullptr;
}

// Here a slot missing from the schema and a slot holding Null count the same.
bool holds(const Record& record, std::optional<SlotId> slot) { return slot && !record[*slot].is_null(); }

// A node without labels gives an empty list, not Null.
Value labels_of(const types::Node& node) {
    types::List labels;
    labels.reserve(node.labels.size());
    for (const std::string& label : node.labels) labels.emplace_back(label);
    return Value(std::move(labels));
}

const Value* found_or_null(const Value* found) { return found != nullptr ? found : &kNull; }

// The node of id `id`, read from storage; nothing when it cannot be read (the general rules go on then).
std::optional<types::Node> node_by_id(const Value& id, eval::EvalContext& ectx) {
    // Both tests come before the dereferences below: the id slot may hold Null, and the context
    // may have no connection.
    if (id.if_i64() == nullptr || ectx.conn() == nullptr) return std::nullopt;
    Result<types::Node> node =
        storage::node::get_node(*ectx.conn(), types::NodeId(static_cast<std::uint64_t>(*id.if_i64())));
    // The storage error is dropped here. property_of then goes on to the variable's own value, and
    // labels_test answers false.
    if (!node.ok()) return std::nullopt;
    return std::move(node).value();
}

// An entity's property as its value holds it, else as eval::hidden_entity_property reads it (into `scratch`).
const Value* entity_property(const Value& entity, const types::PropertyMap& properties, std::string_view key,
                             eval::EvalContext& ectx, Value& scratch) {
    // A property the value carries is returned in place, so the pointer is good only as long as
    // the entity; only a hidden one is moved into `scratch`.
    if (const Value* value = properties.find(key)) return value;
    std::optional<Value> hidden = eval::hidden_entity_property(entity, key, ectx);
    if (!hidden) return &kNull;
    scratch = std::move(*hidden);
    return &scratch;
}

// v.key read from v's own value: null for no value, a map's entry, an entity's property, a temporal accessor;
// nullptr where the evaluator fails (a scalar or list, unless `scalar_is_null`; a bad accessor).
const Value* own_property(const Value* own, std::string_view key, bool scalar_is_null, eval::EvalContext& ectx,
                          Value& scratch) {
    if (own == nullptr) return &kNull;
    if (const types::PropertyMap* map = own->if_map()) return found_or_null(map->find(key));
    if (const types::Node* node = own->if_node()) {
        // "labels" is answered from the node's labels before its properties are searched, so a
        // property of that name is not reached here.
        if (key == "labels") {
            scratch = labels_of(*node);
            return &scratch;
        }
        return entity_property(*own, node->properties, key, ectx, scratch);
    }
    if (const types::Edge* edge = own->if_edge()) return entity_property(*own, edge->properties, key, ectx, scratch);
    if (eval::temporal_ops::is_temporal(*own)) {
        Result<Value> accessed = eval::temporal_ops::temporal_accessor(*own, key);
        // The accessor's error is not kept: nullptr makes evaluate_ref run the general evaluator,
        // which reports it.
        if (!accessed.ok()) return nullptr;
        scratch = std::move(accessed).value();
        return &scratch;
    }
    switch (own->kind()) {
        case Value::Kind::Bool:
        case Value::Kind::I64:
        case Value::Kind::F64:
        case Value::Kind::String:
        // With v = 5 and no entity in the record, v.x fails. Where the record does flatten an
        // entity, the scalar in v's own slot is not the thing being read, and a key it lacks is
        // Null.
        case Value::Kind::List: return scalar_is_null ? &kNull : nullptr;
        default: return &kNull;
    }
}

// An empty `wanted` is satisfied by anything, and list elements that are not strings match no
// label. The cost is the product of the two lengths, with no set built.
bool holds_every_label(const std::vector<std::string>& wanted, const types::List& held) {
    return std::all_of(wanted.begin(), wanted.end(), [&held](const std::string& label) {
        return std::any_of(held.begin(), held.end(), [&label](const Value& candidate) {
            const std::string* text = candidate.if_string();
            return text != nullptr && *text == label;
        });
    });
}

bool holds_every_label(const std::vector<std::string>& wanted, const std::vector<std::string>& held) {
    return std::all_of(wanted.begin(), wanted.end(), [&held](const std::string& label) {
        return std::find(held.begin(), held.end(), label) != held.end();
    });
}

// A relationship has a single type, so two different names can't both hold: with type "KNOWS", the
// names "KNOWS" and "LIKES" give false, while "KNOWS" given twice gives true.
bool type_is_every_label(const std::vector<std::string>& wanted, const std::string& type) {
    return std::all_of(wanted.begin(), wanted.end(), [&type](const std::string& label) { return label == type; });
}

// "Person:Admin" gives "Person" and "Admin". The empty string gives no labels rather than one
// empty label, which is why it is tested before the loop; a trailing colon, as in "A:", does give
// a last empty label.
std::vector<std::string> split_labels(std::string_view joined) {
    std::vector<std::string> labels;
    if (joined.empty()) return labels;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = joined.find(':', start);
        labels.emplace_back(joined.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) return labels;
        start = colon + 1;
    }
}

}  // namespace

BoundExpr::BoundExpr(const ast::Expr& expr, const record::RecordSchema& schema,
                     const record::VariableLayouts& layouts)
    : expr_(&expr), schema_(&schema), layouts_(&layouts) {
    // The root must be the last node pushed, because evaluate_ref starts from the last index.
    bind(expr, 0);
    // Sized once the node count is known, so that a constant shares its node's index; entries of
    // other kinds stay unused.
    constants_.resize(nodes_.size());
}

// `layouts_` stays null here, and that is what sends variable_slots to `own_layouts_`.
BoundExpr::BoundExpr(const ast::Expr& expr, const record::RecordSchema& schema) : expr_(&expr), schema_(&schema) {
    bind(expr, 0);
    constants_.resize(nodes_.size());
}

std::uint32_t BoundExpr::push(Node node) {
    nodes_.push_back(std::move(node));
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

std::uint32_t BoundExpr::variable_slots(std::string_view name) {
    if (layouts_ != nullptr) {
        // With a plan, a name read twice gets two entries that point to the same layout; no search
        // is made.
        variables_.push_back(&layouts_->of(name));
        return static_cast<std::uint32_t>(variables_.size() - 1);
    }
    // A linear search is enough, since it covers only the distinct variables of one expression and
    // runs only while binding.
    auto found = std::find_if(own_layouts_.begin(), own_layouts_.end(),
                              [name](const auto& slots) { return slots->name == name; });
    // Without a plan's layouts variables_ lists own_layouts_ in order.
    if (found != own_layouts_.end()) return static_cast<std::uint32_t>(found - own_layouts_.begin());
    // Each layout lives in its own allocation, so the pointers in `variables_` survive growth of
    // `own_layouts_` and a move of the whole BoundExpr. The two pushes must stay paired, or an
    // index found in one list would name another variable in the other.
    own_layouts_.push_back(std::make_unique<record::VariableLayout>(record::variable_layout(*schema_, name)));
    variables_.push_back(own_layouts_.back().get());
    return static_cast<std::uint32_t>(variables_.size() - 1);
}

// Pushes in post-order: `a.x > 1 AND NOT b` becomes a.x at 0, 1 at 1, > at 2, b at 3, NOT at 4 and
// AND at 5. The node is built in a local and pushed after its operands, because the recursion
// grows `nodes_` and would invalidate a reference into it.
std::uint32_t BoundExpr::bind(const ast::Expr& expr, int depth) {
    Node node;
    node.expr = &expr;
    // Any kind that no branch below claims keeps this value and goes to the general evaluator
    // whole.
    node.kind = Node::Kind::General;
    // The root has depth 0, so levels 0 to 32 are taken apart and a part at depth 33 becomes one
    // General node. This also bounds the recursion of value_of, which follows the same tree.
    if (depth > kMaxDepth) return push(std::move(node));
    const ExprKind& kind = expr.kind;
    if (kind.is<ExprKind::Literal>()) {
        node.kind = Node::Kind::Constant;
    } else if (kind.is<ExprKind::Parameter>()) {
        node.kind = Node::Kind::Parameter;
    } else if (const auto* property = kind.get_if<ExprKind::Property>()) {
        node.kind = Node::Kind::Property;
        node.variable = variable_slots(property->variable);
        // "v.__entity" holds the whole entity, never a property of that name.
        if (property->key != record::kEntityKey) {
            // Stays empty where the schema has no "v.key" slot; property_of then looks in storage
            // or in the variable's own value. The key buffer is a temporary that ends with this
            // statement, so only the slot number may be kept.
            node.stored = schema_->find(record::KeyBuffer(property->variable, property->key).view());
        }
    } else if (const auto* variable = kind.get_if<ExprKind::Variable>()) {
        node.kind = Node::Kind::Variable;
        node.variable = variable_slots(variable->name);
    } else if (const auto* test = kind.get_if<ExprKind::HasLabel>()) {
        node.kind = Node::Kind::HasLabel;
        node.variable = variable_slots(test->variable);
    } else if (const auto* binary = kind.get_if<ExprKind::BinaryOp>()) {
        node.kind = Node::Kind::Binary;
        node.op = binary->op;
        node.left = bind(*binary->left, depth + 1);
        node.right = bind(*binary->right, depth + 1);
    } else if (const auto* negation = kind.get_if<ExprKind::Not>()) {
        node.kind = Node::Kind::Not;
        node.left = bind(*negation->operand, depth + 1);
    } else if (const auto* is_null = kind.get_if<ExprKind::IsNull>()) {
        node.kind = Node::Kind::IsNull;
        node.left = bind(*is_null->operand, depth + 1);
    } else if (const auto* is_not_null = kind.get_if<ExprKind::IsNotNull>()) {
        node.kind = Node::Kind::IsNotNull;
        node.left = bind(*is_not_null->operand, depth + 1);
    } else if (const auto* list = kind.get_if<ExprKind::List>()) {
        node.kind = Node::Kind::List;
        // Item indices need not be consecutive: `[a + b, c]` has its items at 2 and 3, since a and
        // b take 0 and 1.
        for (const ast::Expr& item : list->items) node.items.push_back(bind(item, depth + 1));
    }
    return push(std::move(node));
}

// `bytes` is an estimate for the reclaimer: a list counts its capacity times the size of a Value,
// and what its elements own in turn is not counted. If the constants were never evaluated,
// `reclaimer_` is still null here.
BoundExpr::~BoundExpr() {
    std::uint64_t bytes = 0;
    for (const Value& constant : constants_) {
        const types::List* list = constant.if_list();
        bytes += list != nullptr ? list->capacity() * sizeof(Value) : sizeof(Value);
    }
    types::free_large(reclaimer_, std::move(constants_), bytes);
}

bool BoundExpr::evaluate_constants(eval::EvalContext& ectx) {
    // Taken before the first literal is evaluated, so that constants made before a later one fails
    // go to the same reclaimer.
    reclaimer_ = ectx.reclaimer();
    // Literals read no variables, so an empty schema and record are enough, and the results hold
    // for every later record.
    const record::RecordSchema empty_schema;
    const Record empty_record;
    const record::SlotView empty(empty_schema, empty_record);
    for (std::size_t at = 0; at < nodes_.size(); ++at) {
        if (nodes_[at].kind != Node::Kind::Constant) continue;
        Result<Value> value = eval::eval_expr(*nodes_[at].expr, empty, ectx);
        // A literal fails only where the general evaluator fails it too, and reports it.
        if (!value.ok()) return false;
        constants_[at] = std::move(value).value();
    }
    return true;
}

// Sources are tried from cheapest and most certain to last resort: the deleted flag, a Null
// binding, the "v.key" slot, the node in storage, then the variable's own value. nullptr means
// failure; a missing property is Null.
const Value* BoundExpr::property_of(const Node& node, const Record& record, Value& scratch,
                                    eval::EvalContext& ectx) const {
    const record::VariableLayout& slots = *variables_[node.variable];
    // A deleted entity's property fails.
    if (slots.deleted && holds_true(record[*slots.deleted])) return nullptr;
    const Value* own = slot_value(record, slots.own);
    const Value* stored = slot_value(record, node.stored);
    // Must come before the slots and storage are read: a variable bound to Null has only Null
    // properties.
    if (own != nullptr && own->is_null()) return &kNull;
    // A record of fixed slots holds Null under "v.key" also where v binds no entity (an unwound integer or date):
    // that Null stands for no value, and v's own value decides.
    const bool flattens_entity = holds(record, slots.id) || holds(record, slots.src) || holds(record, slots.type);
    // For a node with its id slot filled, a Null under "v.age" is the answer and storage is not
    // read. For a date in v with Null under "v.year" and no entity slots filled, the test fails
    // and the accessor in own_property gives the year.
    if (stored != nullptr && (!stored->is_null() || flattens_entity)) return stored;
    // In effect this reads storage only when the schema has no slot for the key: if the slot
    // exists and its Null was passed over, the id slot is empty too and node_by_id returns
    // nothing.
    if (slots.id) {
        if (std::optional<types::Node> read = node_by_id(record[*slots.id], ectx)) {
            const std::string_view key = node.expr->kind.get<ExprKind::Property>().key;
            // Copied into `scratch` because `read` is a local and its properties die with it.
            scratch = key == "labels" ? labels_of(*read) : *found_or_null(read->properties.find(key));
            return &scratch;
        }
    }
    // Passing `flattens_entity` keeps a flattened entity's unknown key at Null: if v's own slot
    // holds the id 7 and the id slot is filled, v.x is Null, whereas a plain 7 fails.
    return own_property(own, node.expr->kind.get<ExprKind::Property>().key, flattens_entity, ectx, scratch);
}

const Value* BoundExpr::variable_of(const record::VariableLayout& slots, const Record& record,
                                    Value& scratch) const {
    const Value* own = slot_value(record, slots.own);
    // A list or path in the variable's own slot is returned as it stands, before the entity slots
    // are considered.
    if (own != nullptr && (own->if_list() != nullptr || own->if_path() != nullptr)) return own;
    if (const Value* whole = slot_value(record, slots.entity);
        whole != nullptr && (whole->if_node() != nullptr || whole->if_edge() != nullptr)) {
        return whole;
    }
    // A lambda, so that the properties are copied only once the slots are known to form an entity;
    // a scalar variable pays nothing for it.
    const auto properties = [&] {
        types::PropertyMap collected;
        // An entity is rebuilt without the properties hidden from its value ("v.__k").
        for (const auto& [key, slot] : slots.properties) {
            if (!record::is_hidden_property(key)) collected.insert_or_assign(key, record[slot]);
        }
        return collected;
    };
    const Value* src = slot_value(record, slots.src);
    const Value* dst = slot_value(record, slots.dst);
    const Value* type = slot_value(record, slots.type);
    // Every slot is checked for its type as well as its presence, since a slot of the schema may
    // hold Null on this record. A relationship is tried before a node, and an incomplete set falls
    // through to the next form.
    if (src != nullptr && src->if_i64() != nullptr && dst != nullptr && dst->if_i64() != nullptr &&
        type != nullptr && type->if_string() != nullptr) {
        types::Edge edge;
        edge.src = types::NodeId(static_cast<std::uint64_t>(*src->if_i64()));
        edge.dst = types::NodeId(static_cast<std::uint64_t>(*dst->if_i64()));
        edge.label = *type->if_string();
        edge.properties = properties();
        // The sequence number is optional: without it the edge keeps its default and is still
        // returned.
        if (const Value* seq = slot_value(record, slots.seq); seq != nullptr && seq->if_i64() != nullptr) {
            edge.seq = *seq->if_i64();
        }
        scratch = Value(std::move(edge));
        return &scratch;
    }
    const Value* id = slot_value(record, slots.id);
    const Value* label = slot_value(record, slots.label);
    // An empty label string still makes a node, one with no labels. Without a label string the id
    // alone is not enough, and the variable's own value is returned below.
    if (id != nullptr && id->if_i64() != nullptr && label != nullptr && label->if_string() != nullptr) {
        types::Node node;
        node.id = types::NodeId(static_cast<std::uint64_t>(*id->if_i64()));
        node.labels = split_labels(*label->if_string());
        node.properties = properties();
        scratch = Value(std::move(node));
        return &scratch;
    }
    return own != nullptr ? own : &kNull;
}

const Value* BoundExpr::labels_test(const Node& node, const Record& record, Value& scratch,
                                    eval::EvalContext& ectx) const {
    const record::VariableLayout& slots = *variables_[node.variable];
    const std::vector<std::string>& wanted = node.expr->kind.get<ExprKind::HasLabel>().labels;
    const Value* own = slot_value(record, slots.own);
    // A label test on Null is Null, not false, so that NOT over it stays Null as well.
    if (own != nullptr && own->is_null()) return &kNull;
    // Labels or a type held in the record are used first, since they spare the storage read that
    // the id branch makes for each record.
    if (const Value* labels = slot_value(record, slots.labels); labels != nullptr && labels->if_list() != nullptr) {
        scratch = Value(holds_every_label(wanted, *labels->if_list()));
    } else if (const Value* type = slot_value(record, slots.type); type != nullptr && type->if_string() != nullptr) {
        scratch = Value(type_is_every_label(wanted, *type->if_string()));
    } else if (const Value* id = slot_value(record, slots.id); id != nullptr && id->if_i64() != nullptr) {
        const std::optional<types::Node> read = node_by_id(*id, ectx);
        // A node that can't be read from storage gives false, not a failure.
        scratch = Value(read && holds_every_label(wanted, read->labels));
    } else if (const types::Node* held = own != nullptr ? own->if_node() : nullptr) {
        // An entity that arrives as a value (a list element, a function's result) carries its own labels or type.
        scratch = Value(holds_every_label(wanted, held->labels));
    } else if (const types::Edge* edge = own != nullptr ? own->if_edge() : nullptr) {
        scratch = Value(type_is_every_label(wanted, edge->label));
    } else {
        // A value that is not an entity has no labels: the test is false and raises no error.
        scratch = Value(false);
    }
    return &scratch;
}

// The result points into the record, the constants, the parameters, kNull or the caller's
// `scratch`, and never into a local of this call. `nodes_` does not change during evaluation, so
// `node` stays valid across the recursive calls.
const Value* BoundExpr::value_of(std::uint32_t at, const Record& record, Value& scratch, eval::EvalContext& ectx) {
    const Node& node = nodes_[at];
    switch (node.kind) {
        case Node::Kind::Constant: return &constants_[at];
        case Node::Kind::Parameter: {
            // A missing parameter fails on every record: the general evaluator reports it.
            const types::PropertyMap* params = ectx.params();
            // A parameter whose value is Null is found and gives a valid pointer; only a missing
            // one gives nullptr.
            return params != nullptr ? params->find(node.expr->kind.get_if<ExprKind::Parameter>()->name) : nullptr;
        }
        case Node::Kind::Property: return property_of(node, record, scratch, ectx);
        case Node::Kind::Variable: return variable_of(*variables_[node.variable], record, scratch);
        case Node::Kind::HasLabel: return labels_test(node, record, scratch, ectx);
        case Node::Kind::Binary: {
            // Each operand needs its own scratch: with a shared one, computing the right side
            // would overwrite a left value that still lies there.
            Value left_scratch;
            Value right_scratch;
            const Value* left = value_of(node.left, record, left_scratch, ectx);
            if (left == nullptr) return nullptr;
            const Value* right = value_of(node.right, record, right_scratch, ectx);
            // Both operands are evaluated whatever the operator, without short-circuiting. If the
            // right side of an AND fails while the left is false, nullptr sends the whole
            // expression to the general evaluator, which decides whether that is an error.
            if (right == nullptr) return nullptr;
            Result<Value> value = eval::eval_binop(node.op, *left, *right, ectx);
            if (!value.ok()) return nullptr;
            scratch = std::move(value).value();
            return &scratch;
        }
        case Node::Kind::Not: {
            Value operand_scratch;
            const Value* operand = value_of(node.left, record, operand_scratch, ectx);
            if (operand == nullptr) return nullptr;
            // NOT Null is Null; a value that is neither Null nor Boolean fails just below.
            if (operand->is_null()) return &kNull;
            const bool* flag = operand->if_bool();
            if (flag == nullptr) return nullptr;
            scratch = Value(!*flag);
            return &scratch;
        }
        case Node::Kind::IsNull:
        case Node::Kind::IsNotNull: {
            Value operand_scratch;
            const Value* operand = value_of(node.left, record, operand_scratch, ectx);
            if (operand == nullptr) return nullptr;
            // One comparison serves both kinds. For a Null operand, IS NULL gives true == true, so
            // true, and IS NOT NULL gives true == false, so false.
            scratch = Value(operand->is_null() == (node.kind == Node::Kind::IsNull));
            return &scratch;
        }
        case Node::Kind::List: {
            types::List items;
            items.reserve(node.items.size());
            for (const std::uint32_t item : node.items) {
                Value item_scratch;
                const Value* value = value_of(item, record, item_scratch, ectx);
                if (value == nullptr) return nullptr;
                // Only a value built in `item_scratch` may be moved. Any other belongs to the
                // record, a constant or a parameter, which later evaluations read again, so it is
                // copied.
                items.push_back(value == &item_scratch ? std::move(item_scratch) : *value);
            }
            scratch = Value(std::move(items));
            return &scratch;
        }
        case Node::Kind::General: {
            Result<Value> value = eval::eval_expr(*node.expr, record::SlotView(*schema_, record), ectx);
            if (!value.ok()) return nullptr;
            scratch = std::move(value).value();
            return &scratch;
        }
    }
    return nullptr;
}

Result<const Value*> BoundExpr::evaluate_ref(const Record& record, Value& scratch, eval::EvalContext& ectx) {
    const eval::EvalScope scope(ectx);
    // Done once for the life of the expression. Failed is kept as well, so every later record then
    // goes straight to the general evaluator.
    if (constants_state_ == Constants::Pending) {
        constants_state_ = evaluate_constants(ectx) ? Constants::Ready : Constants::Failed;
    }
    const Value* value = constants_state_ == Constants::Ready
                             ? value_of(static_cast<std::uint32_t>(nodes_.size() - 1), record, scratch, ectx)
                             : nullptr;
    // A Null result is a valid pointer and is returned here; only a failure goes on to the second
    // evaluation below.
    if (value != nullptr) {
        if (Status settled = scope.settle(*value); !settled.ok()) {
            // Stopped while a long list built into `scratch` was measured: the caller drops it at once, and the
            // reclaimer frees it instead.
            eval::hand_over_if_long(scratch, ectx);
            return std::move(settled).error();
        }
        return value;
    }
    // Some part failed: the general evaluator, run over the whole expression, gives the error it meets first. A
    // part stopped by an interrupt has that error already: evaluating again would redo its work up to its first
    // poll (a list of millions built anew) before the statement could stop.
    scope.drop();
    QM_TRY(ectx.poll_interrupt());
    QM_ASSIGN_OR_RETURN(scratch, eval::eval_expr(*expr_, record::SlotView(*schema_, record), ectx));
    return &scratch;
}

Result<Value> BoundExpr::evaluate(const Record& record, eval::EvalContext& ectx) {
    Value scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, evaluate_ref(record, scratch, ectx));
    // The value is moved out only if it was built in the local `scratch`; one that lies in the
    // record or the constants is copied and left intact.
    return value == &scratch ? std::move(scratch) : *value;
}

// Errs on the side of false: what a General node reads is not visible here, so one such part is
// enough, and that includes an expression nested past kMaxDepth.
bool BoundExpr::reads_only_properties() const {
    for (const Node& node : nodes_) {
        switch (node.kind) {
            case Node::Kind::Constant:
            case Node::Kind::Parameter:
            case Node::Kind::Binary:
            case Node::Kind::Not:
            case Node::Kind::IsNull:
            case Node::Kind::IsNotNull:
            case Node::Kind::List: break;
            case Node::Kind::Property:
                // A reserved key reads a bookkeeping slot, which may be among those left empty,
                // although it is written like a property.
                if (record::is_reserved_property(node.expr->kind.get<ExprKind::Property>().key)) return false;
                break;
            case Node::Kind::Variable:
            case Node::Kind::HasLabel:
            case Node::Kind::General: return false;
        }
    }
    return true;
}

// An empty span passes. The tests can share one `scratch` because each result is read before the
// next test overwrites it.
Result<bool> passes(std::span<BoundExpr> tests, const Record& record, Value& scratch, eval::EvalContext& ectx) {
    for (BoundExpr& test : tests) {
        QM_ASSIGN_OR_RETURN(const Value* value, test.evaluate_ref(record, scratch, ectx));
        const bool* truth = value->if_bool();
        if (truth == nullptr || !*truth) return false;
    }
    return true;
}

// Null gives false, while an evaluation error is returned as an error and not taken for a record
// that fails the filter.
Result<bool> BoundPredicate::test_full(const Record& record, eval::EvalContext& ectx) {
    Value scratch;
    QM_ASSIGN_OR_RETURN(const Value* value, expr_.evaluate_ref(record, scratch, ectx));
    return holds_true(*value);
}

}  // namespace quillmere::cypher::executor
