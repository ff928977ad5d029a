// The node sources (Scan, IdLookup, IndexLookup, FullTextLookup) and the row operators (Filter, Unwind,
// CrossProduct) of the interpreter.
#include "cypher/executor/read.h"

#include "cypher/executor/messages.h"

namespace quillmere::cypher::executor::read {

Result<Rows> exec_scan(storage::sqlite::Connection&, const ir::Scan&, const ExecContext&) {
    return messages::not_built("Scan");
}

Result<Rows> exec_id_lookup(storage::sqlite::Connection&, const ir::IdLookup&, const record::NamedRecord&,
                            const ExecContext&) {
    return messages::not_built("IdLookup");
}

Result<Rows> exec_index_lookup(storage::sqlite::Connection&, const ir::IndexLookup&, const ExecContext&) {
    return messages::not_built("IndexLookup");
}

Result<Rows> exec_fulltext_lookup(storage::sqlite::Connection&, const ir::FullTextLookup&,
                                  const record::NamedRecord&, const ExecContext&) {
    return messages::not_built("FullTextLookup");
}

Result<std::vector<types::NodeId>> index_lookup_ids(storage::sqlite::Connection&, std::string_view,
                                                    std::span<const std::string>,
                                                    std::span<const std::pair<std::string, ir::LookupKey>>) {
    return messages::not_built("IndexLookup");
}

Result<Rows> exec_filter(storage::sqlite::Connection&, const ir::Filter&, const ExecContext&) {
    return messages::not_built("Filter");
}

Result<Rows> exec_unwind(storage::sqlite::Connection&, const ir::Unwind&, const ExecContext&) {
    return messages::not_built("Unwind");
}

Result<Rows> exec_cross_product(storage::sqlite::Connection&, const ir::CrossProduct&, const ExecContext&) {
    return messages::not_built("CrossProduct");
}

}  // namespace quillmere::cypher::executor::read
