// Expansion over relationships: the Expand operator (single hops and variable-length walks), the test for two
// relationship bindings of one row naming the same stored relationship, and the listing of a row's entities.
#include "cypher/executor/read.h"

#include <algorithm>
#include <functional>
#include <set>

#include "cypher/executor/messages.h"

namespace quillmere::cypher::executor::read {

namespace {

constexpr std::string_view kSrcSuffix = ".__src";

const types::Value* field_of(const record::NamedRecord& row, std::string_view variable, std::string_view key) {
    std::string name;
    name.reserve(variable.size() + 1 + key.size());
    name.append(variable).push_back('.');
    name.append(key);
    return row.get(name);
}

// The identity of `variable`'s single-hop binding when it is complete.
std::optional<EdgeIdentity> flat_identity(const record::NamedRecord& row, std::string_view variable) {
    const types::Value* src = field_of(row, variable, "__src");
    const types::Value* dst = field_of(row, variable, "__dst");
    const types::Value* type = field_of(row, variable, "__type");
    if (src == nullptr || dst == nullptr || type == nullptr) return std::nullopt;
    const std::int64_t* src_id = src->if_i64();
    const std::int64_t* dst_id = dst->if_i64();
    const std::string* type_name = type->if_string();
    if (src_id == nullptr || dst_id == nullptr || type_name == nullptr) return std::nullopt;
    const types::Value* seq = field_of(row, variable, "__edge_seq");
    const std::int64_t* seq_number = seq != nullptr ? seq->if_i64() : nullptr;
    const types::NodeId from(static_cast<std::uint64_t>(*src_id));
    const types::NodeId to(static_cast<std::uint64_t>(*dst_id));
    return EdgeIdentity{*type_name, std::min(from, to), std::max(from, to), seq_number != nullptr ? *seq_number : 0};
}

}  // namespace

Result<Rows> exec_expand(storage::sqlite::Connection&, const ir::Expand&, const ExecContext&) {
    return messages::not_built("Expand");
}

std::vector<EdgeIdentity> collect_flat_edge_ids(const record::NamedRecord& row) {
    std::vector<EdgeIdentity> identities;
    for (const record::NamedRecord::Field& field : row.fields()) {
        const std::string& name = field.first;
        if (!name.ends_with(kSrcSuffix)) continue;
        const std::string_view variable = std::string_view(name).substr(0, name.size() - kSrcSuffix.size());
        if (std::optional<EdgeIdentity> identity = flat_identity(row, variable)) {
            identities.push_back(std::move(*identity));
        }
    }
    return identities;
}

bool has_duplicate_relationships(const record::NamedRecord& row) {
    std::vector<EdgeIdentity> seen;
    for (const record::NamedRecord::Field& field : row.fields()) {
        const std::string& name = field.first;
        if (!name.ends_with(kSrcSuffix)) continue;
        const std::string_view variable = std::string_view(name).substr(0, name.size() - kSrcSuffix.size());
        std::optional<EdgeIdentity> identity = flat_identity(row, variable);
        if (!identity) continue;
        for (const EdgeIdentity& earlier : seen) {
            if (earlier == *identity) return true;
        }
        seen.push_back(std::move(*identity));
    }
    return false;
}

std::vector<std::string> compound_binding_vars(const record_view::RecordView& row) {
    std::set<std::string, std::less<>> variables;
    row.for_each_field([&](std::string_view name, const types::Value&) {
        const std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) return;
        const std::string_view rest = name.substr(dot + 1);
        if (rest != "__id" && rest != "__src") return;
        const std::string_view variable = name.substr(0, dot);
        if (variables.find(variable) == variables.end()) variables.emplace(variable);
    });
    return std::vector<std::string>(variables.begin(), variables.end());
}

}  // namespace quillmere::cypher::executor::read
