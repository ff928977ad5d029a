// Where a full-text lookup reads ids or a count in place of nodes (fulltext_reads.h).
#include "cypher/physical/fulltext_reads.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/physical/count_shapes.h"
#include "cypher/physical/needs.h"

namespace quillmere::cypher::physical {

namespace {

// Whether every column of the lookup's records is the variable or one of its parts that `allowed` (given the part
// after "v.") accepts.
template <class Allowed>
bool holds_only(const record::RecordSchema& own, const ir::FullTextLookup& lookup, Allowed&& allowed) {
    const std::string& variable = lookup.variable;
    const std::span<const std::string> names = own.names();
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        if (name == variable) return true;
        if (!name.starts_with(variable) || name.size() <= variable.size() || name[variable.size()] != '.') {
            return false;
        }
        return allowed(std::string_view(name).substr(variable.size() + 1));
    });
}

// Whether the lookup's records hold nothing of the node but what a record of ids fills or leaves unread: the
// variable, its id and labels (read by nothing above, read_above tells) and an unread score; no property.
bool holds_no_property(const record::RecordSchema& own, const ir::FullTextLookup& lookup) {
    return holds_only(own, lookup, [&](std::string_view key) {
        return key == "__id" || key == "__label" || key == "__labels" || (key == "__fts_score" && !lookup.ranked);
    });
}

// Whether the lookup's records hold only the node's own parts, no score it is ranked by: a count of them reads
// nothing of them (a count(DISTINCT v) asks for the whole node, to tell nodes apart, which the lookup does already).
bool holds_only_the_node(const record::RecordSchema& own, const ir::FullTextLookup& lookup) {
    return holds_only(own, lookup, [&](std::string_view key) { return !lookup.ranked || key != "__fts_score"; });
}

}  // namespace

FullTextChoice fulltext_read(const ir::FullTextLookup& lookup, const record::RecordSchema& own,
                             std::span<const ir::LogicalOp* const> above) {
    if (lookup.mode != 0 || lookup.lowered || lookup.residual) return {};
    if (!above.empty()) {
        const auto* aggregate = above.front()->get_if<ir::Aggregate>();
        // count(v) is the number of rows: v is never null there, and the lookup gives each node once.
        const std::string_view node[] = {lookup.variable};
        if (aggregate != nullptr && aggregate->group_keys.empty() && counts_rows(*aggregate, node, true) &&
            holds_only_the_node(own, lookup)) {
            return {FullTextRead::Count, 1};
        }
    }
    if (!holds_no_property(own, lookup)) return {};
    if (read_above(lookup.variable, above, true)) return {};
    return {FullTextRead::Ids, 0};
}

}  // namespace quillmere::cypher::physical
