// What the runs of one cached plan derive from the plan alone, kept with the plan so that a repeated statement
// does not derive it again: the statement's property references, and the schema each operator of the plan gave
// over the input schemas it was built on. Inference is a pure function of the operator, its input schemas and
// the references, so a remembered schema is the one inference would give. Schemas share their names
// (record::NameStore), so remembering one or handing it back copies none, and the inputs of a run built on the
// memo's own schemas are recognised as the remembered ones at once.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/schema_infer/schema_infer.h"

namespace quillmere::cypher::schema_infer {

class PlanMemo {
  public:
    // The schemas remembered for one operator at most (a plan builds each operator over one set of inputs).
    static constexpr std::size_t kSchemasPerOp = 4;

    // Collects the property references of `plan`, which the memo keeps alive.
    explicit PlanMemo(std::shared_ptr<const ir::LogicalOp> plan);
    // Shared by the runs of one plan; a copy would be a second memo of nothing.
    PlanMemo(const PlanMemo&) = delete;
    PlanMemo& operator=(const PlanMemo&) = delete;

    // The plan the memo belongs to.
    const ir::LogicalOp& plan() const { return *plan_; }
    // collect_property_refs of the plan.
    const PropertyRefs& refs() const { return refs_; }

    // infer_over_inputs(op, inputs, refs), remembered when `op` is an operator of the plan (reached through
    // inputs()) and `refs` is refs(); for any other operator or references it is inferred every time.
    // Thread-safe.
    record::RecordSchema infer_over_inputs(const ir::LogicalOp& op,
                                           std::span<const record::RecordSchema* const> inputs,
                                           const PropertyRefs& refs) const;
    // infer_with_props(op, refs), remembered under the same rule. Thread-safe.
    record::RecordSchema infer_with_props(const ir::LogicalOp& op, const PropertyRefs& refs) const;

  private:
    struct Remembered {
        bool with_props = false;                           // infer_with_props's (no input schemas)
        std::vector<record::RecordSchema> inputs;       // the input schemas, in order (copies share the names)
        record::RecordSchema schema;
    };

    std::optional<record::RecordSchema> find(const ir::LogicalOp& op, bool with_props,
                                             std::span<const record::RecordSchema* const> inputs) const;
    void remember(const ir::LogicalOp& op, Remembered remembered) const;

    std::shared_ptr<const ir::LogicalOp> plan_;
    PropertyRefs refs_;
    mutable std::mutex mutex_;
    // Keyed by every operator of the plan from the start; only these are remembered.
    mutable std::unordered_map<const ir::LogicalOp*, std::vector<Remembered>> schemas_;
};

// The memo's schema when `memo` is given, else inference's.
record::RecordSchema infer_over_inputs(const PlanMemo* memo, const ir::LogicalOp& op,
                                       std::span<const record::RecordSchema* const> inputs,
                                       const PropertyRefs& refs);
record::RecordSchema infer_with_props(const PlanMemo* memo, const ir::LogicalOp& op, const PropertyRefs& refs);

}  // namespace quillmere::cypher::schema_infer
