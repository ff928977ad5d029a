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

// What stands between the two hops of a pair: the first hop, the names the middle goes by (the first hop's
// destination, then each name a Project gives it on the way up, the second hop's source last), the labels the
// Filters between test of it, and those operators.
struct Between {
    const ir::Expand* first = nullptr;
    std::vector<std::string_view> middle_names;
    std::vector<std::string_view> labels;
    std::vector<const ir::LogicalOp*> passed;
};

// The name a Project of bare variables gives on as `name`, when every item of it is a bare variable under its
// own name but for the one it gives on as `name`; nothing for any other Project.
std::optional<std::string_view> projected_from(const ir::Project& project, std::string_view name) {
    std::optional<std::string_view> from;
    for (const ast::ReturnItem& item : project.items) {
        const auto* variable = item.expr.kind.get_if<ExprKind::Variable>();
        if (variable == nullptr) return std::nullopt;
        const std::string_view alias = item.alias ? std::string_view(*item.alias) : std::string_view(variable->name);
        if (alias == name) {
            from = variable->name;
        } else if (alias != variable->name) {
            return std::nullopt;
        }
    }
    return from;
}

// The first hop under the pair's second hop `second`: straight under it, or under operators that hand the middle
// on as it is: Filters testing only its labels (the search then tests them), Distincts, and Projects of bare
// variables, which may rename it. Those change only how often each middle comes and which columns come with it,
// which the readers reads_distinct_ends allows do not see.
std::optional<Between> hop_below(const ir::LogicalOp& second) {
    const ir::Expand* hop = second.get_if<ir::Expand>();
    if (hop == nullptr) return std::nullopt;
    Between between;
    std::string_view middle = hop->src;
    between.middle_names.push_back(middle);
    const ir::LogicalOp* at = &second;
    while (true) {
        const std::vector<const ir::LogicalOp*> inputs = at->inputs();
        if (inputs.empty()) return std::nullopt;
        at = inputs.front();
        if (const auto* first = at->get_if<ir::Expand>()) {
            if (first->dst != middle) return std::nullopt;
            between.first = first;
            std::reverse(between.middle_names.begin(), between.middle_names.end());
            return between;
        }
        if (const auto* filter = at->get_if<ir::Filter>()) {
            const LabelsOf tested[] = {{middle, &between.labels}};
            if (!take_label_tests(*filter, tested)) return std::nullopt;
        } else if (const auto* project = at->get_if<ir::Project>()) {
            const std::optional<std::string_view> from = projected_from(*project, middle);
            if (!from) return std::nullopt;
            if (*from != middle) {
                middle = *from;
                between.middle_names.push_back(middle);
            }
        } else if (at->get_if<ir::Distinct>() == nullptr) {
            return std::nullopt;
        }
        between.passed.push_back(at);
    }
}

bool names_any(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the pair `between` then `second` may be searched from an input of schema `input` (the first hop's
// input), as reads_distinct_ends answers; the middle, fresh there, is what keeps this from matching a second hop
// whose input is the first hop already built.
std::optional<bool> is_pair(const Between& between, const ir::Expand& second, const RecordSchema& input,
                            std::span<const ir::LogicalOp* const> above_second) {
    const ir::Expand& first = *between.first;
    if (!is_single_hop(first) || !is_single_hop(second)) return std::nullopt;
    std::vector<std::string_view> hidden = between.middle_names;
    if (!binds_fresh(first, input) || !second.rel_variable || *second.rel_variable == *first.rel_variable) {
        return std::nullopt;
    }
    hidden.push_back(*first.rel_variable);
    for (const std::string_view name : hidden) {
        if (input.contains(name)) return std::nullopt;
    }
    // The second hop's names are new to the pair: none is the input's, the middle or the first relationship.
    const std::string_view second_names[] = {second.dst, *second.rel_variable};
    for (const std::string_view name : second_names) {
        if (input.contains(name) || names_any(hidden, name)) return std::nullopt;
    }
    if (*second.rel_variable == second.dst) return std::nullopt;
    hidden.push_back(*second.rel_variable);
    return reads_distinct_ends(above_second, second.dst, hidden);
}

// The operators that stand between the two hops of a pair as hop_below passes them.
bool is_between_kind(const ir::LogicalOp& op) {
    return op.get_if<ir::Filter>() != nullptr || op.get_if<ir::Project>() != nullptr ||
           op.get_if<ir::Distinct>() != nullptr;
}

}  // namespace

std::optional<ReachPlan> reach_plan(const ir::LogicalOp& op, const RecordSchema& input,
                                    std::span<const ir::LogicalOp* const> above, std::size_t streamed) {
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
    if (!above.empty() && streamed > 0) {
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
        std::optional<Between> between = hop_below(op);
        if (!between) return std::nullopt;
        first = between->first;
        second = expand;
        middle = std::move(between->labels);
        reads_end = is_pair(*between, *second, input, above);
    }
    if (!reads_end) return std::nullopt;
    ReachPlan plan;
    plan.first = first;
    plan.second = second;
    plan.reads_end = *reads_end;
    plan.reads_labels = *reads_end && expand_needs(*expand, above).node_labels;
    plan.middle_labels = std::move(middle);
    plan.end_labels = std::move(end_labels);
    // A walk of exactly two hops is both hops of the pair: its relationships differ within it.
    if (second != nullptr && second != first) plan.hops_distinct = must_differ(*second, *first->rel_variable);
    return plan;
}

bool is_reach_pair_head(const ir::LogicalOp& op, const RecordSchema& input,
                        std::span<const ir::LogicalOp* const> above) {
    // The second hop: the first operator above past those that may stand between the hops.
    std::size_t at = 0;
    while (at < above.size() && is_between_kind(*above[at])) ++at;
    if (at == above.size()) return false;
    const auto* second = above[at]->get_if<ir::Expand>();
    if (second == nullptr || second->var_length) return false;
    const std::optional<Between> between = hop_below(*above[at]);
    if (!between) return false;
    // `op` is the first hop or one of the operators over it.
    if (between->first != op.get_if<ir::Expand>() &&
        std::find(between->passed.begin(), between->passed.end(), &op) == between->passed.end()) {
        return false;
    }
    return is_pair(*between, *second, input, above.subspan(at + 1)).has_value();
}

}  // namespace quillmere::cypher::physical
