// Distinct: the first of each set of equal records, the ones seen held to compare later records with.
#include "cypher/executor/breakers/distinct.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/flat_rows.h"
#include "types/memory_budget.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/hash_index.h"
#include "cypher/executor/operator.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/reserved_keys.h"
#include "types/hash.h"
#include "types/internal_error.h"
#include "types/reclaimer.h"
#include "types/text.h"

namespace quillmere::cypher::executor::breakers {

namespace {

using record::Record;
using types::Value;

// DISTINCT's sameness of two records of one schema, and a hash that agrees with it (entities by id).
std::uint64_t record_hash(const Record& record) {
    types::Hasher hasher;
    hasher.write_u64(record.size());
    for (const Value& value : record) executor::grouping_key::hash_entity_by_id(value, hasher);
    return hasher.finish();
}

bool same_record(std::span<const Value> a, const Record& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), executor::grouping_key::equal);
}

}  // namespace

void Distinct::rewind() {
    kept_.reset();
    next_ = 0;
    held_.reset();
    input_->rewind();
}

RowStep Distinct::next() {
    if (!kept_) {
        // Indexed by hash and confirmed by equality: the same records survive as comparing with every kept one.
        // Only kept records are held while the input drains, flat, with an index of one flat table.
        FlatRows kept(schema_.size(), held_.reclaimer());
        executor::HashIndex kept_by_hash(held_.reclaimer());
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> record, input_->next());
            if (!record) break;
            const std::uint64_t hash = record_hash(*record);
            if (kept_by_hash.find(hash, [&](std::size_t at) { return same_record(kept.row(at), *record); })) continue;
            // The record and its hash entry (about four pointers).
            QM_TRY(held_.grow_values(*record, 4 * sizeof(void*)));
            kept_by_hash.insert(hash, kept.size());
            kept.push(std::move(*record));
        }
        kept_ = std::move(kept);
    }
    if (next_ >= kept_->size()) return std::optional<Record>();
    return std::optional<Record>(kept_->take(next_++));
}

}  // namespace quillmere::cypher::executor::breakers
