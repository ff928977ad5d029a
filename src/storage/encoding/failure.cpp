// The conversion of stored-value writer and reader failures into storage errors.
#include "storage/encoding/failure.h"

namespace quillmere::storage::encoding {

types::GraphError coder_failure(const types::GraphError& failure) {
    if (const auto* serialization = failure.get_if<types::errors::Serialization>()) {
        return types::GraphError::serialization("", serialization->message);
    }
    return types::GraphError::serialization("", failure.message());
}

}  // namespace quillmere::storage::encoding
