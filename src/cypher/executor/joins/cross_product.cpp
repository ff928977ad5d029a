// The cross product on slot records.
#include "cypher/executor/joins/cross_product.h"

#include <utility>

#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"

namespace quillmere::cypher::executor::joins {

using record::Record;

// Joins by nested loop: next() keeps one left record in current_left_, already laid out in the
// output schema, and lays right records over copies of it until the right side runs out. An empty
// current_left_ means the next turn must pull from the left and start the right side over. With
// two left and three right records and no uniqueness test, that yields six records from one
// opening and one rewind of the right side.
CrossProduct::CrossProduct(OperatorPtr left, const physical::Op& op, OpenSubtree open)
    : left_(std::move(left)), right_plan_(op.inputs.at(1)), open_(std::move(open)),
      unique_rels_(op.logical->get_if<ir::CrossProduct>()->unique_rels), schema_(op.schema),
      argument_(op.outer != nullptr ? &op.outer->schema : nullptr),
      relationships_(schema_, *op.layouts, {}, argument_,
                     op.outer != nullptr ? std::span<const std::string>(op.outer->rebound)
                                         : std::span<const std::string>()),
      left_map_(slot_map(left_->schema(), schema_)) {}

RowStep CrossProduct::next() {
    while (true) {
        if (!current_left_) {
            QM_ASSIGN_OR_RETURN(std::optional<Record> left, left_->next());
            if (!left) return left;
            Record base = schema_.fresh_record();
            copy_mapped(*left, left_map_, base);
            current_left_ = std::move(base);
            // The right side does not see the left record; it is built once and runs again from the start for
            // each one.
            if (right_) {
                right_->rewind();
            } else {
                QM_ASSIGN_OR_RETURN(right_, open_(right_plan_));
                if (right_map_.empty()) {
                    right_map_ = slot_map(right_->schema(), schema_);
                    for (std::size_t position = 0; argument_ != nullptr && position < right_map_.size(); ++position) {
                        // An entry without a slot is not copied, so the argument's column keeps
                        // the value from the left record.
                        if (argument_->contains(right_->schema().names()[position])) right_map_[position].reset();
                    }
                }
            }
        }
        QM_ASSIGN_OR_RETURN(std::optional<Record> right, right_->next());
        if (!right) {
            current_left_.reset();
            continue;
        }
        // A copy, because current_left_ is needed unchanged for the right records still to come.
        Record out = *current_left_;
        copy_mapped(*right, right_map_, out);
        if (unique_rels_) {
            // Collected from the joined record, since a duplicate may pair a relationship from
            // each side.
            relationships_.collect(out);
            if (relationships_.has_duplicate()) continue;
        }
        return std::optional<Record>(std::move(out));
    }
}

void CrossProduct::rewind() {
    // The right side needs no rewind here: with current_left_ empty, next() rewinds it at the next
    // left record.
    current_left_.reset();
    left_->rewind();
}

}  // namespace quillmere::cypher::executor::joins
