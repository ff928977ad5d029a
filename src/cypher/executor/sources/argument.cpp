// The argument leaf of an Apply's right side.
#include "cypher/executor/sources/argument.h"

#include <optional>

#include "types/internal_error.h"

namespace quillmere::cypher::executor::sources {

using record::Record;

RowStep Argument::next() {
    if (is_done_) return std::optional<Record>();
    if (argument_.current == nullptr) throw InternalError("an argument leaf opened without an argument");
    is_done_ = true;
    return std::optional<Record>(*argument_.current);
}

}  // namespace quillmere::cypher::executor::sources
