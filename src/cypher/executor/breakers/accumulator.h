// The ten aggregate functions as running state over the rows of one group: the Aggregate operator
// (breakers/groups.h) groups its records and feeds each group's rows to one Accumulator per aggregate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/record/record_view.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::breakers {

// A stored relationship as its identity: its ends, its type and its sequence number, which tell it from the
// relationships parallel to it (see types::Edge). The type is borrowed from the row that gives it.
struct RelationshipIdentity {
    std::uint64_t src = 0;
    std::uint64_t dst = 0;
    std::string_view type;
    std::int64_t seq = 0;
};

// The running state of one aggregate over the rows of one group, fed in row order. It holds only what the
// function needs: a count, running totals, the best value so far; the values themselves for collect, and the
// numbers for the percentiles and standard deviations; the values seen, for DISTINCT; a percentile's second
// argument as read from the first row whose value is kept. What it keeps of the values (collect's, the numbers,
// DISTINCT's seen set) is charged to `held` when given (not null). Borrows `aggregate` and `held`, which must outlive it.
class Accumulator {
  public:
    explicit Accumulator(const ir::AggregateExpr& aggregate, types::HeldMemory* held = nullptr);

    // Takes one row: evaluates the argument against it (count(*) evaluates nothing). The first evaluation error
    // is kept and every later row ignored. Fails only when keeping the value would pass the memory budget of
    // `held` (LimitExceeded "query memory"); the value is not kept then.
    [[nodiscard]] Status add(const record::RecordView& row, eval::EvalContext& ectx);
    // As add, with the argument's value on `row` already known (`value`, which must be what evaluating the
    // argument gives); `row` is read only for a percentile's second argument. Not for count(*).
    [[nodiscard]] Status add_value(types::Value value, const record::RecordView& row, eval::EvalContext& ectx);
    // As add for count(x) without DISTINCT, knowing only whether x is null on the row.
    void add_presence(bool is_present) {
        if (!error_ && is_present) ++count_;
    }
    // As add for count(DISTINCT x), knowing only that x is the node `id` on the row: nodes are one value exactly
    // when their ids are one, so the node need not be built. Fails as add does.
    [[nodiscard]] Status add_node_id(types::NodeId id);
    // As add for count(DISTINCT x), knowing only that x is the stored relationship `identity` on the row:
    // relationships read from storage are one value exactly when their identities are one, so the relationship
    // need not be built, nor its properties read. Fails as add does.
    [[nodiscard]] Status add_relationship_identity(const RelationshipIdentity& identity);
    bool failed() const { return error_.has_value(); }

    // The aggregate over the rows taken, in row order, or the kept error (any evaluation error of the argument,
    // count(x) included), or the function's own error: percentiles without a second argument, with a non-number
    // or one outside [0, 1] (ArgumentError/NumberOutOfRange); an integer sum leaving the 64-bit range with no
    // float in the group (ArithmeticError/NumberOutOfRange). Call once; the accumulator is spent afterwards.
    [[nodiscard]] Result<types::Value> finish(eval::EvalContext& ectx);

  private:
    // The identities count(DISTINCT x) has seen, the type held: looked up by a RelationshipIdentity in place.
    struct HeldIdentity {
        std::uint64_t src;
        std::uint64_t dst;
        std::string type;
        std::int64_t seq;
    };
    struct IdentityHash {
        using is_transparent = void;
        std::size_t operator()(const RelationshipIdentity& identity) const;
        std::size_t operator()(const HeldIdentity& held) const {
            return (*this)(RelationshipIdentity{held.src, held.dst, held.type, held.seq});
        }
    };
    struct IdentityEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return a.src == b.src && a.dst == b.dst && a.seq == b.seq && std::string_view(a.type) == b.type;
        }
    };

    void take(types::Value value);
    // Charges to held_ (not null) what keeping `value` adds.
    [[nodiscard]] Status charge_kept(const types::Value& value);

    const ir::AggregateExpr* aggregate_;
    types::HeldMemory* held_;
    bool counts_rows_;
    std::optional<types::GraphError> error_;
    std::int64_t count_ = 0;                                    // count; the numbers of avg
    std::int64_t total_ = 0;                                    // sum: the checked integer total
    double float_total_ = 0.0;                                  // sum: every number; avg: the total
    bool saw_float_ = false;
    std::optional<std::pair<std::int64_t, std::int64_t>> overflow_;  // sum: the first overflowing addition
    std::optional<types::Value> best_;                          // min, max
    types::List collected_;                                     // collect
    std::vector<double> numbers_;                               // percentiles, standard deviations
    std::optional<Result<types::Value>> second_;                // a percentile's second argument
    std::unordered_set<types::Value, grouping_key::Hash, grouping_key::Equal> seen_;  // DISTINCT
    std::unordered_set<std::uint64_t> seen_nodes_;  // count(DISTINCT x): the ids of the nodes x was
    std::unordered_set<HeldIdentity, IdentityHash, IdentityEqual> seen_relationships_;  // and the relationships
};

}  // namespace quillmere::cypher::executor::breakers
