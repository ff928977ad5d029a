// Rows brought up to date with the statement's own writes. A row holds the labels and properties its entities had
// when it was read; a write changes storage and the slots of the row it acts through, so any other row, or another
// variable of the same row bound to the same entity, still shows the entity as it was. A write operator refreshes a
// row before it evaluates anything on it and before it hands the row on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "cypher/executor/convert.h"
#include "cypher/executor/context.h"
#include "cypher/executor/writes/variable_index.h"
#include "cypher/executor/writes/write_log.h"
#include "cypher/executor/writes/write_rows.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::writes {

// The entity variables of one layout. They are found once per statement (the statement's VariableIndex, which
// the layouts of a chain of writes extend), and a variable's whole layout only once it has to be read afresh.
class RowRefresh {
  public:
    // `schema` and `state` are borrowed and must outlive this object.
    RowRefresh(const record::RecordSchema& schema, executor::QueryState& state);

    // The log's count now: a row read or refreshed now is current as of it.
    std::uint64_t now() const { return log_.epoch(); }

    // Reads afresh every node and relationship `record` binds that the log shows changed after `since` (a count of
    // now()), but the variable named `skip`: its labels, property slots and the whole entity, where the record holds
    // them. An entity no longer stored (deleted earlier in the statement) is left as the record holds it. Costs one
    // comparison when nothing changed since. Returns now(); fails only on a storage failure.
    [[nodiscard]] Result<std::uint64_t> refresh(storage::sqlite::Connection& conn, record::Record& record,
                                                std::uint64_t since, std::string_view skip = {}) const;

  private:
    struct Variable {
        record::VariableLayout slots;
        NodeSlots node;
    };

    // The whole layout of variable `at` in this schema, worked out at its first use.
    const Variable& variable(std::size_t at) const;

    // The nodes one refresh has read, by id (none: no longer stored).
    using NodeReads = std::unordered_map<std::uint64_t, std::optional<types::Node>>;

    [[nodiscard]] Status refresh_node(storage::sqlite::Connection& conn, const Variable& variable, types::NodeId id,
                                      record::Record& record, NodeReads& reads) const;
    [[nodiscard]] Status refresh_edge(storage::sqlite::Connection& conn, const Variable& variable,
                                      const EdgeTarget& edge, record::Record& record) const;

    const record::RecordSchema& schema_;
    const executor::writes::WriteLog& log_;
    WriteLayout layout_;
    std::unique_ptr<VariableIndex> own_index_;  // for a schema the statement's index does not cover; else null
    const VariableIndex* index_;
    std::size_t variable_count_ = 0;
    mutable std::unordered_map<std::size_t, Variable> variables_;
};

// The nodes row refreshes have read again from storage, over the process (a count of work).
std::uint64_t refresh_node_reads();

// Notes in `log` a change to what `target` names (nothing for none), charged to `memory` (WriteLog's rules).
[[nodiscard]] Status note_write(executor::writes::WriteLog& log, types::MemoryBudget& memory,
                                const Target& target);

}  // namespace quillmere::cypher::executor::writes
