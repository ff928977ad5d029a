// The nodes carrying every label of a list, tested against the label sets kept on the connection
// (storage::node::kept_label_members): the test of a node's labels that reads no node row, shared by the
// operators that test many nodes (the ends a count or a search reaches).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "storage/node/label_members.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor::expansion {

class LabelSets {
  public:
    // The sets of `labels`, charged to `held` (null: counted nowhere); a label every node carries is no set.
    // Errors: those of kept_label_members.
    [[nodiscard]] static Result<LabelSets> read(storage::sqlite::Connection& conn,
                                                std::span<const std::string_view> labels, types::HeldMemory* held) {
        LabelSets read;
        for (const std::string_view label : labels) {
            QM_ASSIGN_OR_RETURN(std::shared_ptr<const storage::node::LabelMembers> set,
                                storage::node::kept_label_members(conn, label, held));
            if (!set->is_every()) read.sets_.push_back(std::move(set));
        }
        return read;
    }

    // Whether every node carries the labels: contains() is then true of any id.
    bool is_every() const { return sets_.empty(); }
    bool contains(std::uint64_t id) const {
        return std::all_of(sets_.begin(), sets_.end(), [id](const auto& set) { return set->contains(id); });
    }

  private:
    std::vector<std::shared_ptr<const storage::node::LabelMembers>> sets_;
};

}  // namespace quillmere::cypher::executor::expansion
