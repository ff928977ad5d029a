// VariableIndex: the variables of the records a statement's writes refresh, found once per statement. The writes
// of a chain of clauses read records whose schemas each extend the one below (RecordSchema shares its names), so
// the index is extended by the names each new schema adds, and a schema's variables are a prefix of its entries:
// a write costs what its clause adds, not the width of its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"

namespace quillmere::cypher::executor::writes {

class VariableIndex {
  public:
    // One variable: a name without a dot, or what stands before the first dot of a field whose variable had no
    // slot when the field was met. `bookkeeping` holds its own slot and the slots of its id, labels, ends, type,
    // number, entity and deleted mark (no properties), each the first met; `last_slot` the highest of them.
    struct Entry {
        record::VariableLayout bookkeeping;
        record::SlotId first_slot = 0;
        record::SlotId last_slot = 0;
    };

    // How many variables `schema` has: they are entry(0) .. entry(n - 1). Extends the index when `schema` extends
    // the schemas it covers (the first schema asked starts it); nothing for a schema of other names, which needs an
    // index of its own. Entries stay where they are while the index lives, whatever it is extended by.
    std::optional<std::size_t> variables_of(const record::RecordSchema& schema);
    const Entry& entry(std::size_t at) const { return entries_[at]; }

  private:
    void extend_to(const record::RecordSchema& schema);

    record::RecordSchema covered_;
    std::deque<Entry> entries_;  // by first slot
    std::unordered_map<std::string, std::size_t> by_name_;
};

}  // namespace quillmere::cypher::executor::writes
