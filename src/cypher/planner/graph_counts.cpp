/*
 * Turns stored counters of nodes and relationships into the row and fan-out estimates used for
 * costing. Each figure passes through one cached read, and then through a filter that treats zero
 * as unknown, before ratios are formed from it. That filter is also what keeps the divisions here
 * from having a zero divisor. Where a count is unknown, the estimates fall back on fixed
 * constants.
 */
#include "cypher/planner/graph_counts.h"

#include <algorithm>
#include <cstdint>

#include "stats/stats.h"

namespace quillmere::cypher::cost {

namespace {

// The sum of the counters under `prefix`; nothing when the listing fails.
std::optional<double> sum_of(storage::sqlite::Connection& conn, std::string_view prefix) {
    // A listing that succeeds with no entries sums to 0, which differs from a failed one;
    // reads_empty relies on read() keeping the two apart.
    Result<std::vector<std::pair<std::string, std::uint64_t>>> counts = stats::collect_counts(conn, prefix);
    if (!counts.ok()) return std::nullopt;
    double total = 0.0;
    for (const auto& entry : counts.value()) total += static_cast<double>(entry.second);
    return total;
}

}  // namespace

// With first 3, later 2 and 1 to 3 hops this gives 3 + 6 + 12 = 21; from 0 hops it gives 22, the
// start node counting once.
double walk_factor(double first, double later, std::uint32_t min_hops, std::uint32_t max_hops) {
    const std::uint32_t last = std::min(max_hops, kMostHopsEstimated);
    double sum = min_hops == 0 ? 1.0 : 0.0;
    double reached = first;
    for (std::uint32_t length = 1; length <= last; ++length) {
        if (length >= min_hops) sum += reached;
        // Multiplied for lengths below `min_hops` too: they add nothing to the sum, but the longer
        // walks are built on them.
        reached *= later;
    }
    return sum;
}

std::optional<double> GraphCounts::read(bool is_label, const std::string& name) {
    auto& cache = is_label ? labels_ : types_;
    auto found = cache.find(name);
    // A failed read is cached as an empty value and returned here as well, so it is not tried
    // again.
    if (found != cache.end()) return found->second;
    std::optional<double> value;
    // The empty name stands for the sum over all counters and is cached under that empty key.
    if (name.empty()) {
        value = sum_of(conn_, is_label ? stats::kLabelCountPrefix : stats::kEdgeTypeCountPrefix);
    } else {
        Result<std::uint64_t> count =
            is_label ? stats::get_label_count(conn_, name) : stats::get_edge_type_count(conn_, name);
        if (count.ok()) value = static_cast<double>(count.value());
    }
    cache.emplace(name, value);
    return value;
}

std::optional<double> GraphCounts::counter(bool is_label, const std::string& name) {
    std::optional<double> value = read(is_label, name);
    if (value && *value == 0.0) return std::nullopt;
    return value;
}

bool GraphCounts::reads_empty(const std::string& label) {
    const std::optional<double> value = read(true, label);
    return !label.empty() && value && *value == 0.0;
}

std::optional<double> GraphCounts::nodes(const std::string& label) { return counter(true, label); }

std::optional<double> GraphCounts::relationships(std::span<const std::string> types) {
    if (types.empty()) return counter(false, std::string());
    double total = 0.0;
    for (const std::string& type : types) {
        std::optional<double> count = counter(false, type);
        // One unknown type makes the whole sum unknown, as a partial total would pass for a real
        // count.
        if (!count) return std::nullopt;
        total += *count;
    }
    return total;
}

double GraphCounts::scan_rows(const std::string& label) { return nodes(label).value_or(kUnknownLabelRows); }

std::optional<double> GraphCounts::known_fan_out(const std::string& label, std::span<const std::string> types,
                                                 ast::RelDirection direction) {
    const std::optional<double> rels = relationships(types);
    // Without types the label is not used, and the divisor is the sum over all labels.
    std::optional<double> from = types.empty() ? std::nullopt : nodes(label);
    if (!from) from = nodes(std::string());
    if (!rels || !from) return std::nullopt;
    // 1000 relationships over 200 nodes give 5 in one direction and 10 for Undirected.
    const double one_way = *rels / *from;
    return direction == ast::RelDirection::Undirected ? 2.0 * one_way : one_way;
}

double GraphCounts::fan_out(const std::string& label, std::span<const std::string> types,
                            ast::RelDirection direction) {
    const std::optional<double> known = known_fan_out(label, types, direction);
    if (known) return *known;
    return direction == ast::RelDirection::Undirected ? 2.0 * kUnknownFanOut : kUnknownFanOut;
}

double GraphCounts::label_share(const std::string& label) {
    if (label.empty()) return 1.0;
    const std::optional<double> labelled = nodes(label);
    const std::optional<double> every = nodes(std::string());
    if (!labelled || !every) return kFilterShare;
    // 50 nodes of the label against a sum of 200 give a share of 0.25.
    return std::min(*labelled / *every, 1.0);
}

}  // namespace quillmere::cypher::cost
