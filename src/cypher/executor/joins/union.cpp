// UNION on slot records.
#include "cypher/executor/joins/union.h"

#include <algorithm>
#include <utility>

#include "cypher/executor/convert.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/operator.h"
#include "types/hash.h"

namespace quillmere::cypher::executor::joins {

using record::Record;

// Reads the branches in turn: next() takes up a branch when branch_ is null, lays each of its
// records out in the common schema and, without ALL, lets is_new() decide whether it goes on.
// opened_ and maps_ grow together in branch order, so one index serves both. While a branch is
// read, next_branch_ is already one past it.
Union::Union(std::span<const physical::Pipeline> branches, OpenSubtree open, bool all,
             record::RecordSchema schema, types::MemoryBudget* budget)
    : branches_(branches), open_(std::move(open)), all_(all), schema_(std::move(schema)), held_(budget) {}

Result<bool> Union::is_new(const Record& record) {
    types::Hasher hasher;
    for (const types::Value& value : record) executor::grouping_key::hash(value, hasher);
    const std::uint64_t hash = hasher.finish();
    const auto same = [&](const std::vector<types::Value>& kept) {
        return std::equal(kept.begin(), kept.end(), record.begin(), record.end(),
                          [](const types::Value& a, const types::Value& b) { return executor::grouping_key::equal(a, b); });
    };
    // The hash only narrows the search: different records can share one, so each candidate is
    // compared by value.
    for (auto [at, end] = seen_by_hash_.equal_range(hash); at != end; ++at) {
        if (same(seen_[at->second])) return false;
    }
    std::vector<types::Value> kept = record;
    // The values and their hash entry (about four pointers).
    QM_TRY(held_.grow_values(kept, 4 * sizeof(void*)));
    // Filed only after the charge succeeded, so a failed one leaves no entry. The index is the
    // size before the push, where the values land next.
    seen_by_hash_.emplace(hash, seen_.size());
    seen_.push_back(std::move(kept));
    return true;
}

RowStep Union::next() {
    while (true) {
        if (branch_ == nullptr) {
            if (next_branch_ >= branches_.size()) return std::optional<Record>();
            // False after a rewind for branches already opened: with two of three opened, 0 and 1
            // are reused and 2 is opened when reached.
            if (next_branch_ == opened_.size()) {
                QM_ASSIGN_OR_RETURN(OperatorPtr opened, open_(branches_[next_branch_]));
                maps_.push_back(slot_map(opened->schema(), schema_));
                opened_.push_back(std::move(opened));
            }
            branch_ = opened_[next_branch_].get();
            // Taken after the push above, which may move the maps; none is added while a branch is
            // being read.
            branch_map_ = &maps_[next_branch_];
            ++next_branch_;
        }
        QM_ASSIGN_OR_RETURN(std::optional<Record> record, branch_->next());
        if (!record) {
            branch_ = nullptr;
            continue;
        }
        Record out = schema_.fresh_record();
        copy_mapped(*record, *branch_map_, out);
        if (!all_) {
            // Tested after the mapping, so that columns line up whatever order a branch has them
            // in.
            QM_ASSIGN_OR_RETURN(const bool is_first, is_new(out));
            if (!is_first) continue;
        }
        return std::optional<Record>(std::move(out));
    }
}

void Union::rewind() {
    next_branch_ = 0;
    branch_ = nullptr;
    seen_.clear();
    seen_by_hash_.clear();
    held_.reset();
    for (const OperatorPtr& opened : opened_) opened->rewind();
}

}  // namespace quillmere::cypher::executor::joins
