// Naming, building, copying, comparing and dropping plan operators. Copy and equality walk each operator's
// members; the walks over inputs keep their work on the heap, so a plan of any height costs the same stack.
#include "cypher/planner/ir.h"

#include <algorithm>
#include <concepts>
#include <iterator>
#include <type_traits>

#include "cypher/eval/column_name.h"
#include "cypher/planner/messages.h"
#include "types/internal_error.h"

namespace quillmere::cypher::ir {

namespace {

// Indexed by the numeric value of OpKind, so the entries must follow the enum's order. The asserts
// below catch a missing or extra name and a last kind other than Eager, but two names in each
// other's place would still compile.
constexpr std::string_view kOpNames[] = {
    "SingleRow",      "Scan",          "IdLookup",    "IndexLookup",   "FullTextLookup", "Expand",
    "CrossProduct",   "Filter",        "Project",     "Aggregate",     "Sort",           "Distinct",
    "Skip",           "Limit",         "CreateNode",  "CreateEdge",    "Create",         "Delete",
    "SetProperty",    "SetLabel",      "SetProperties", "Remove",      "Merge",          "MaterializePath",
    "CorrelatedJoin", "LeftOuterJoin", "Unwind",      "Call",          "ShortestPath",   "Union",
    "CreateIndex",    "DropIndex",     "Eager",
};
static_assert(std::size(kOpNames) == kOpKindCount);
static_assert(static_cast<std::size_t>(OpKind::Eager) + 1 == kOpKindCount);

// Both aggregate tables are indexed by the value of AggregateFunction, so a new function needs an
// entry at the same position in each.
constexpr std::string_view kAggregateDebugNames[] = {
    "Count", "Sum", "Avg", "Min", "Max", "Collect", "PercentileDisc", "PercentileCont", "StDev", "StDevP",
};
constexpr std::string_view kAggregateColumnTexts[] = {
    "count", "sum", "avg", "min", "max", "collect", "percentileDisc", "percentileCont", "stDev", "stDevP",
};
static_assert(std::size(kAggregateDebugNames) == kAggregateFunctionCount);
static_assert(std::size(kAggregateColumnTexts) == kAggregateFunctionCount);
static_assert(static_cast<std::size_t>(AggregateFunction::StDevP) + 1 == kAggregateFunctionCount);

using ast::detail::IsOptional;
using ast::detail::IsPair;
using ast::detail::IsVector;

// Holds only where clone() gives back the type itself. An OpPtr does not qualify, as a unique_ptr
// has no clone() of its own.
template <class T>
concept Clonable = requires(const T& value) {
    { value.clone() } -> std::same_as<T>;
};

// A copy of one field. Inputs come out empty: the clone walk fills them from its work list.
template <class T>
T copy_value(const T& value) {
    if constexpr (std::is_same_v<T, OpPtr>) {
        return nullptr;
    } else if constexpr (Clonable<T>) {
        return value.clone();
    } else if constexpr (IsVector<T>::value) {
        // A list of inputs comes out as long as the source's, each slot null. LogicalOp::clone
        // relies on that length, because it pairs the slots by position and fills them later.
        T out;
        out.reserve(value.size());
        for (const auto& element : value) out.push_back(copy_value(element));
        return out;
    } else if constexpr (IsOptional<T>::value) {
        if (!value) return T{};
        return T{std::in_place, copy_value(*value)};
    } else if constexpr (IsPair<T>::value) {
        return T{copy_value(value.first), copy_value(value.second)};
    } else {
        // A new field type that can neither be cloned nor copied stops the build here.
        static_assert(std::is_copy_constructible_v<T>, "no copy rule for this field type");
        return value;
    }
}

template <class T>
T copy_fields(const T& value) {
    // The copies initialise T by position, which is right only because members() lists the fields
    // in declared order.
    return std::apply([](const auto&... member) { return T{copy_value(member)...}; }, members(value));
}

// Equality of one field; inputs are left to the caller (they compare equal here only when both are empty or
// both are present, and lists of inputs when their lengths agree).
template <class T>
bool equal_value(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, OpPtr>) {
        // Comparing the pointers themselves would compare addresses, and a plan would then never
        // equal its clone. The operators behind them are compared by the work list of LogicalOp's
        // operator==.
        return (a == nullptr) == (b == nullptr);
    } else if constexpr (std::is_same_v<T, std::vector<OpPtr>>) {
        return a.size() == b.size();
    } else {
        return a == b;
    }
}

template <class T>
bool equal_fields(const T& a, const T& b) {
    return std::apply(
        [&b](const auto&... mine) {
            return std::apply([&](const auto&... theirs) { return (equal_value(mine, theirs) && ...); }, members(b));
        },
        members(a));
}

// Calls f(first's slot, second's slot) for every owned operator of two payloads of the same kind, in field order
// (a Create's `ops` included). The slots may be const or not on either side.
template <class A, class B, class F>
void each_owned_pair(A& first, B& second, F&& f) {
    static_assert(std::is_same_v<std::remove_const_t<A>, std::remove_const_t<B>>);
    // Members that are neither an OpPtr nor a list of them match no branch and are passed over, so
    // a payload without inputs gives no calls at all.
    auto one = [&f](auto& from, auto& to) {
        using Member = std::remove_cvref_t<decltype(from)>;
        if constexpr (std::is_same_v<Member, OpPtr>) {
            f(from, to);
        } else if constexpr (std::is_same_v<Member, std::vector<OpPtr>>) {
            for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) f(from[i], to[i]);
        }
    };
    std::apply(
        [&](auto&... from) { std::apply([&](auto&... to) { (one(from, to), ...); }, members(second)); },
        members(first));
}

// Calls f(slot) for every owned operator of the payload, in field order.
template <class P, class F>
void each_owned(P& payload, F&& f) {
    // The payload stands on both sides of the pair walk, and f gets the first slot of each pair,
    // so it sees every slot once. Constness carries through: the destructor can move out of the
    // slots, while height_over only reads them.
    std::visit([&f](auto& op) { each_owned_pair(op, op, [&f](auto& slot, auto&) { f(slot); }); }, payload);
}

// 1 + the tallest owned operator, counted without overflow.
std::uint64_t height_over(const LogicalOp::Payload& payload) {
    // Starts at 0 so that a leaf gets height 1. A CrossProduct over a Scan (1) and an Expand over
    // a Scan (2) gets 3.
    std::uint64_t tallest = 0;
    each_owned(payload, [&tallest](const OpPtr& child) {
        if (child == nullptr) throw InternalError("plan operator built with an empty input");
        tallest = std::max<std::uint64_t>(tallest, child->height());
    });
    return tallest + 1;
}

Result<std::uint32_t> checked_height(const LogicalOp::Payload& payload) {
    std::uint64_t height = height_over(payload);
    // A height of exactly 4096 passes and 4097 is refused. The narrowing below therefore loses
    // nothing.
    if (height > kMaxPlanDepth) return planner::messages::plan_too_deep(height, kMaxPlanDepth);
    return static_cast<std::uint32_t>(height);
}

}  // namespace

std::string_view op_name(OpKind kind) {
    auto index = static_cast<std::size_t>(kind);
    if (index >= kOpKindCount) throw InternalError("plan operator kind out of range");
    return kOpNames[index];
}

std::string_view debug_name(AggregateFunction function) {
    auto index = static_cast<std::size_t>(function);
    if (index >= kAggregateFunctionCount) throw InternalError("aggregate function out of range");
    return kAggregateDebugNames[index];
}

std::string_view column_text(AggregateFunction function) {
    auto index = static_cast<std::size_t>(function);
    if (index >= kAggregateFunctionCount) throw InternalError("aggregate function out of range");
    return kAggregateColumnTexts[index];
}

LookupKey LookupKey::clone() const {
    if (const auto* literal = std::get_if<Literal>(&value)) return LookupKey{Literal{literal->value.clone()}};
    if (const auto* expression = std::get_if<Expression>(&value)) return LookupKey{Expression{expression->expr.clone()}};
    // Param is the one alternative left here. A further alternative in the variant needs its own
    // branch above, or std::get would throw for it.
    return LookupKey{std::get<Param>(value)};
}

bool operator==(const LookupKey& a, const LookupKey& b) {
    // With the alternatives known to agree, each std::get on b below is sure to find its type. It
    // also means that a parameter key never equals a literal or expression key.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* literal = std::get_if<LookupKey::Literal>(&a.value)) {
        return literal->value == std::get<LookupKey::Literal>(b.value).value;
    }
    if (const auto* expression = std::get_if<LookupKey::Expression>(&a.value)) {
        return expression->expr == std::get<LookupKey::Expression>(b.value).expr;
    }
    return std::get<LookupKey::Param>(a.value).name == std::get<LookupKey::Param>(b.value).name;
}

AggregateExpr AggregateExpr::clone() const { return copy_fields(*this); }

bool operator==(const AggregateExpr& a, const AggregateExpr& b) { return equal_fields(a, b); }

std::string agg_col_name(const AggregateExpr& aggregate) {
    if (aggregate.alias) return *aggregate.alias;
    if (aggregate.original_text) return *aggregate.original_text;
    // With neither alias nor text, the name is built from a call put together again. A written
    // "COUNT" keeps its capitals, while an empty name with Count gives "count".
    ast::ExprKind::FunctionCall call;
    call.name = aggregate.function_name.empty() ? std::string(column_text(aggregate.function))
                                                : aggregate.function_name;
    call.args.push_back(aggregate.arg.clone());
    call.distinct = aggregate.distinct;
    return eval::column_name::expr_to_column_name(ast::Expr(ast::ExprKind(std::move(call))));
}

Subplan Subplan::clone() const {
    // A plan that is null because planning failed stays null, and its error is copied along.
    // Cloning the plan clones its own subplans in turn, so the stack grows with the nesting of
    // subqueries, not with a plan's height.
    return Subplan{site, form, arguments, plan != nullptr ? plan->clone() : nullptr, error};
}

bool operator==(const Subplan& a, const Subplan& b) {
    if (a.site != b.site || a.form != b.form || a.arguments != b.arguments) return false;
    // Only the presence of an error is compared, so two subplans that failed for different reasons
    // count as equal here.
    if (a.error.has_value() != b.error.has_value()) return false;
    if ((a.plan == nullptr) != (b.plan == nullptr)) return false;
    return a.plan == nullptr || *a.plan == *b.plan;
}

Result<OpPtr> LogicalOp::make(Payload payload) {
    // The height is checked before the payload is moved. On failure the payload is still this
    // function's parameter, and its inputs are dropped with it on return.
    QM_ASSIGN_OR_RETURN(std::uint32_t height, checked_height(payload));
    return std::make_unique<LogicalOp>(Key{}, std::move(payload), height);
}

LogicalOp::~LogicalOp() {
    // Each operator taken from the list gives up its own inputs to the list before it is dropped, so no drop
    // ever reaches below the operator being dropped.
    std::vector<OpPtr> pending;
    // Moving a child out leaves its slot null, so the destructor of an operator taken from the
    // list finds no inputs left to give up. Subplans are not put on this list: they go with the
    // member vector, each plan through its own run of this destructor.
    auto give_up = [&pending](OpPtr& child) {
        if (child != nullptr) pending.push_back(std::move(child));
    };
    each_owned(payload_, give_up);
    while (!pending.empty()) {
        OpPtr next = std::move(pending.back());
        pending.pop_back();
        each_owned(next->payload_, give_up);
    }
}

std::vector<const LogicalOp*> LogicalOp::inputs() const {
    std::vector<const LogicalOp*> out;
    // each_owned would also yield the elements in `ops`, so a Create is answered separately with
    // its input alone.
    if (const auto* create = get_if<Create>()) {
        out.push_back(create->input.get());
        return out;
    }
    each_owned(payload_, [&out](const OpPtr& child) { out.push_back(child.get()); });
    return out;
}

std::vector<LogicalOp*> LogicalOp::inputs() {
    std::vector<LogicalOp*> out;
    if (auto* create = get_if<Create>()) {
        out.push_back(create->input.get());
        return out;
    }
    each_owned(payload_, [&out](OpPtr& child) { out.push_back(child.get()); });
    return out;
}

Result<void> LogicalOp::refresh_height() {
    // Reads only the stored heights of the direct inputs. After a change deeper in the plan, the
    // operators must be refreshed from the lowest upwards, or this one computes from stale
    // numbers.
    QM_ASSIGN_OR_RETURN(height_, checked_height(payload_));
    return {};
}

OpPtr LogicalOp::clone() const {
    OpPtr root;
    // Each entry pairs an operator still to be copied with the slot that will own its copy. The
    // first slot is the local root, the others lie inside copies already made.
    std::vector<std::pair<const LogicalOp*, OpPtr*>> pending{{this, &root}};
    while (!pending.empty()) {
        const LogicalOp* source = pending.back().first;
        OpPtr* slot = pending.back().second;
        pending.pop_back();
        // The copy's inputs are still null at this point, so `make` would throw. The constructor
        // is called directly and takes over the source's height, which the finished copy shares.
        Payload copy = std::visit([](const auto& op) -> Payload { return copy_fields(op); }, source->payload_);
        *slot = std::make_unique<LogicalOp>(Key{}, std::move(copy), source->height_);
        (*slot)->subplans_.reserve(source->subplans_.size());
        for (const Subplan& subplan : source->subplans_) (*slot)->subplans_.push_back(subplan.clone());
        // The new operator sits at its final address, so the slots of its inputs stay where they are.
        std::visit(
            [&pending, &slot](const auto& from) {
                using Op = std::remove_cvref_t<decltype(from)>;
                // The copy was made from the same alternative, so get_if cannot give null here.
                auto& to = *std::get_if<Op>(&(*slot)->payload_);
                each_owned_pair(from, to, [&pending](const OpPtr& child, OpPtr& target) {
                    if (child != nullptr) pending.emplace_back(child.get(), &target);
                });
            },
            source->payload_);
    }
    return root;
}

bool operator==(const LogicalOp& a, const LogicalOp& b) {
    std::vector<std::pair<const LogicalOp*, const LogicalOp*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const LogicalOp* left = pending.back().first;
        const LogicalOp* right = pending.back().second;
        pending.pop_back();
        // Different kinds end the comparison at once, which also guarantees that the get_if on the
        // right payload below succeeds.
        if (left->payload_.index() != right->payload_.index()) return false;
        if (left->subplans_ != right->subplans_) return false;
        bool same = std::visit(
            [&pending, right](const auto& mine) {
                using Op = std::remove_cvref_t<decltype(mine)>;
                const auto& theirs = *std::get_if<Op>(&right->payload_);
                // Must come before the pair walk, which stops at the shorter list and skips null
                // slots. A Union of two branches against one of three is found unequal here, not
                // there.
                if (!equal_fields(mine, theirs)) return false;
                each_owned_pair(mine, theirs, [&pending](const OpPtr& x, const OpPtr& y) {
                    if (x != nullptr && y != nullptr) pending.emplace_back(x.get(), y.get());
                });
                return true;
            },
            left->payload_);
        if (!same) return false;
    }
    return true;
}

bool is_read_only(const LogicalOp& plan) {
    bool writes = false;
    // Subplans are not entered, so the answer covers the operators of this tree alone.
    for_each_operator(plan, [&writes](const LogicalOp& op) { writes = writes || is_writing_kind(op.kind()); });
    return !writes;
}

void for_each_operator(const LogicalOp& plan, const std::function<void(const LogicalOp& op)>& visit) {
    // Every slot in the tree must be filled, since each pointer taken from the list is
    // dereferenced for `visit`.
    std::vector<const LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        const LogicalOp* op = pending.back();
        pending.pop_back();
        visit(*op);
        const std::vector<const LogicalOp*> inputs = op->inputs();
        // Pushed in reverse because the list is taken from its end: the left input, with
        // everything below it, is visited before the right one.
        for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.push_back(*input);
        // The elements go on top of the input and so come off first. A Create with ops [a, b] over
        // an input i is visited as Create, a, b, i.
        if (const auto* create = op->get_if<Create>()) {
            for (auto each = create->ops.rbegin(); each != create->ops.rend(); ++each) {
                pending.push_back(each->get());
            }
        }
    }
}

}  // namespace quillmere::cypher::ir
