// The built-in signatures.
#include "cypher/procedure/builtin_signature.h"

namespace quillmere::cypher::builtin_procedures {

// Compares the name with one built-in after another and builds a new Signature on a match,
// parameters first, then outputs; an empty first list means no parameters. An unknown name gives
// nullopt, not an error, leaving the response to the caller.
std::optional<Signature> builtin_signature(std::string_view name) {
    using procedure::ProcParam;
    if (name == "db.counts") {
        return Signature{{}, {ProcParam{"kind", "STRING?"}, ProcParam{"name", "STRING?"}, ProcParam{"count", "INTEGER?"}}};
    }
    if (name == "db.indexes") {
        return Signature{
            {}, {ProcParam{"label", "STRING?"}, ProcParam{"property", "STRING?"}, ProcParam{"kind", "STRING?"}}};
    }
    if (name == "fts.search") {
        return Signature{{ProcParam{"label", "STRING?"}, ProcParam{"property", "STRING?"}, ProcParam{"query", "STRING?"}},
                         {ProcParam{"node", "NODE?"}, ProcParam{"score", "FLOAT?"}}};
    }
    return std::nullopt;
}

}  // namespace quillmere::cypher::builtin_procedures
