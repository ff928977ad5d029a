// The relationships an input record binds, noted once per record for the uniqueness tests of an expansion.
#include "cypher/executor/expansion/bound_relationships.h"

#include <algorithm>
#include <span>
#include <string>

#include "cypher/executor/sources/node_search.h"
#include "cypher/record/variable_layout.h"

namespace quillmere::cypher::executor::expansion {

namespace {

// Restores the unsigned id from the signed integer with the same bits, so a negative stored value
// is a valid large id.
types::NodeId id_from(std::int64_t stored) { return types::NodeId(static_cast<std::uint64_t>(stored)); }

}  // namespace

// Chooses the slots once from the schema, so that collect only reads them. The positions hold only
// for records laid out as `in`.
BoundRelationships::BoundRelationships(const record::RecordSchema& in, const record::VariableLayouts& in_layouts,
                                       std::string_view skipped, const record::RecordSchema* outer,
                                       std::span<const std::string> rebound, const std::vector<std::string>* only) {
    const std::span<const std::string> names = in.names();
    const auto is_among = [](std::span<const std::string> variables, std::string_view name) {
        // Compares the part before the first dot, so "r" and "r.__src" both count as the variable
        // "r".
        const std::string_view variable = name.substr(0, name.find('.'));
        return std::find(variables.begin(), variables.end(), variable) != variables.end();
    };
    for (std::size_t position = 0; position < names.size(); ++position) {
        const std::string& name = names[position];
        // `only`, when given, decides alone. Otherwise a column that `outer` also has is left out
        // unless its variable is in `rebound`.
        if (only != nullptr) {
            if (!is_among(*only, name)) continue;
        } else if (outer != nullptr && outer->find(name) && !is_among(rebound, name)) {
            continue;
        }
        const std::optional<std::string_view> variable = record::variable_of_field(name, record::Field::Src);
        if (variable) {
            if (!skipped.empty() && *variable == skipped) continue;
            const record::VariableLayout& layout = in_layouts.of(*variable);
            flat_.push_back(FlatBinding{record::to_slot_id(position), layout.dst, layout.type, layout.seq});
            continue;
        }
        if ((!skipped.empty() && name == skipped) || name.find('.') != std::string::npos) continue;
        // Whether the column holds a walk is not known from its name; collect tests the value in
        // each record.
        walks_.push_back(record::to_slot_id(position));
    }
}

// Smaller id first, so 7 to 3 equals 3 to 7. The type stays a view, so the record given to collect
// must outlive the use of taken_.
BoundRelationships::Identity BoundRelationships::identity_of(std::string_view type, types::NodeId src,
                                                             types::NodeId dst, std::int64_t seq) {
    return Identity{type, std::min(src.value, dst.value), std::max(src.value, dst.value), seq};
}

// Must run for a record before has_duplicate or contains is asked about it; clearing first drops
// the previous record's identities.
void BoundRelationships::collect(const record::Record& record) {
    taken_.clear();
    for (const FlatBinding& flat : flat_) {
        const std::int64_t* src = record[flat.src].if_i64();
        const std::int64_t* dst = flat.dst ? record[*flat.dst].if_i64() : nullptr;
        const std::string* type = flat.type ? record[*flat.type].if_string() : nullptr;
        // A binding with a null or missing part names no relationship and is passed over; only the
        // sequence number may be absent, counting as 0.
        if (src == nullptr || dst == nullptr || type == nullptr) continue;
        const std::int64_t* seq = flat.seq ? record[*flat.seq].if_i64() : nullptr;
        taken_.push_back(identity_of(*type, id_from(*src), id_from(*dst), seq != nullptr ? *seq : 0));
    }
    for (const record::SlotId slot : walks_) {
        const types::List* walk = sources::walk_binding(record[slot]);
        if (walk == nullptr) continue;
        for (const types::Value& item : *walk) {
            const types::Edge& edge = *item.if_edge();
            taken_.push_back(identity_of(edge.label, edge.src, edge.dst, edge.seq.value_or(0)));
        }
    }
}

// Looks for each identity among the earlier ones, so zero or one entry gives false.
bool BoundRelationships::has_duplicate() const {
    for (std::size_t at = 1; at < taken_.size(); ++at) {
        if (std::find(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(at), taken_[at]) !=
            taken_.begin() + static_cast<std::ptrdiff_t>(at)) {
            return true;
        }
    }
    return false;
}

bool BoundRelationships::contains(std::string_view type, types::NodeId src, types::NodeId dst,
                                  std::int64_t seq) const {
    // With nothing bound, the answer comes without building an identity.
    if (taken_.empty()) return false;
    return std::find(taken_.begin(), taken_.end(), identity_of(type, src, dst, seq)) != taken_.end();
}

}  // namespace quillmere::cypher::executor::expansion
