// The counts the file keeps of its nodes by label and of its relationships by type, as the cost model reads them:
// each counter read at most once per GraphCounts (one planning of a pattern list), and only when asked for. A
// counter that reads 0 or cannot be read is unknown: plans are kept across data changes, so a label that has no
// node now is not taken as one that never will.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cypher/ast/ast.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::cost {

// The rows a Scan is taken to give when its label's counter reads 0 or cannot be read.
inline constexpr double kUnknownLabelRows = 1000.0;
// The relationships one node is taken to have over a hop whose counts are unknown.
inline constexpr double kUnknownFanOut = 5.0;
// The share of rows a label test keeps where the label's count or the count of every node is unknown, and the
// share each other predicate keeps.
inline constexpr double kFilterShare = 0.3;
// How much dearer a relationship read backwards (from its end node) is than one read from its start node: the
// relationships leaving a node are one range of keys, those arriving are found through the adjacency rows.
inline constexpr double kIncomingReadWeight = 1.25;

// The hops taken past this many are left out of a walk's estimate.
inline constexpr std::uint32_t kMostHopsEstimated = 8;

// The nodes one node reaches walking `min_hops` to `max_hops` relationships (a single hop: 1 to 1), the first
// hop `first` relationships a node and each later one `later`: the sum over the lengths, up to
// kMostHopsEstimated, of first × later to the power of the length less one (1 for length 0).
double walk_factor(double first, double later, std::uint32_t min_hops, std::uint32_t max_hops);

class GraphCounts {
  public:
    explicit GraphCounts(storage::sqlite::Connection& conn) : conn_(conn) {}

    // The nodes of `label`; the empty label: every labelled node (the sum of the label counters, which counts a
    // node once per label; the file keeps no count of every node). Nothing when unknown.
    std::optional<double> nodes(const std::string& label);

    // The relationships of the types (none: of every type, the sum of the type counters). Nothing when any
    // counter needed is unknown.
    std::optional<double> relationships(std::span<const std::string> types);

    // The rows a Scan of `label` gives: its count, else kUnknownLabelRows.
    double scan_rows(const std::string& label);

    // Whether the counter of `label` (not empty) was read and holds no node now.
    bool reads_empty(const std::string& label);

    // The relationships of `types` one node of `label` (empty: any node) has on average in `direction` (both
    // ways for Undirected): the relationships over the nodes of the label, taken to be those a relationship of
    // those types meets; over every node where the label's count is unknown or no type is named (relationships
    // of any type meet any label). Nothing where the relationships' count or every node's is unknown.
    std::optional<double> known_fan_out(const std::string& label, std::span<const std::string> types,
                                        ast::RelDirection direction);

    // known_fan_out, else kUnknownFanOut (both ways for Undirected).
    double fan_out(const std::string& label, std::span<const std::string> types, ast::RelDirection direction);

    // The share of nodes of `label` among every node: count over the count of every node, kFilterShare where
    // either is unknown; at most 1.
    double label_share(const std::string& label);

  private:
    // The counter as read: 0 when it reads 0, nothing when it cannot be read.
    std::optional<double> read(bool is_label, const std::string& name);
    std::optional<double> counter(bool is_label, const std::string& name);

    storage::sqlite::Connection& conn_;
    std::unordered_map<std::string, std::optional<double>> labels_;
    std::unordered_map<std::string, std::optional<double>> types_;
};

}  // namespace quillmere::cypher::cost
