// The plan memo: references collected once, schemas remembered per operator and input schemas.
#include "cypher/schema_infer/plan_memo.h"

#include <utility>

#include "types/internal_error.h"

namespace quillmere::cypher::schema_infer {

namespace {

using record::RecordSchema;

// Order matters as well as content: inference appends the inputs' names in turn, so the same
// schemas in another order can give different slots.
bool same_inputs(const std::vector<RecordSchema>& remembered, std::span<const RecordSchema* const> inputs) {
    if (remembered.size() != inputs.size()) return false;
    for (std::size_t at = 0; at < remembered.size(); ++at) {
        if (remembered[at] != *inputs[at]) return false;
    }
    return true;
}

}  // namespace

// Every operator gets its empty entry here and no key is added later, which is how find and
// remember tell the plan's operators from others. The keys are addresses, valid because plan_
// keeps the tree alive.
PlanMemo::PlanMemo(std::shared_ptr<const ir::LogicalOp> plan) : plan_(std::move(plan)) {
    if (plan_ == nullptr) throw InternalError("plan memo made without a plan");
    collect_property_refs(*plan_, refs_);
    std::vector<const ir::LogicalOp*> pending{plan_.get()};
    while (!pending.empty()) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        // An operator reached a second time is already keyed, so its inputs are not walked again.
        if (!schemas_.try_emplace(op).second) continue;
        for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
    }
}

// Returns a copy made under the lock, since another thread may be appending to the same vector.
// The with_props flag is part of the match because an operator without inputs has an empty input
// list in both kinds of inference.
std::optional<RecordSchema> PlanMemo::find(const ir::LogicalOp& op, bool with_props,
                                           std::span<const RecordSchema* const> inputs) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = schemas_.find(&op);
    if (found == schemas_.end()) return std::nullopt;
    for (const Remembered& remembered : found->second) {
        if (remembered.with_props == with_props && same_inputs(remembered.inputs, inputs)) {
            return remembered.schema;
        }
    }
    return std::nullopt;
}

void PlanMemo::remember(const ir::LogicalOp& op, Remembered remembered) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = schemas_.find(&op);
    // A full entry drops the new schema rather than evicting an old one; the caller still returns
    // the one it inferred.
    if (found == schemas_.end() || found->second.size() >= kSchemasPerOp) return;
    found->second.push_back(std::move(remembered));
}

RecordSchema PlanMemo::infer_over_inputs(const ir::LogicalOp& op, std::span<const RecordSchema* const> inputs,
                                         const PropertyRefs& refs) const {
    // Compares addresses, not contents, because the remembered entries do not record their
    // references. An equal set held in another object bypasses the memo. The schema_infer::
    // qualifier picks the free function; without it the member would call itself.
    if (&refs != &refs_) return schema_infer::infer_over_inputs(op, inputs, refs);
    if (std::optional<RecordSchema> hit = find(op, false, inputs)) return std::move(*hit);
    // Inferred without holding the lock, so other runs are not held up. Two that miss together
    // both infer, and each may store an equal entry.
    RecordSchema schema = schema_infer::infer_over_inputs(op, inputs, refs);
    Remembered remembered{false, {}, schema};
    remembered.inputs.reserve(inputs.size());
    // Copies the schemas themselves, as the caller's pointers need not outlive this call.
    for (const RecordSchema* input : inputs) remembered.inputs.push_back(*input);
    remember(op, std::move(remembered));
    return schema;
}

// Only the schema of `op` itself is remembered, not those worked out for the operators below it.
RecordSchema PlanMemo::infer_with_props(const ir::LogicalOp& op, const PropertyRefs& refs) const {
    if (&refs != &refs_) return schema_infer::infer_with_props(op, refs);
    if (std::optional<RecordSchema> hit = find(op, true, {})) return std::move(*hit);
    RecordSchema schema = schema_infer::infer_with_props(op, refs);
    remember(op, Remembered{true, {}, schema});
    return schema;
}

// Lets callers without a memo share one call path: a null `memo` infers afresh each time.
RecordSchema infer_over_inputs(const PlanMemo* memo, const ir::LogicalOp& op,
                               std::span<const RecordSchema* const> inputs, const PropertyRefs& refs) {
    if (memo == nullptr) return infer_over_inputs(op, inputs, refs);
    return memo->infer_over_inputs(op, inputs, refs);
}

RecordSchema infer_with_props(const PlanMemo* memo, const ir::LogicalOp& op, const PropertyRefs& refs) {
    if (memo == nullptr) return infer_with_props(op, refs);
    return memo->infer_with_props(op, refs);
}

}  // namespace quillmere::cypher::schema_infer
