// Where a chain starts, chosen on the plan: a chain of single hops from a scan, with the filters between them, is
// walked again from the node the counts rate cheapest to start at (pattern::cheaper_start, the rating the pattern
// planner starts its chains by), where the filters over a later hop make that node cheap to find: an equality on
// an indexed property, id(v) = e, a label of fewer nodes, or a node the rows around the chain bind. The filters
// go to the operator that binds what they read, and the new start becomes a seek by the seek passes' own code.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/helpers.h"
#include "cypher/planner/pass_index_seek.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/rewrite.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;

// One hop of a chain: the node it leaves and the one it reaches, and what it walks.
struct Hop {
    std::string src;
    std::string dst;
    std::optional<std::string> rel_variable;
    std::vector<std::string> rel_types;
    ast::RelDirection direction = ast::RelDirection::Outgoing;
};

// A conjunct of the chain's filters with the names it reads.
struct Conjunct {
    Expr expr;
    validation::Scope reads;
};

// A chain as the plan holds it: a Scan of its first node, then its hops and filters, lowest first.
struct Chain {
    std::string start;
    std::string start_label;
    std::vector<Hop> hops;
    std::vector<Conjunct> conjuncts;
};

ast::RelDirection reversed(ast::RelDirection direction) {
    if (direction == ast::RelDirection::Outgoing) return ast::RelDirection::Incoming;
    if (direction == ast::RelDirection::Incoming) return ast::RelDirection::Outgoing;
    return direction;
}

// Whether a conjunct may be tested at another place of the chain, on rows the others have or have not kept yet:
// a Boolean that cannot fail over `rows` (`id(v) = e` of an e that cannot fail counts as one).
bool is_movable(const Expr& conjunct, const LogicalOp& rows) {
    if (!is_boolean_kind(conjunct)) return false;
    if (const std::optional<helpers::IdEquality> equality = helpers::id_equality(conjunct)) {
        return !can_fail(*equality->value, rows);
    }
    return !can_fail(conjunct, rows);
}

// The labels a conjunct tests `variable` for (`v:L:M` or `'L' IN v.__labels`); empty for anything else.
std::vector<std::string> tested_labels(const Expr& conjunct, const std::string& variable) {
    if (const auto* test = conjunct.kind.get_if<ExprKind::HasLabel>()) {
        if (test->variable == variable) return test->labels;
        return {};
    }
    const auto* binary = conjunct.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr || binary->op != ast::BinOp::In) return {};
    const auto* labels = binary->right->kind.get_if<ExprKind::Property>();
    const auto* literal = binary->left->kind.get_if<ExprKind::Literal>();
    if (labels == nullptr || literal == nullptr || labels->variable != variable || labels->key != "__labels") return {};
    const auto* text = literal->value.get_if<ast::LiteralValue::String>();
    if (text == nullptr) return {};
    return {text->value};
}

// The chain whose top is `top`, when `top` heads Filters of movable conjuncts and single hops down to a Scan
// (none at all: a scan under its filters), every name bound once. `stop` is set to the operator the walk stopped at.
std::optional<Chain> chain_at(LogicalOp& top, LogicalOp*& stop) {
    std::vector<const LogicalOp*> ops;
    LogicalOp* at = &top;
    while (true) {
        if (!at->subplans().empty()) break;
        if (const auto* filter = at->get_if<ir::Filter>()) {
            const std::vector<Expr> parts = helpers::decompose_conjuncts(filter->predicate);
            const LogicalOp& rows = *filter->input;
            if (!std::all_of(parts.begin(), parts.end(), [&rows](const Expr& part) { return is_movable(part, rows); })) {
                break;
            }
            ops.push_back(at);
            at = filter->input.get();
            continue;
        }
        if (auto* expand = at->get_if<ir::Expand>()) {
            if (expand->var_length || expand->min_hops != 1 || expand->max_hops != 1 ||
                !expand->rel_properties.empty() || expand->distinct_from) {
                break;
            }
            ops.push_back(at);
            at = expand->input.get();
            continue;
        }
        break;
    }
    stop = at;
    const auto* scan = at->get_if<ir::Scan>();
    if (scan == nullptr || !at->subplans().empty()) return std::nullopt;
    Chain chain{scan->variable, scan->label, {}, {}};
    validation::Scope names{scan->variable};
    for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
        if (const auto* expand = (*op)->get_if<ir::Expand>()) {
            if (!names.contains(expand->src) || !names.insert(expand->dst).second) return std::nullopt;
            if (expand->rel_variable && !names.insert(*expand->rel_variable).second) return std::nullopt;
            chain.hops.push_back(
                Hop{expand->src, expand->dst, expand->rel_variable, expand->rel_types, expand->direction});
            continue;
        }
        for (Expr& part : helpers::decompose_conjuncts((*op)->get_if<ir::Filter>()->predicate)) {
            std::optional<validation::Scope> reads = names_read(part);
            if (!reads) return std::nullopt;
            chain.conjuncts.push_back(Conjunct{std::move(part), std::move(*reads)});
        }
    }
    return chain;
}

// The chain's nodes in walk order along its relationships, from one end to the other, and the hop joining each
// node to the next. Nothing when the hops do not make one line (a node with three relationships).
struct Line {
    std::vector<std::string> nodes;
    std::vector<const Hop*> hops;  // hops[i] joins nodes[i] and nodes[i + 1]
};

std::optional<Line> line_of(const Chain& chain) {
    std::map<std::string, std::vector<const Hop*>, std::less<>> touching;
    touching[chain.start];
    for (const Hop& hop : chain.hops) {
        touching[hop.src].push_back(&hop);
        touching[hop.dst].push_back(&hop);
    }
    for (const auto& entry : touching) {
        if (entry.second.size() > 2) return std::nullopt;
    }
    // From the first node where that is an end; else from the end the walk reached last.
    std::string end = chain.start;
    if (touching[end].size() != 1) {
        for (const Hop& hop : chain.hops) {
            if (touching[hop.dst].size() == 1) end = hop.dst;
        }
    }
    Line line;
    line.nodes.push_back(end);
    const Hop* came = nullptr;
    while (true) {
        const std::vector<const Hop*>& hops = touching[line.nodes.back()];
        const auto next = std::find_if(hops.begin(), hops.end(), [came](const Hop* hop) { return hop != came; });
        if (next == hops.end()) break;
        came = *next;
        line.hops.push_back(came);
        line.nodes.push_back(came->src == line.nodes[line.nodes.size() - 1] ? came->dst : came->src);
    }
    if (line.hops.size() != chain.hops.size()) return std::nullopt;
    return line;
}

// The pattern the chain matches, as the pattern planner rates it: each node with the labels the scan and the
// filters give it (the scan's first) and the equalities with keys (values read before the chain) as inline
// properties.
ast::Pattern pattern_of(const Chain& chain, const Line& line, const validation::Scope& outside) {
    ast::Pattern pattern;
    for (std::size_t at = 0; at < line.nodes.size(); ++at) {
        const std::string& name = line.nodes[at];
        ast::NodePattern node;
        node.variable = name;
        if (name == chain.start && !chain.start_label.empty()) node.labels.push_back(chain.start_label);
        for (const Conjunct& conjunct : chain.conjuncts) {
            for (std::string& label : tested_labels(conjunct.expr, name)) {
                if (std::find(node.labels.begin(), node.labels.end(), label) == node.labels.end()) {
                    node.labels.push_back(std::move(label));
                }
            }
            const auto* binary = conjunct.expr.kind.get_if<ExprKind::BinaryOp>();
            if (binary == nullptr || binary->op != ast::BinOp::Eq) continue;
            const auto* property = binary->left->kind.get_if<ExprKind::Property>();
            if (property == nullptr || property->variable != name || property->key.starts_with("__") ||
                node.properties.contains(property->key) || !helpers::is_outer_key_expression(*binary->right, outside)) {
                continue;
            }
            node.properties.insert_or_assign(property->key, binary->right->clone());
        }
        pattern.elements.emplace_back(std::move(node));
        if (at == line.hops.size()) break;
        const Hop& hop = *line.hops[at];
        ast::RelPattern rel;
        rel.variable = hop.rel_variable;
        rel.rel_types = hop.rel_types;
        rel.direction = hop.src == name ? hop.direction : reversed(hop.direction);
        pattern.elements.emplace_back(std::move(rel));
    }
    return pattern;
}

// The nodes of the chain bound before it (by the rows around it) or found by `id(v) = e` of literals and
// parameters: each starts a walk as one node.
validation::Scope found_directly(const Chain& chain, const Line& line, const validation::Scope& outside) {
    validation::Scope found;
    for (const std::string& name : line.nodes) {
        if (outside.contains(name)) found.insert(name);
    }
    for (const Conjunct& conjunct : chain.conjuncts) {
        const std::optional<helpers::IdEquality> equality = helpers::id_equality(conjunct.expr);
        if (equality && std::find(line.nodes.begin(), line.nodes.end(), *equality->variable) != line.nodes.end() &&
            helpers::is_outer_key_expression(*equality->value, validation::Scope{})) {
            found.insert(*equality->variable);
        }
    }
    return found;
}

// Builds the chain again from the node `pattern` places at `choice.start`, as the pattern planner walks it.
class Rebuild {
  public:
    Rebuild(const Chain& chain, const Line& line, const ast::Pattern& pattern, const validation::Scope& outside)
        : line_(line), pattern_(pattern), bound_(outside) {
        for (const Conjunct& conjunct : chain.conjuncts) {
            pending_.push_back(Conjunct{conjunct.expr.clone(), conjunct.reads});
        }
        // The old start's label is a test of its node once another node starts.
        if (!chain.start_label.empty()) {
            pending_.insert(pending_.begin(),
                            Conjunct{helpers::label_test(chain.start, chain.start_label), {chain.start}});
        }
    }

    Result<ir::OpPtr> run(const pattern::StartChoice& choice) {
        const std::size_t start = choice.start;
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan, scan(start));
        const auto seeks = [&](std::size_t hop) { return hop < choice.seeks.size() && choice.seeks[hop]; };
        for (std::size_t hop = start; hop < line_.hops.size(); ++hop) {
            QM_ASSIGN_OR_RETURN(plan, walk(std::move(plan), hop, hop, hop + 1, seeks(hop)));
        }
        for (std::size_t hop = start; hop-- > 0;) {
            QM_ASSIGN_OR_RETURN(plan, walk(std::move(plan), hop, hop + 1, hop, seeks(hop)));
        }
        // Nothing should be left; whatever is stands over the whole chain.
        std::vector<Expr> rest;
        for (Conjunct& conjunct : pending_) rest.push_back(std::move(conjunct.expr));
        pending_.clear();
        return filter(std::move(plan), std::move(rest));
    }

  private:
    const ast::NodePattern& node(std::size_t at) const { return pattern_.elements[2 * at].get<ast::NodePattern>(); }

    // A Scan of node `at` by its first label (the label's own test goes) under the conjuncts it can test.
    Result<ir::OpPtr> scan(std::size_t at) {
        const std::string& name = line_.nodes[at];
        const std::vector<std::string>& labels = node(at).labels;
        // A node the rows around the chain bind is read from the row; its labels stay tests.
        const bool is_outside = bound_.contains(name);
        const std::string label = labels.empty() || is_outside ? std::string() : labels.front();
        if (!label.empty()) {
            std::erase_if(pending_, [&](const Conjunct& conjunct) {
                return tested_labels(conjunct.expr, name) == std::vector<std::string>{label};
            });
        }
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan, LogicalOp::make(ir::Scan{label, name}));
        bound_.insert(name);
        return place(std::move(plan));
    }

    // The hop `hop` from node `from` to node `to`; `seek`: node `to` is read by its own scan beside the rows and
    // the hop ends at it.
    Result<ir::OpPtr> walk(ir::OpPtr plan, std::size_t hop, std::size_t from, std::size_t to, bool seek) {
        if (seek) {
            validation::Scope kept = bound_;
            bound_ = outside_of_chain();
            QM_ASSIGN_OR_RETURN(ir::OpPtr found, scan(to));
            bound_.merge(kept);
            QM_ASSIGN_OR_RETURN(plan, LogicalOp::make(ir::CrossProduct{std::move(plan), std::move(found), false}));
        }
        const Hop& walked = *line_.hops[hop];
        ir::Expand expand;
        expand.input = std::move(plan);
        expand.src = line_.nodes[from];
        expand.dst = line_.nodes[to];
        expand.rel_variable = walked.rel_variable;
        expand.rel_types = walked.rel_types;
        expand.direction = walked.src == expand.src ? walked.direction : reversed(walked.direction);
        QM_ASSIGN_OR_RETURN(plan, LogicalOp::make(std::move(expand)));
        bound_.insert(line_.nodes[to]);
        if (walked.rel_variable) bound_.insert(*walked.rel_variable);
        return place(std::move(plan));
    }

    // The names bound around the chain: those bound now but the chain's own.
    validation::Scope outside_of_chain() const {
        validation::Scope outside = bound_;
        for (const std::string& name : line_.nodes) outside.erase(name);
        for (const Hop* hop : line_.hops) {
            if (hop->rel_variable) outside.erase(*hop->rel_variable);
        }
        return outside;
    }

    // The conjuncts whose names are all bound now, in their order, in one Filter over `plan`.
    Result<ir::OpPtr> place(ir::OpPtr plan) {
        std::vector<Expr> ready;
        std::vector<Conjunct> later;
        for (Conjunct& conjunct : pending_) {
            const bool is_ready = std::all_of(conjunct.reads.begin(), conjunct.reads.end(),
                                              [&](const std::string& name) { return bound_.contains(name); });
            if (is_ready) {
                ready.push_back(std::move(conjunct.expr));
            } else {
                later.push_back(std::move(conjunct));
            }
        }
        pending_ = std::move(later);
        return filter(std::move(plan), std::move(ready));
    }

    static Result<ir::OpPtr> filter(ir::OpPtr plan, std::vector<Expr> parts) {
        QM_ASSIGN_OR_RETURN(std::optional<Expr> predicate, helpers::rebuild_conjunction(std::move(parts)));
        if (!predicate) return plan;
        return LogicalOp::make(ir::Filter{std::move(plan), std::move(*predicate)});
    }

    const Line& line_;
    const ast::Pattern& pattern_;
    validation::Scope bound_;
    std::vector<Conjunct> pending_;
};

// Walks the chain headed by `top` from its cheapest start, in place; unchanged where that is where it starts.
void restart(const PassContext& context, cost::GraphCounts& counts, LogicalOp& top, const Chain& chain,
             const validation::Scope& outside) {
    const std::optional<Line> line = line_of(chain);
    if (!line) return;
    const ast::Pattern pattern = pattern_of(chain, *line, outside);
    const validation::Scope found = found_directly(chain, *line, outside);
    const std::size_t current =
        static_cast<std::size_t>(std::find(line->nodes.begin(), line->nodes.end(), chain.start) - line->nodes.begin());
    std::optional<pattern::StartChoice> choice =
        pattern::cheaper_start(context.conn, counts, pattern, current, found, &outside);
    // Where the start stays, a label only a filter tests is the label its scan reads (and seeks by).
    const std::vector<std::string>& labels = pattern.elements[2 * current].get<ast::NodePattern>().labels;
    if (!choice && chain.start_label.empty() && !labels.empty() && !outside.contains(chain.start)) {
        choice = pattern::StartChoice{current, {}};
    }
    if (!choice) return;
    Result<ir::OpPtr> rebuilt = Rebuild(chain, *line, pattern, outside).run(*choice);
    if (!rebuilt.ok()) return;
    ir::OpPtr plan = std::move(rebuilt).value();
    // The new start, and a far node a hop seeks, become lookups as the seek passes make them; a node the rows
    // around the chain bind stays a scan, which reads the row's node.
    if (!outside.contains(line->nodes[choice->start])) rewrite_id_filter_to_lookup(*plan);
    const PassContext seeking{context.conn, context.scores_read, &outside};
    index_seek(seeking, *plan);
    top.payload() = std::move(plan->payload());
    static_cast<void>(top.refresh_height());
}

// The names bound around an operator: those bound outside the plan and by the left sides of the joins whose
// right side it stands in. `is_known` false: some left side binds names the plan does not tell.
struct Around {
    bool is_known = true;
    validation::Scope names;
};

}  // namespace

void chain_start(const PassContext& context, LogicalOp& plan) {
    cost::GraphCounts counts(context.conn);
    auto top_level = std::make_shared<Around>();
    if (context.bound_outside != nullptr) top_level->names = *context.bound_outside;
    struct Item {
        LogicalOp* op;
        std::shared_ptr<const Around> around;
    };
    std::vector<Item> pending{{&plan, top_level}};
    while (!pending.empty()) {
        Item item = std::move(pending.back());
        pending.pop_back();
        LogicalOp* stop = nullptr;
        if (std::optional<Chain> chain = chain_at(*item.op, stop)) {
            if (item.around->is_known) restart(context, counts, *item.op, *chain, item.around->names);
            continue;  // a chain ends at its scan
        }
        LogicalOp& op = *stop;  // a chain headed between `item.op` and `stop` would end at `stop` as well
        const ir::OpPtr* left = nullptr;
        if (auto* join = op.get_if<ir::CorrelatedJoin>()) left = &join->left;
        if (auto* outer = op.get_if<ir::LeftOuterJoin>()) left = &outer->left;
        for (LogicalOp* input : op.inputs()) {
            std::shared_ptr<const Around> around = item.around;
            if (left != nullptr && input != left->get()) {
                auto inner = std::make_shared<Around>(*item.around);
                if (std::optional<NameSet> names = names_bound(**left)) {
                    inner->names.insert(names->begin(), names->end());
                } else {
                    inner->is_known = false;
                }
                around = std::move(inner);
            }
            pending.push_back({input, std::move(around)});
        }
    }
    post_order(plan, [](LogicalOp&) {});
}

}  // namespace quillmere::cypher::planner::passes
