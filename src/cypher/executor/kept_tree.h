// The operator tree of a handle's last reading statement, kept with its context and run state so that the next
// run of the same cached plan re-arms it (new parameters, clock and counts, every operator rewound) instead of
// building it again. A tree is kept only while nothing it may have learned can be stale: it is run again only
// when the database is as its last run left it (the connection has not written, no commit has been taken up
// since, and nothing the last run read over was undone), and it is dropped after any failed run.
#pragma once

#include <cstdint>
#include <memory>

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/ir.h"
#include "cypher/record/result_table.h"
#include "cypher/schema_infer/plan_memo.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/data_stamp.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

// A cached plan as the tree kept from it holds it: the tree borrows from all three, so they live as long as it.
struct KeptPlan {
    std::shared_ptr<const ir::LogicalOp> plan;
    std::shared_ptr<const schema_infer::PlanMemo> memo;
    std::shared_ptr<const physical::Plan> physical;  // planned from `plan` under the memo's references
};

class KeptTree {
  public:
    KeptTree() = default;
    // The operators point at the context and state held here: they neither copy nor move.
    KeptTree(const KeptTree&) = delete;
    KeptTree& operator=(const KeptTree&) = delete;
    ~KeptTree();

    // Runs the reading plan `kept` as execute_with_ctx runs it under `ctx` (same rows, same errors), inside the
    // caller's open transaction on `conn`. The tree of the last run is rewound and run again when it was built
    // from the same physical plan on the same connection under the same limits, interrupt check and form of
    // parameters (a map or none), and the database is as that run left it; otherwise a tree is built afresh. The
    // tree is rewound as the run ends, and kept after a run that returned every row and left no statement of
    // the connection stepping and no memory held, and dropped after any other. `conn` must outlive the kept tree or see it dropped first (drop()).
    [[nodiscard]] Result<record::ResultTable> run(storage::sqlite::Connection& conn, const KeptPlan& kept,
                                                  const ExecContext& ctx);

    // Drops the kept tree, its state and its hold on the plan.
    void drop();

  private:
    bool can_rerun(const storage::sqlite::Connection& conn, const KeptPlan& kept, const ExecContext& ctx,
                   bool is_current) const;
    // Takes up the parameters, clock and row cap of `ctx` and starts the work count over; the tree was rewound
    // as its last run ended.
    void rearm(const ExecContext& ctx);
    [[nodiscard]] Status build(storage::sqlite::Connection& conn, const KeptPlan& kept, const ExecContext& ctx);

    storage::sqlite::Connection* conn_ = nullptr;
    KeptPlan kept_;
    ExecContext given_;           // what the operators were built under; params point at params_
    types::PropertyMap params_;   // the parameters of the run under way
    std::unique_ptr<QueryState> state_;
    OperatorPtr root_;
    // The database as the last run left it: any commit, any write of the connection, and the undoing of writes
    // the tree ran over may change what its operators learned.
    storage::sqlite::DataStamp stamp_{{storage::sqlite::Commits::Every, storage::sqlite::OwnWrites::Any}};
};

}  // namespace quillmere::cypher::executor
