// Expansion over relationships on slot records: single hops, read by the read the plan chose where the type's
// facts allow it (hop_reader.h), and variable-length walks, read through the adjacency cursor one relationship at a
// time, so an operator above that stops pulling stops the reading.
// Slots nothing above reads are left as the input had them (see ExpandNeeds).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cypher/executor/operator.h"
#include "cypher/physical/needs.h"
#include "cypher/planner/ir.h"
#include "storage/edge/traversal.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::expansion {

using physical::ExpandNeeds;

// The rows of `op` for each input record in turn. The destination's property slots
// the schema names, and its labels when `needs` asks, come from its node row, or from the connection's kept
// decoding of it while the data has not changed (NodeSlotCache); with neither, the node is not read. A single
// hop's relationship slots are written only when `needs` asks, and its properties read only when the schema
// names one as well; a walk's only for an inline property test or when `needs` asks. A walk charges
// state.work_budget() one unit per candidate relationship examined and one per step before the last of each path it
// hands on; every input row's walk charges the same count. Inline properties are evaluated with ctx's parameters
// and pattern cache. `op`, `conn`, `ctx` and `state` are borrowed and must outlive the iterator. Errors: storage reads (a destination without a node row is NodeNotFound when it is
// read), the inline properties' evaluation, and the work budget's LimitExceeded.
class Expand final : public Operator {
  public:
    // `layouts` and `input_layouts` (the plan's, borrowed) are those of `schema` and of the input's records.
    Expand(OperatorPtr input, const ir::Expand& op, record::RecordSchema schema,
           const record::VariableLayouts& layouts, const record::VariableLayouts& input_layouts,
           storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state,
           ExpandNeeds needs);
    ~Expand() override;
    Expand(const Expand&) = delete;
    Expand& operator=(const Expand&) = delete;

    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override;
    void take_back(record::Record& spent) override;

  private:
    struct State;

    OperatorPtr input_;
    record::RecordSchema schema_;
    std::unique_ptr<State> state_;
};

}  // namespace quillmere::cypher::executor::expansion
