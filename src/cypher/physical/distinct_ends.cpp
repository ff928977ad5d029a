// Where the distinct-ends walk stands in for an expansion (distinct_ends.h).
#include "cypher/physical/distinct_ends.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/physical/count_shapes.h"
#include "cypher/physical/needs.h"
#include "cypher/planner/aggregation.h"

namespace quillmere::cypher::physical {

namespace {

using ast::ExprKind;
using record::RecordSchema;

// ---- when the search stands in ----

// True when `root` is deterministic, holds no pattern, subquery or local variable, and names none of `hidden`;
// sets `mentions` when it names `watched`.
bool is_plain(const ast::Expr& root, std::span<const std::string_view> hidden, std::string_view watched,
              bool& mentions) {
    if (planner::helpers::contains_nondeterministic_fn(root)) return false;
    return visit_plain(root, [&](const ast::Expr& expr) {
        const std::optional<std::string_view> name = variable_read(expr);
        if (!name) return true;
        mentions = mentions || *name == watched;
        return std::find(hidden.begin(), hidden.end(), *name) == hidden.end();
    });
}

bool is_variable(const ast::Expr& expr, std::string_view name) {
    const auto* variable = expr.kind.get_if<ExprKind::Variable>();
    return variable != nullptr && variable->name == name;
}

// When the operators `above` (nearest first) read only the distinct (input row, `end`) pairs — any number of
// records per pair, in any order, gives them the same answer — whether they read more of the end than its id;
// nothing when they read more than those pairs. `hidden` are the names the search leaves unbound.
std::optional<bool> reads_distinct_ends(std::span<const ir::LogicalOp* const> above, std::string_view end,
                                        std::span<const std::string_view> hidden) {
    std::vector<std::string_view> hidden_or_end(hidden.begin(), hidden.end());
    hidden_or_end.push_back(end);
    bool reads_end = false;
    for (const ir::LogicalOp* next : above) {
        switch (next->kind()) {
            case ir::OpKind::Filter:
                if (!is_plain(next->get_if<ir::Filter>()->predicate, hidden, end, reads_end)) return std::nullopt;
                break;
            case ir::OpKind::Aggregate: {
                // Groups come in the order their keys first occur: keys of the input row alone keep it.
                const auto& aggregate = *next->get_if<ir::Aggregate>();
                for (const ast::Expr& key : aggregate.group_keys) {
                    if (!is_plain(key, hidden_or_end, end, reads_end)) return std::nullopt;
                }
                if (aggregate.aggregates.empty()) return std::nullopt;
                for (const ir::AggregateExpr& each : aggregate.aggregates) {
                    if (each.function != ir::AggregateFunction::Count || !each.distinct || each.second_arg) {
                        return std::nullopt;
                    }
                    // Distinct ids are distinct nodes: the end counted whole needs no more than its id.
                    bool ignored = false;
                    if (!is_plain(each.arg, hidden, end, is_variable(each.arg, end) ? ignored : reads_end)) {
                        return std::nullopt;
                    }
                }
                return reads_end;
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// The names an expansion binds, none of them bound by the input yet.
bool binds_fresh(const ir::Expand& hop, const RecordSchema& input) {
    return hop.rel_variable && !input.contains(*hop.rel_variable) && !input.contains(hop.dst) &&
           *hop.rel_variable != hop.dst && hop.src != hop.dst && input.contains(hop.src);
}

// Whether the pair `first` then `second` may be searched from an input of schema `input` (the first hop's input),
// as reads_distinct_ends answers; the middle, fresh there, is what keeps this from matching a second hop whose
// input is the first hop already built.
std::optional<bool> is_pair(const ir::Expand& first, const ir::Expand& second, const RecordSchema& input,
                            std::span<const ir::LogicalOp* const> above_second) {
    if (!is_single_hop(first) || !is_single_hop(second) || second.src != first.dst) return std::nullopt;
    if (!binds_fresh(first, input) || input.contains(second.dst) || !second.rel_variable ||
        input.contains(*second.rel_variable) || *second.rel_variable == *first.rel_variable ||
        second.dst == first.dst || second.dst == *first.rel_variable || *second.rel_variable == first.dst ||
        *second.rel_variable == second.dst) {
        return std::nullopt;
    }
    const std::string_view hidden[] = {first.dst, *first.rel_variable, *second.rel_variable};
    return reads_distinct_ends(above_second, second.dst, hidden);
}

// The first hop under the pair head `op` (a single-hop expansion): straight under it, or under Filters that test
// only labels of that hop's destination (the labels into `labels`, the Filters into `filters`, where given).
const ir::Expand* hop_below(const ir::LogicalOp& op, std::vector<std::string_view>* labels = nullptr,
                            std::vector<const ir::LogicalOp*>* filters = nullptr) {
    std::vector<const ir::LogicalOp*> passed;
    const ir::LogicalOp* at = &op;
    while (true) {
        const std::vector<const ir::LogicalOp*> inputs = at->inputs();
        if (inputs.empty()) return nullptr;
        at = inputs.front();
        if (const auto* hop = at->get_if<ir::Expand>()) {
            std::vector<std::string_view> tested;
            const LabelsOf middle[] = {{hop->dst, &tested}};
            for (const ir::LogicalOp* filter : passed) {
                if (!take_label_tests(*filter->get_if<ir::Filter>(), middle)) return nullptr;
            }
            if (labels != nullptr) *labels = std::move(tested);
            if (filters != nullptr) *filters = std::move(passed);
            return hop;
        }
        if (at->get_if<ir::Filter>() == nullptr) return nullptr;
        passed.push_back(at);
    }
}

}  // namespace

std::optional<ReachPlan> reach_plan(const ir::LogicalOp& op, const RecordSchema& input,
                                    std::span<const ir::LogicalOp* const> above) {
    const ir::Expand* expand = op.get_if<ir::Expand>();
    if (expand == nullptr) return std::nullopt;
    const ir::Expand* first = expand;
    const ir::Expand* second = nullptr;
    std::vector<std::string_view> middle;
    std::optional<bool> reads_end;
    // A Filter of the end's labels right above is tested by the search against the label sets, as the counts by
    // degree test the other ends, in place of a read of every end's row for it.
    std::vector<std::string_view> end_labels;
    const std::string_view end = expand->dst;
    if (!above.empty()) {
        const auto* filter = above.front()->get_if<ir::Filter>();
        const LabelsOf tested[] = {{end, &end_labels}};
        if (filter != nullptr && take_label_tests(*filter, tested) && !end_labels.empty()) {
            above = above.subspan(1);
        } else {
            end_labels.clear();
        }
    }
    if (expand->var_length) {
        // Exactly two hops are the pair of single hops through a middle nothing reads: the pair search, with
        // the walk as both of its hops.
        const bool is_two_hops = expand->min_hops == 2 && expand->max_hops == 2;
        if ((expand->min_hops > 1 && !is_two_hops) || !expand->rel_properties.empty() ||
            !binds_fresh(*expand, input)) {
            return std::nullopt;
        }
        if (is_two_hops) second = expand;
        const std::string_view hidden[] = {*expand->rel_variable};
        reads_end = reads_distinct_ends(above, expand->dst, hidden);
    } else {
        first = hop_below(op, &middle);
        second = expand;
        if (first != nullptr) reads_end = is_pair(*first, *second, input, above);
    }
    if (!reads_end) return std::nullopt;
    ReachPlan plan{first, second, *reads_end, *reads_end && expand_needs(*expand, above).node_labels,
                   std::move(middle), true, std::move(end_labels)};
    // A walk of exactly two hops is both hops of the pair: its relationships differ within it.
    if (second != nullptr && second != first) plan.hops_distinct = must_differ(*second, *first->rel_variable);
    return plan;
}

bool is_reach_pair_head(const ir::LogicalOp& op, const RecordSchema& input,
                        std::span<const ir::LogicalOp* const> above) {
    // The second hop: the first operator above past the Filters of the middle's labels.
    std::size_t at = 0;
    while (at < above.size() && above[at]->get_if<ir::Filter>() != nullptr) ++at;
    if (at == above.size()) return false;
    const auto* second = above[at]->get_if<ir::Expand>();
    if (second == nullptr || second->var_length) return false;
    std::vector<const ir::LogicalOp*> filters;
    const ir::Expand* first = hop_below(*above[at], nullptr, &filters);
    if (first == nullptr) return false;
    // `op` is the first hop or one of the Filters over it.
    if (first != op.get_if<ir::Expand>() && std::find(filters.begin(), filters.end(), &op) == filters.end()) {
        return false;
    }
    return is_pair(*first, *second, input, above.subspan(at + 1)).has_value();
}

}  // namespace quillmere::cypher::physical
