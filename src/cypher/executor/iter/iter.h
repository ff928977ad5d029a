// Pull iterators over named rows: the streaming engine of plans that only read. Expansion, filtering,
// projection, SKIP and LIMIT hand out one row per pull; node sources, sorts and every operator without an
// iterator of its own are computed whole by the interpreter and then handed out row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "cypher/eval/context.h"
#include "cypher/executor/exec.h"
#include "cypher/executor/read.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::iter {

using executor::Rows;

// One step of an iterator: a row, or nothing at the end.
using Step = Result<std::optional<record::NamedRecord>>;

// A source of rows pulled one at a time. After the end or an error a caller stops pulling; iterators are not
// restartable. One thread at a time.
class RecordIter {
  public:
    virtual ~RecordIter() = default;
    [[nodiscard]] virtual Step next_record() = 0;
};

using IterPtr = std::unique_ptr<RecordIter>;

// A list of rows computed before the first pull.
class VecIter final : public RecordIter {
  public:
    explicit VecIter(Rows rows) : rows_(std::move(rows)) {}
    Step next_record() override;

  private:
    Rows rows_;
    std::size_t next_ = 0;
};

// One row without columns, then the end.
class EmptyRowIter final : public RecordIter {
  public:
    Step next_record() override;

  private:
    bool is_done_ = false;
};

// Drops the first `count` rows of its input (all on the first pull), then passes the rest unchanged.
class SkipIter final : public RecordIter {
  public:
    SkipIter(IterPtr input, std::uint64_t count) : input_(std::move(input)), to_drop_(count) {}
    Step next_record() override;

  private:
    IterPtr input_;
    std::uint64_t to_drop_;
};

// Passes at most `count` rows; once they are out it answers the end without pulling its input again.
class LimitIter final : public RecordIter {
  public:
    LimitIter(IterPtr input, std::uint64_t count) : input_(std::move(input)), to_pass_(count) {}
    Step next_record() override;

  private:
    IterPtr input_;
    std::uint64_t to_pass_;
};

// The input rows whose predicate is the boolean true; null, false and other values drop a row, an evaluation
// error is returned. `predicate` and `conn` are borrowed and must outlive the iterator.
class FilterIter final : public RecordIter {
  public:
    FilterIter(IterPtr input, const ast::Expr& predicate, storage::sqlite::Connection& conn);
    Step next_record() override;

  private:
    IterPtr input_;
    const ast::Expr& predicate_;
    eval::EvalContext ectx_;  // kept across pulls, so the predicate's memos are worked out once
};

// One new row per input row, built by the interpreter's projection of `op` (RETURN packs entities into values,
// WITH carries their flattened columns under the new names). `op` and `conn` are borrowed and must outlive the
// iterator; `op.input` is not read.
class ProjectIter final : public RecordIter {
  public:
    ProjectIter(IterPtr input, const ir::Project& op, storage::sqlite::Connection& conn)
        : input_(std::move(input)), op_(op), conn_(conn) {}
    Step next_record() override;

  private:
    IterPtr input_;
    const ir::Project& op_;
    storage::sqlite::Connection& conn_;
};

// The rows of `op` for each input row in turn, as the interpreter's Expand makes them for that row (source,
// types, parallel edges, bound destination and relationship, walks and their inline properties), within the
// traversal work budget `work_budget`. An input row is expanded completely when its first row is pulled; the
// operator's limit hint and the row cap do not apply. `op` and `conn` are borrowed and must outlive the
// iterator; `op.input` is not read (the rows come from `input`).
class ExpandIter final : public RecordIter {
  public:
    ExpandIter(IterPtr input, const ir::Expand& op, storage::sqlite::Connection& conn, std::uint64_t work_budget)
        : input_(std::move(input)), op_(op), conn_(conn), work_budget_(work_budget) {}
    Step next_record() override;

  private:
    IterPtr input_;
    const ir::Expand& op_;
    storage::sqlite::Connection& conn_;
    std::uint64_t work_budget_;
    Rows pending_;  // the current input row's rows not yet handed out
    std::size_t next_pending_ = 0;
};

// The iterator tree of a plan that only reads (executor::is_read_only). Inputs are built first; the parts
// computed at once (node sources, Sort, Distinct, the interpreter's operators, run with a fresh default
// context) report their errors here. `plan` and `conn` must outlive the tree.
[[nodiscard]] Result<IterPtr> build_iter(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                         std::uint64_t work_budget);

// Every row of `iter` in order, or its first error (the rows pulled so far are dropped).
[[nodiscard]] Result<Rows> collect_all(IterPtr iter);

}  // namespace quillmere::cypher::iter
