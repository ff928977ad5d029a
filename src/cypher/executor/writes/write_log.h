// WriteLog: the nodes and relationships a statement has changed so far (properties or labels), each with the count
// of changes the statement had made when it last changed. A row holds what its entities were when it was read; an
// operator that reads rows after a change asks here which of them must read an entity again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::writes {

class WriteLog {
  public:
    // The changes noted so far: a row read when this was n is current unless an entity changed at a count past n.
    std::uint64_t epoch() const { return epoch_; }

    // Notes a change to node `id`, or to a relationship from `src` to `dst` of `type` (its parallel ones are taken
    // as changed too, which costs a needless read at most). An entity noted for the first time is charged to
    // `memory` for as long as the statement runs; when that fails (the budget's error), nothing is noted.
    [[nodiscard]] Status note_node(types::NodeId id, types::MemoryBudget& memory);
    [[nodiscard]] Status note_edge(types::NodeId src, types::NodeId dst, std::string_view type,
                                   types::MemoryBudget& memory);

    // The count at the entity's latest change; 0 when the statement has not changed it.
    std::uint64_t node_changed_at(types::NodeId id) const;
    std::uint64_t edge_changed_at(types::NodeId src, types::NodeId dst, std::string_view type) const;

  private:
    // A relationship's ends and type, held or borrowed, ordered alike so a lookup copies no type.
    struct EdgeKey {
        std::uint64_t src;
        std::uint64_t dst;
        std::string type;
    };
    struct EdgeKeyView {
        std::uint64_t src;
        std::uint64_t dst;
        std::string_view type;
    };
    struct EdgeOrder {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return std::tuple<std::uint64_t, std::uint64_t, std::string_view>(a.src, a.dst, a.type) <
                   std::tuple<std::uint64_t, std::uint64_t, std::string_view>(b.src, b.dst, b.type);
        }
    };

    std::uint64_t epoch_ = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> nodes_;
    std::map<EdgeKey, std::uint64_t, EdgeOrder> edges_;
};

}  // namespace quillmere::cypher::executor::writes
