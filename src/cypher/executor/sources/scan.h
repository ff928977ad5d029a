// The label scan as a slot source: nodes pulled one at a time from a storage cursor, so a LIMIT above stops the
// reading and the scan holds one page of stored rows, never the label.
#pragma once

#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/node_search.h"
#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::sources {

// The nodes of the scan's label (every node for none) in ascending id order, as executor::read::LabelNodeStream
// finds them, each written into the schema's slots from its stored record; where the schema names no property of
// the node (a count, its id, a label test), from its id and label column alone, no record read. The first pull
// reads the first page;
// later pulls read on as the cursor needs (storage::node::NodeLabelCursor, which also says what a write between
// two pulls does to the rows that follow).
// Errors when pulled: storage's and the record reader's Serialization error. `conn` and `scan` must outlive it.
class Scan final : public Operator {
  public:
    // `node` is the layout of the scan's variable in `schema`.
    Scan(storage::sqlite::Connection& conn, const ir::Scan& scan, record::RecordSchema schema,
         const record::VariableLayout& node)
        : slots_(node), nodes_(conn, scan.label, slots_.names_properties()), schema_(std::move(schema)) {}

    RowStep next() override;
    const record::RecordSchema& schema() const override { return schema_; }
    // The next pull seeks the first node again.
    void rewind() override { nodes_.restart(); }

  private:
    NodeSlots slots_;
    LabelNodeStream nodes_;
    record::RecordSchema schema_;
};

}  // namespace quillmere::cypher::executor::sources
