// How a failure of the stored-value writer or reader becomes the error node, edge and index storage return.
#pragma once

#include "types/error.h"

namespace quillmere::storage::encoding {

// The one conversion of an encoder or decoder failure: `Serialization` with an empty context, the coder's text
// as message and no hint. Used by node, edge and index storage alike; nothing adds context to it.
types::GraphError coder_failure(const types::GraphError& failure);

}  // namespace quillmere::storage::encoding
