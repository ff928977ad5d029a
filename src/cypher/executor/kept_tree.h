// The operator trees of a handle's last few reading statements, each kept with its context and run state so that
// the next run of the same cached plan re-arms it (new parameters, clock and counts, every operator rewound)
// instead of building it again. A tree is kept only while nothing it may have learned can be stale: it is run
// again only when the database is as its last run left it (no commit has been taken up since, the connection has
// not written, or every transaction that wrote was rolled back, and nothing the last run read over was undone),
// and it is dropped after any failed run. Rewound, a tree holds no rows, so the few kept hold little memory.
#pragma once

#include <array>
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
    // Trees kept at once; for a plan that has none, an empty slot is taken, else the one that gives way first
    // (last_run_of).
    static constexpr std::size_t kTrees = 4;

    KeptTree() = default;
    // The operators point at the contexts and states held here: they neither copy nor move.
    KeptTree(const KeptTree&) = delete;
    KeptTree& operator=(const KeptTree&) = delete;
    ~KeptTree();

    // Runs the reading plan `kept` as execute_with_ctx runs it under `ctx` (same rows, same errors), inside the
    // caller's open transaction on `conn`. The tree kept from the plan's last run is rewound and run again when it
    // was built from the same physical plan on the same connection under the same limits, interrupt check and
    // form of parameters (a map or none), and the database is as that run left it; otherwise a tree is built
    // afresh in its place, or in that of the tree run least recently. The tree is rewound as the run ends, and
    // kept after a run that returned every row and left no statement of the connection stepping and no memory
    // held, and dropped after any other. `conn` must outlive the kept trees or see them dropped first (drop()).
    [[nodiscard]] Result<record::ResultTable> run(storage::sqlite::Connection& conn, const KeptPlan& kept,
                                                  const ExecContext& ctx);

    // Drops every kept tree, its state and its hold on the plan.
    void drop();

  private:
    // One kept tree with what its operators were built under.
    class Tree {
      public:
        Tree() = default;
        Tree(const Tree&) = delete;
        Tree& operator=(const Tree&) = delete;
        ~Tree();

        bool is_empty() const { return root_ == nullptr; }
        // Whether the tree was run while the connection held uncommitted writes of its own.
        bool is_over_own_writes() const { return root_ != nullptr && stamp_.is_over_own_writes(); }
        bool is_of(const storage::sqlite::Connection& conn, const KeptPlan& kept) const {
            return root_ != nullptr && conn_ == &conn && kept_.physical == kept.physical;
        }
        [[nodiscard]] Result<record::ResultTable> run(storage::sqlite::Connection& conn, const KeptPlan& kept,
                                                      const ExecContext& ctx);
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
        ExecContext given_;  // what the operators were built under; params: the caller's map, while a run lasts
        bool has_params_ = false;  // whether the tree was built for a parameter map (its form, not its values)
        std::unique_ptr<QueryState> state_;
        OperatorPtr root_;
        // The database as the last run left it: any commit, any write of the connection that was not rolled back,
        // and the undoing of writes the tree ran over may change what its operators learned.
        storage::sqlite::DataStamp stamp_{{storage::sqlite::Commits::Every, storage::sqlite::OwnWrites::Any}};
    };

    // The slot for `kept`: the one holding its tree, else an empty one, else the one run least recently.
    Tree& slot_for(const storage::sqlite::Connection& conn, const KeptPlan& kept);
    // The order in which slots give way: empty ones first, then those run over the connection's own uncommitted
    // writes (stale once the transaction ends), then the one run least recently.
    std::uint64_t last_run_of(std::size_t at) const {
        if (trees_[at] == nullptr || trees_[at]->is_empty()) return 0;
        return trees_[at]->is_over_own_writes() ? 1 : last_run_[at] + 1;
    }

    std::array<std::unique_ptr<Tree>, kTrees> trees_;
    std::array<std::uint64_t, kTrees> last_run_{};  // the run count at each slot's last run
    std::uint64_t runs_ = 0;
    std::size_t last_ = 0;  // the slot run last
    bool may_hold_stale_ = false;  // whether a tree may have been run over own writes since the last sweep
};

}  // namespace quillmere::cypher::executor
