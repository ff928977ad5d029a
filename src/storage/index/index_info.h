// The description of one property index, as listed from the schema table.
#pragma once

#include <string>
#include <vector>

namespace quillmere::storage::index {

struct IndexInfo {
    std::string label;
    std::vector<std::string> properties;  // in index order; one entry for an older single-property table
    std::string kind = "btree";

    friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

}  // namespace quillmere::storage::index
