// The kept operator trees: which one a run takes, when a run may reuse it, how it is re-armed, and when it is
// dropped.
#include "cypher/executor/kept_tree.h"

#include <utility>

#include "cypher/executor/build.h"
#include "cypher/executor/run.h"
#include "types/error.h"

namespace quillmere::cypher::executor {

namespace {

// Whether the limits, checks and forms that operators take up as they are built are the same in both contexts.
// The parameter map (whether there is one is the tree's own check), the clock's instants, the transaction's start
// and the row cap are read through the context while the tree runs, so they may differ.
bool builds_alike(const ExecContext& built, const ExecContext& given) {
    return built.max_traversal_work == given.max_traversal_work && built.max_query_memory == given.max_query_memory &&
           built.reclaimer == given.reclaimer && built.max_traversal_depth == given.max_traversal_depth &&
           built.read_only == given.read_only && built.interrupt == given.interrupt &&
           built.clock.has_value() == given.clock.has_value() && built.procedures.empty() && given.procedures.empty();
}

// Drops the tree when a run ends by an exception (memory ran out): its operators stopped mid-run, holding what
// they had gathered, and must not be run again. A run that ends normally says so first (a flag: asking for the
// exceptions in flight costs a call into the runtime twice a run).
template <typename Tree>
class DropOnThrow {
  public:
    explicit DropOnThrow(Tree& tree) : tree_(tree) {}
    // Bound to one run of one tree.
    DropOnThrow(const DropOnThrow&) = delete;
    DropOnThrow& operator=(const DropOnThrow&) = delete;
    ~DropOnThrow() {
        if (!is_ended_) tree_.drop();
    }
    void ended() { is_ended_ = true; }

  private:
    Tree& tree_;
    bool is_ended_ = false;
};

// Whether every operator built from `pipeline` takes the parameters up again when it is rewound. An id lookup and
// a full-text lookup at the head of a pipeline work out their rows (or their search term) from the parameters as
// they are built, so a tree holding one would answer every rerun for the parameters of its first run.
bool reruns_with_new_parameters(const physical::Pipeline& pipeline) {
    for (const physical::Op& op : pipeline.ops) {
        if (op.kind == physical::OpKind::IdLookup || op.kind == physical::OpKind::FullTextLookup) return false;
        for (const physical::Pipeline& input : op.inputs) {
            if (!reruns_with_new_parameters(input)) return false;
        }
        for (const physical::SubplanPlan& subplan : op.subplans) {
            if (subplan.pipeline != nullptr && !reruns_with_new_parameters(*subplan.pipeline)) return false;
        }
    }
    return true;
}

}  // namespace

KeptTree::~KeptTree() { drop(); }

void KeptTree::drop() {
    for (std::unique_ptr<Tree>& tree : trees_) {
        if (tree != nullptr) tree->drop();
    }
}

KeptTree::Tree& KeptTree::slot_for(const storage::sqlite::Connection& conn, const KeptPlan& kept) {
    // The statement run last is the likeliest to come again.
    if (trees_[last_] != nullptr && trees_[last_]->is_of(conn, kept)) {
        last_run_[last_] = ++runs_;
        return *trees_[last_];
    }
    std::size_t chosen = 0;
    for (std::size_t at = 0; at < kTrees; ++at) {
        if (trees_[at] != nullptr && trees_[at]->is_of(conn, kept)) {
            chosen = at;
            break;
        }
        if (last_run_of(at) < last_run_of(chosen)) chosen = at;
    }
    if (trees_[chosen] == nullptr) trees_[chosen] = std::make_unique<Tree>();
    last_run_[chosen] = ++runs_;
    last_ = chosen;
    return *trees_[chosen];
}

Result<record::ResultTable> KeptTree::run(storage::sqlite::Connection& conn, const KeptPlan& kept,
                                          const ExecContext& ctx) {
    // A tree that read over writes of a transaction since ended is stale either way (a commit moved the data
    // version, a rollback undid what it read): it goes now rather than when its slot is next taken.
    if (may_hold_stale_ && !conn.holds_write_lock()) {
        for (std::unique_ptr<Tree>& tree : trees_) {
            if (tree != nullptr && tree->is_over_own_writes()) tree->drop();
        }
        may_hold_stale_ = false;
    }
    Tree& tree = slot_for(conn, kept);
    Result<record::ResultTable> rows = tree.run(conn, kept, ctx);
    may_hold_stale_ = may_hold_stale_ || tree.is_over_own_writes();
    return rows;
}

KeptTree::Tree::~Tree() { drop(); }

void KeptTree::Tree::drop() {
    // The operators go first: they borrow the state, the context and the plan.
    root_.reset();
    state_.reset();
    kept_ = KeptPlan{};
    conn_ = nullptr;
}

bool KeptTree::Tree::can_rerun(const storage::sqlite::Connection& conn, const KeptPlan& kept,
                               const ExecContext& ctx, bool is_current) const {
    return root_ != nullptr && conn_ == &conn && kept_.physical == kept.physical && is_current &&
           has_params_ == (ctx.params != nullptr) && builds_alike(given_, ctx);
}

void KeptTree::Tree::rearm(const ExecContext& ctx) {
    // The operators read these through the context they were built under; its address stays, the values change.
    // The parameter map is the caller's own, read in place rather than copied in (it may be large).
    given_.params = ctx.params;
    given_.params_bytes = ctx.params_bytes;
    given_.clock = ctx.clock;
    given_.transaction_start = ctx.transaction_start;
    given_.max_result_rows = ctx.max_result_rows;
    state_->traversal_work = storage::edge::WorkCount();
    ++state_->runs;
}

Status KeptTree::Tree::build(storage::sqlite::Connection& conn, const KeptPlan& kept, const ExecContext& ctx) {
    drop();
    conn_ = &conn;
    kept_ = kept;
    given_ = ctx;
    has_params_ = ctx.params != nullptr;
    given_.plan_memo = kept.memo.get();
    given_.physical_plan = kept.physical.get();
    state_ = std::make_unique<QueryState>(given_, kept.physical.get());
    state_->statement_refs = &kept.physical->refs();
    Result<OperatorPtr> root = build_pipeline(conn, kept.physical->root(), given_, *state_, nullptr);
    if (!root.ok()) {
        drop();
        return root.error();
    }
    root_ = std::move(root).value();
    return ok_status();
}

Result<record::ResultTable> KeptTree::Tree::run(storage::sqlite::Connection& conn, const KeptPlan& kept,
                                                const ExecContext& ctx) {
    const Result<bool> is_current = stamp_.renew(conn);
    const bool is_rerun = can_rerun(conn, kept, ctx, is_current.ok() && is_current.value());
    // A plan is checked as it is taken up; the tree kept from it was.
    if (!is_rerun && (&kept.physical->logical() != kept.plan.get() || &kept.physical->refs() != &kept.memo->refs() ||
                      !ir::is_read_only(*kept.plan) || !reruns_with_new_parameters(kept.physical->root()))) {
        // Not a plan this tree can hold: run as every statement runs, and keep nothing.
        drop();
        ExecContext own = ctx;
        own.plan_memo = kept.memo.get();
        own.physical_plan = kept.physical.get();
        return execute_with_ctx(conn, *kept.plan, own);
    }
    // A rerun has the depth limit the tree was built under, which its plan passed then.
    if (!is_rerun && ctx.max_traversal_depth != 0) QM_TRY(check_depth_recursive(*kept.plan, ctx.max_traversal_depth));
    DropOnThrow drop_on_throw(*this);
    const InterruptWatch watch(conn, ctx.interrupt);
    Status ready = ok_status();
    if (is_rerun) {
        rearm(ctx);
    } else {
        ready = build(conn, kept, ctx);
    }
    auto read_rows = [&]() -> Result<record::ResultTable> {
        QM_TRY(ready);
        // The statement holds its parameter map while the run lasts; given back before the tree is judged to
        // hold nothing.
        types::HeldMemory params_held(&state_->memory);
        QM_TRY(params_held.grow(given_.params_bytes));
        return read_table(*root_, given_.max_result_rows);
    };
    Result<record::ResultTable> rows = read_rows();
    // Rewound at once, the operators give back what they hold (a sort's rows, an aggregate's groups) rather than
    // keep it until the next run; rewound, a tree holds no memory, or it is not trusted. A reading plan changes
    // nothing the stamp counts, so the database is as the stamp renewed before the run says.
    if (root_ != nullptr) root_->rewind();
    // A tree that left a statement stepping would hold the transaction's snapshot past its end.
    if (rows.ok() && stamp_.is_set() && !conn.has_stepping_statement() && state_->memory.held() == 0) {
        stamp_.note_learned(conn);
    } else {
        drop();
    }
    drop_on_throw.ended();
    // The map was the caller's for this run only.
    given_.params = nullptr;
    if (!rows.ok() && conn.is_interrupted()) return types::GraphError::interrupted();
    return rows;
}

}  // namespace quillmere::cypher::executor
