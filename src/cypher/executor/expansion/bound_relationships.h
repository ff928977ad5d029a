// The relationships an input record already binds, which an expansion from that record must not cross again
// (relationship uniqueness within a pattern): single hops by the slots of "v.__src" and its companions, walks by
// their relationship lists. Shared by the expansion, the distinct-end search and the joins of a pattern's parts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "types/value.h"

namespace quillmere::cypher::executor::expansion {

class BoundRelationships {
  public:
    // The binding slots of `in`; `skipped` names the expansion's own relationship variable, whose binding is a
    // constraint on the expansion rather than a relationship to avoid (empty: none). Slots whose names `outer`
    // (borrowed; null: none) holds are an Apply's argument, bound by an earlier clause, and are not noted unless
    // their variable is among `rebound`: one the expansion's own pattern names again, so part of that pattern.
    // `in_layouts` are the layouts of `in`'s variables (the plan's). `only` (borrowed; null: none), when given,
    // is the whole list of relationship variables to note (ir::Expand::distinct_from); `outer` and `rebound`
    // then take no part.
    BoundRelationships(const record::RecordSchema& in, const record::VariableLayouts& in_layouts,
                       std::string_view skipped = {}, const record::RecordSchema* outer = nullptr,
                       std::span<const std::string> rebound = {}, const std::vector<std::string>* only = nullptr);

    // Notes the relationships `record` binds, forgetting those of the record before. The types noted view
    // `record`'s strings, so `record` must stay unchanged while contains() is asked.
    void collect(const record::Record& record);

    bool empty() const { return taken_.empty(); }

    // Whether two of the relationships noted are one stored relationship: a joined record a pattern never gives.
    bool has_duplicate() const;

    // Whether the relationship of `type` between `src` and `dst` with sequence number `seq` was noted (the ends
    // in either order).
    bool contains(std::string_view type, types::NodeId src, types::NodeId dst, std::int64_t seq) const;

  private:
    struct Identity {
        std::string_view type;
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::int64_t seq = 0;

        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct FlatBinding {
        record::SlotId src;
        std::optional<record::SlotId> dst;
        std::optional<record::SlotId> type;
        std::optional<record::SlotId> seq;
    };

    static Identity identity_of(std::string_view type, types::NodeId src, types::NodeId dst, std::int64_t seq);

    std::vector<FlatBinding> flat_;          // single-hop bindings
    std::vector<record::SlotId> walks_;   // slots that may hold a walk's relationship list
    std::vector<Identity> taken_;
};

}  // namespace quillmere::cypher::executor::expansion
