// The identity of the relationships a row binds (single hops and walks), and the test for two of them naming the
// same stored relationship, which a pattern never matches.
#include "cypher/executor/read.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/record/variable_layout.h"

namespace quillmere::cypher::executor::read {

namespace {

using types::NodeId;
using types::Value;

using record_v2::Field;

const Value* field_of(const record_view::RecordView& row, std::string_view variable, Field field) {
    return row.get_field(variable, record_v2::field_key(field));
}

// Rows carry node ids as the signed integer with the same 64 bits.
NodeId id_from(std::int64_t stored) { return NodeId(static_cast<std::uint64_t>(stored)); }

// The identity of `variable`'s single-hop binding when it is complete.
std::optional<EdgeIdentity> flat_identity(const record_view::RecordView& row, std::string_view variable) {
    const Value* src = field_of(row, variable, Field::Src);
    const Value* dst = field_of(row, variable, Field::Dst);
    const Value* type = field_of(row, variable, Field::Type);
    // All three parts are needed for an identity; collect_relationship_ids leaves out a variable
    // for which this returns nullopt.
    if (src == nullptr || dst == nullptr || type == nullptr) return std::nullopt;
    const std::int64_t* src_id = src->if_i64();
    const std::int64_t* dst_id = dst->if_i64();
    const std::string* type_name = type->if_string();
    if (src_id == nullptr || dst_id == nullptr || type_name == nullptr) return std::nullopt;
    const Value* seq = field_of(row, variable, Field::Seq);
    // A missing or non-integer sequence counts as 0, matching the value_or(0) used for walk edges,
    // so both forms of one relationship compare equal.
    const std::int64_t* seq_number = seq != nullptr ? seq->if_i64() : nullptr;
    const NodeId from = id_from(*src_id);
    const NodeId to = id_from(*dst_id);
    // The ends are stored smaller first, so a hop bound as 7 to 3 and one bound as 3 to 7 both
    // give (3, 7).
    return EdgeIdentity{*type_name, std::min(from, to), std::max(from, to), seq_number != nullptr ? *seq_number : 0};
}

// Orders the ends just as flat_identity does. The two must stay in step, or a single hop and a
// walk over the same relationship would no longer match.
EdgeIdentity identity_of(std::string_view type, NodeId src, NodeId dst, std::int64_t seq) {
    return EdgeIdentity{std::string(type), std::min(src, dst), std::max(src, dst), seq};
}

}  // namespace

std::vector<EdgeIdentity> collect_relationship_ids(const record_view::RecordView& row, std::string_view skipped) {
    std::vector<EdgeIdentity> identities;
    row.for_each_field([&](std::string_view name, const Value& value) {
        // The source column stands for the whole single hop, so each such variable is handled once
        // and its other columns add nothing.
        if (const std::optional<std::string_view> variable = record_v2::variable_of_field(name, Field::Src)) {
            if (!skipped.empty() && *variable == skipped) return;
            if (std::optional<EdgeIdentity> identity = flat_identity(row, *variable)) {
                identities.push_back(std::move(*identity));
            }
            return;
        }
        // A dotted name is a column of some variable, not a variable itself. An empty `skipped`
        // leaves out nothing.
        if ((!skipped.empty() && name == skipped) || name.find('.') != std::string_view::npos) return;
        // A single hop's own edge value is no list, so it is passed over here and not counted
        // beside its source column.
        const types::List* walk = walk_binding(value);
        if (walk == nullptr) return;
        for (const Value& item : *walk) {
            // walk_binding returns only lists whose items are all edges, so the pointer is never
            // null here.
            const types::Edge& edge = *item.if_edge();
            identities.push_back(identity_of(edge.label, edge.src, edge.dst, edge.seq.value_or(0)));
        }
    });
    return identities;
}

bool has_duplicate_relationships(const record_view::RecordView& row) {
    const std::vector<EdgeIdentity> identities = collect_relationship_ids(row, {});
    // Each identity is looked up among those before it, and a find that stops short of the
    // prefix's end is a duplicate: in A, B, A the third is found at index 0. Fewer than two
    // identities skip the loop. A walk that repeats a relationship within itself counts too.
    for (std::size_t at = 1; at < identities.size(); ++at) {
        if (std::find(identities.begin(), identities.begin() + static_cast<std::ptrdiff_t>(at), identities[at]) !=
            identities.begin() + static_cast<std::ptrdiff_t>(at)) {
            return true;
        }
    }
    return false;
}

}  // namespace quillmere::cypher::executor::read
