// The signatures of the built-in procedures (db.counts, db.indexes, fts.search): what CALL planning checks a
// call against and what CALL execution resolves a name to. Their rows are made by the executor.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cypher/procedure/procedure.h"

namespace quillmere::cypher::builtin_procedures {

// Parameters and output columns of a built-in, both in order.
struct Signature {
    std::vector<procedure::ProcParam> params;
    std::vector<procedure::ProcParam> outputs;
};

// The signature of the built-in named exactly `name` (case-sensitive), or none.
std::optional<Signature> builtin_signature(std::string_view name);

}  // namespace quillmere::cypher::builtin_procedures
