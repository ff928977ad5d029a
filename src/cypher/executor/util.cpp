// The helpers the read operators share: node bindings, lookup keys and the row-cap errors.
#include "cypher/executor/util.h"

#include "cypher/executor/messages.h"

namespace quillmere::cypher::executor::util {

void populate_node_bindings(record::NamedRecord&, const types::Node&, std::string_view) {}

record::NamedRecord node_to_record(const types::Node&, std::string_view) { return {}; }

Result<types::Node> fetch_and_populate(storage::sqlite::Connection&, record::NamedRecord&, types::NodeId,
                                       std::string_view) {
    return messages::not_built("fetch_and_populate");
}

Result<types::Value> resolve_lookup_key(const ir::LookupKey&) { return messages::not_built("resolve_lookup_key"); }

types::GraphError result_rows_exceeded(std::uint64_t) { return messages::not_built("result_rows_exceeded"); }

types::GraphError cross_product_rows_exceeded(std::uint64_t) {
    return messages::not_built("cross_product_rows_exceeded");
}

}  // namespace quillmere::cypher::executor::util
