// One read of the whole node table in key order, each row with its label column, for readers that test several
// labels on every row at once; and the rule that says when such a read is the cheaper way to a label's nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "storage/sqlite/connection.h"
#include "types/node_id.h"
#include "types/result.h"

namespace quillmere::storage::node {

// Whether `label` occurs in the label column `column` as one whole element, byte for byte (the rule of
// find_nodes_by_label); every column holds the empty label.
bool column_holds_label(std::string_view column, std::string_view label);

// Whether the label counters show `label` on at least one in NodeLabelCursor::kWideLabelShare of the labelled
// nodes: then a read of every node row, its label column tested, costs less than a label-index range, which
// searches the node table once per row. False for the empty label. Fails only where the counters cannot be read.
[[nodiscard]] Result<bool> is_wide_label(sqlite::Connection& conn, std::string_view label);

// Calls `visit` with the id, the label column and the encoded record of every node row, in ascending key order,
// as the rows are read: nothing is copied and the views are valid during the call only. A key shorter than 8
// bytes fails the read at its row ("corrupt node key bytes"); an error `visit` returns ends the read with it.
// Reads in the caller's transaction.
using NodeTableVisit =
    std::function<Status(types::NodeId id, std::string_view label_column, std::span<const std::uint8_t> record)>;
[[nodiscard]] Status visit_every_node_row(sqlite::Connection& conn, const NodeTableVisit& visit);

}  // namespace quillmere::storage::node
