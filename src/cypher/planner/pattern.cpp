// Pattern planning: chains for ordinary patterns, their order and joins, shortest paths and named paths.
#include "cypher/planner/pattern.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cypher/planner/anon.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"

namespace quillmere::cypher::planner::pattern {

namespace {

std::string anon_node_name() { return "_anon_" + std::to_string(take_anon_number()); }
std::string anon_rel_name() { return "_anon_rel_" + std::to_string(take_anon_number()); }

Result<ir::OpPtr> wrap_filter(ir::OpPtr plan, ast::Expr predicate) {
    return ir::LogicalOp::make(ir::Filter{std::move(plan), std::move(predicate)});
}

// The labels (but empty ones) and the inline properties of `node`, tested on `variable` above `plan`.
Result<ir::OpPtr> filter_node(ir::OpPtr plan, const ast::NodePattern& node, std::string_view variable) {
    for (const std::string& label : node.labels) {
        if (label.empty()) continue;
        QM_ASSIGN_OR_RETURN(plan, wrap_filter(std::move(plan), helpers::label_test(variable, label)));
    }
    if (!node.properties.empty()) {
        QM_ASSIGN_OR_RETURN(ast::Expr predicate, helpers::properties_to_filter(variable, node.properties));
        QM_ASSIGN_OR_RETURN(plan, wrap_filter(std::move(plan), std::move(predicate)));
    }
    return plan;
}

// The name of a relationship: its own, else a fresh one. Two unnamed relationships never share a name, inside
// named paths too, so the uniqueness test of their MATCH sees each of them.
std::string rel_name(const ast::RelPattern& rel) { return rel.variable ? *rel.variable : anon_rel_name(); }

// The Expand from `src` over `rel` to `dst` (the node `next`) and the Filters of `next` and of a single hop's
// inline properties. `reversed`: the chain walks the relationship from its written end, so the walk takes the
// opposite direction; the relationship and its properties are the same either way.
Result<ir::OpPtr> expand_to(ir::OpPtr plan, std::string src, const ast::RelPattern& rel, const ast::NodePattern& next,
                            const std::string& dst, const std::string& rel_variable, bool reversed,
                            std::optional<std::vector<std::string>> distinct_from) {
    ir::Expand expand;
    expand.distinct_from = std::move(distinct_from);
    expand.input = std::move(plan);
    expand.src = std::move(src);
    expand.dst = dst;
    expand.rel_variable = rel_variable;
    expand.rel_types = rel.rel_types;
    expand.direction = rel.direction;
    if (reversed && rel.direction != ast::RelDirection::Undirected) {
        expand.direction = rel.direction == ast::RelDirection::Outgoing ? ast::RelDirection::Incoming
                                                                        : ast::RelDirection::Outgoing;
    }
    if (rel.var_length) {
        expand.min_hops = rel.var_length->first;
        expand.max_hops = rel.var_length->second;
        expand.var_length = true;
        expand.rel_properties = rel.properties.clone();  // tested on every hop
    }
    QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(std::move(expand)));
    QM_ASSIGN_OR_RETURN(plan, filter_node(std::move(plan), next, dst));
    if (!rel.var_length && !rel.properties.empty()) {
        QM_ASSIGN_OR_RETURN(ast::Expr predicate, helpers::properties_to_filter(rel_variable, rel.properties));
        QM_ASSIGN_OR_RETURN(plan, wrap_filter(std::move(plan), std::move(predicate)));
    }
    return plan;
}

// Binds one end of a shortest path under `name`. An end that the plan so far binds by its written variable is
// tested for its labels and inline properties; any other end is scanned and joined in, so that neither is lost.
Result<ir::OpPtr> bind_shortest_path_end(storage::sqlite::Connection& conn, ir::OpPtr plan,
                                         const ast::NodePattern& node, const std::string& name,
                                         validation::Scope& bound) {
    if (node.variable && bound.contains(*node.variable)) return filter_node(std::move(plan), node, name);
    QM_ASSIGN_OR_RETURN(ir::OpPtr scan, plan_node_scan(conn, node, name));
    if (node.variable) bound.insert(*node.variable);
    if (plan == nullptr) return scan;
    return ir::LogicalOp::make(ir::CrossProduct{std::move(plan), std::move(scan), false});
}

Status check_shortest_path_shape(const ast::Pattern& pattern) {
    const auto& elements = pattern.elements;
    if (elements.size() != 3) return messages::shortest_path_shape();
    if (!elements[0].is<ast::NodePattern>()) return messages::shortest_path_start();
    if (elements[1].is<ast::NodePattern>()) return messages::shortest_path_relationship();
    if (!elements[2].is<ast::NodePattern>()) return messages::shortest_path_end();
    const auto& rel = elements[1].get<ast::RelPattern>();
    // The search takes the shortest path of at least one hop (or the start itself); it cannot skip lengths.
    if (rel.var_length && rel.var_length->first > 1) return messages::shortest_path_min_hops();
    if (!rel.properties.empty()) return messages::shortest_path_rel_properties();
    return {};
}

Result<ir::OpPtr> plan_shortest_path(storage::sqlite::Connection& conn, ir::OpPtr plan, const ast::Pattern& pattern,
                                     validation::Scope& bound) {
    QM_TRY(check_shortest_path_shape(pattern));
    const auto& first = pattern.elements[0].get<ast::NodePattern>();
    const auto& rel = pattern.elements[1].get<ast::RelPattern>();
    const auto& last = pattern.elements[2].get<ast::NodePattern>();

    ir::ShortestPath shortest;
    shortest.src = first.variable ? *first.variable : "_sp_src";
    shortest.dst = last.variable ? *last.variable : "_sp_dst";
    shortest.path_variable = pattern.path_variable ? *pattern.path_variable : "_path";
    shortest.rel_types = rel.rel_types;
    shortest.max_hops = rel.var_length ? rel.var_length->second : std::numeric_limits<std::uint32_t>::max();
    shortest.all = pattern.shortest_path_mode == ast::ShortestPathMode::All;
    shortest.direction = rel.direction;

    QM_ASSIGN_OR_RETURN(plan, bind_shortest_path_end(conn, std::move(plan), first, shortest.src, bound));
    QM_ASSIGN_OR_RETURN(plan, bind_shortest_path_end(conn, std::move(plan), last, shortest.dst, bound));
    shortest.input = std::move(plan);
    if (pattern.path_variable) bound.insert(*pattern.path_variable);
    return ir::LogicalOp::make(std::move(shortest));
}

// A pattern is a chain node (rel node)*; the errors name the first place where it is not.
Status check_chain_shape(const ast::Pattern& pattern) {
    const auto& elements = pattern.elements;
    if (elements.empty()) return messages::empty_pattern();
    for (std::size_t position = 0; position < elements.size(); ++position) {
        const bool is_node = elements[position].is<ast::NodePattern>();
        if (is_node == (position % 2 == 0)) continue;
        if (position == 0) {
            const bool has_next_node = elements.size() > 1 && elements[1].is<ast::NodePattern>();
            return has_next_node ? messages::pattern_without_start_node() : messages::relationship_without_node();
        }
        // A node where a relationship belongs, or a relationship where its end node belongs.
        return messages::relationship_without_node();
    }
    if (elements.size() % 2 == 0) return messages::relationship_without_node();
    return {};
}

// The node at `index` (by place among the pattern's nodes) with the labels and inline properties of every other
// node of the pattern that shares its variable (a cycle names its first node again at its end): what a walk
// starting there may read it by. The node as written where two of them give one key different values.
ast::NodePattern start_node_of(const ast::Pattern& pattern, std::size_t index) {
    const auto& elements = pattern.elements;
    const auto& node = elements[2 * index].get<ast::NodePattern>();
    ast::NodePattern merged = node.clone();
    if (!node.variable) return merged;
    for (std::size_t position = 0; position < elements.size(); position += 2) {
        const auto& other = elements[position].get<ast::NodePattern>();
        if (position == 2 * index || other.variable != node.variable) continue;
        for (const auto& [key, expr] : other.properties) {
            const ast::Expr* held = merged.properties.find(key);
            if (held != nullptr && !(*held == expr)) return node.clone();
        }
        for (const std::string& label : other.labels) {
            if (std::find(merged.labels.begin(), merged.labels.end(), label) == merged.labels.end()) {
                merged.labels.push_back(label);
            }
        }
        for (const auto& [key, expr] : other.properties) {
            if (!merged.properties.contains(key)) merged.properties.insert_or_assign(key, expr.clone());
        }
    }
    return merged;
}

const std::string& first_label(const ast::NodePattern& node) {
    static const std::string none;
    return node.labels.empty() ? none : node.labels.front();
}

// The share of the rows reaching `node` over a hop that its labels and inline properties keep.
double node_share(cost::GraphCounts& counts, const ast::NodePattern& node) {
    double share = 1.0;
    for (const std::string& label : node.labels) share *= counts.label_share(label);
    for (std::size_t i = 0; i < node.properties.size(); ++i) share *= cost::kFilterShare;
    return share;
}

// The rows an index seek is taken to find at most: no count of distinct keys is kept.
constexpr double kSeekRows = 10.0;
// The rows a label without nodes now is taken to give: a few, above a node bound before (never 0, which would
// rate the whole chain as free, should the plan outlive the label's emptiness).
constexpr double kEmptyLabelRows = 2.0;

// The nodes the start of a chain reads and gives for each row before it: 1 for a node bound before; for an
// index seek the share one predicate keeps of its label's nodes, from 1 to kSeekRows (far below a scan of the
// label); kEmptyLabelRows for a label that holds no node now; else the nodes of its first label (every node
// without one), of which it gives the share its other labels and its inline properties keep.
struct StartRows {
    double read = 0.0;  // the nodes the start reads
    double rows = 0.0;  // those it gives
};

StartRows start_rows(storage::sqlite::Connection& conn, cost::GraphCounts& counts, const ast::NodePattern& node,
                     const validation::Scope& bound, const validation::Scope* outer) {
    if (node.variable && bound.contains(*node.variable)) return {1.0, 1.0};
    const std::string& label = first_label(node);
    if (!label.empty() && counts.reads_empty(label)) return {kEmptyLabelRows, kEmptyLabelRows};
    const double scanned = counts.scan_rows(label);
    if (has_index_seek(conn, node, outer)) {
        const double found = std::clamp(scanned * cost::kFilterShare, 1.0, kSeekRows);
        return {found, found};
    }
    double rows = scanned;
    for (std::size_t i = 1; i < node.labels.size(); ++i) rows *= counts.label_share(node.labels[i]);
    for (std::size_t i = 0; i < node.properties.size(); ++i) rows *= cost::kFilterShare;
    return {scanned, rows};
}

// What the chain of `pattern` costs walked from its node `start` (as plan_chain_from walks it): the nodes the
// start reads, then for each hop the relationships it reads (the rows reaching it times the fan-out of the node it
// leaves, summed over a walk's lengths), those read from their end node weighted by kIncomingReadWeight where
// the counts give the fan-out. The
// rows a hop gives are those it reads times the share the next node keeps, or, where that node is bound already
// (before the chain or earlier on it), over the nodes of its label.
// A single hop to a node an index seek finds may instead seek that node for each row reaching the hop and test
// the relationships between the two (one read of the source's relationships for each pair): the seek's nodes
// and the pairs are read, and the pairs a relationship joins are given. The cheaper of the two is taken.
struct ChainCost {
    double cost = 0.0;
    double start_read = 0.0;  // the nodes the start reads
    bool is_known = true;     // whether the counts gave every hop's fan-out
    std::vector<bool> seeks;  // by relationship: whether the hop seeks its far node and tests the pairs
};

ChainCost chain_cost(storage::sqlite::Connection& conn, cost::GraphCounts& counts, const ast::Pattern& pattern,
                     std::size_t start, const validation::Scope& bound, const validation::Scope* outer) {
    const auto& elements = pattern.elements;
    const auto node_at = [&](std::size_t index) -> const ast::NodePattern& {
        return elements[2 * index].get<ast::NodePattern>();
    };
    const ast::NodePattern first = start_node_of(pattern, start);
    const StartRows started = start_rows(conn, counts, first, bound, outer);
    double rows = started.rows;
    double cost = started.read;
    bool is_known = true;
    validation::Scope walked;
    if (first.variable) walked.insert(*first.variable);
    std::vector<bool> seeks(elements.size() / 2, false);
    const auto hop = [&](std::size_t rel_index, const ast::NodePattern& from, const ast::RelPattern& rel,
                         std::size_t to_index, bool reversed) {
        const ast::NodePattern& to = node_at(to_index);
        ast::RelDirection direction = rel.direction;
        if (reversed && direction != ast::RelDirection::Undirected) {
            direction = direction == ast::RelDirection::Outgoing ? ast::RelDirection::Incoming
                                                                 : ast::RelDirection::Outgoing;
        }
        const std::optional<double> known = counts.known_fan_out(first_label(from), rel.rel_types, direction);
        is_known = is_known && known.has_value();
        const double fan_out = known ? *known : counts.fan_out(first_label(from), rel.rel_types, direction);
        double reached = fan_out;
        if (rel.var_length) {
            const double later = counts.fan_out(std::string(), rel.rel_types, direction);
            reached = cost::walk_factor(fan_out, later, rel.var_length->first, rel.var_length->second);
        }
        const double read = rows * reached;
        // A guessed fan-out is no ground to prefer one direction: the written order decides among equals then.
        const bool is_dearer = known && direction == ast::RelDirection::Incoming;
        const double walk_cost = is_dearer ? read * cost::kIncomingReadWeight : read;
        const bool is_into = to.variable && (bound.contains(*to.variable) || walked.contains(*to.variable));
        double seek_cost = std::numeric_limits<double>::infinity();
        double pairs = 0.0;
        if (!is_into && !rel.var_length && known) {
            const ast::NodePattern far = start_node_of(pattern, to_index);
            if (has_index_seek(conn, far, outer)) {
                const double found = start_rows(conn, counts, far, bound, outer).read;
                pairs = rows * found;
                seek_cost = rows * found + pairs;
            }
        }
        if (seek_cost < walk_cost) {
            seeks[rel_index] = true;
            cost += seek_cost;
            rows = pairs * reached / counts.scan_rows(first_label(to));
        } else {
            cost += walk_cost;
            rows = read;
            rows *= is_into ? 1.0 / counts.scan_rows(first_label(to)) : node_share(counts, to);
        }
        for (std::size_t i = 0; i < rel.properties.size(); ++i) rows *= cost::kFilterShare;
        if (to.variable) walked.insert(*to.variable);
    };
    const std::size_t rels = elements.size() / 2;
    for (std::size_t index = start; index < rels; ++index) {
        hop(index, index == start ? first : node_at(index), elements[2 * index + 1].get<ast::RelPattern>(),
            index + 1, false);
    }
    for (std::size_t index = start; index-- > 0;) {
        hop(index, index + 1 == start ? first : node_at(index + 1), elements[2 * index + 1].get<ast::RelPattern>(),
            index, true);
    }
    return {cost, started.read, is_known, std::move(seeks)};
}

// Whether `node` starts a chain without a scan: bound before, found by an index seek, or of a label without
// nodes now.
bool is_found_directly(storage::sqlite::Connection& conn, cost::GraphCounts& counts, const ast::NodePattern& node,
                       const validation::Scope& bound, const validation::Scope* outer) {
    if (node.variable && bound.contains(*node.variable)) return true;
    const std::string& label = first_label(node);
    return (!label.empty() && counts.reads_empty(label)) || has_index_seek(conn, node, outer);
}

// The node (by its place among the pattern's nodes) the chain starts at: the one whose walk costs least
// (chain_cost), the earliest written among equals. A node a scan would start (is_found_directly false) is a
// candidate only at an end of the chain: a chain read from an end is the one the counting plans (a two-hop count
// by its middle node, the distinct ends of a walk) take, and from the middle every node fans out both ways. A
// relationship walked from its written end would list its hops backwards, so the start never lies beyond a
// variable-length relationship whose list a name (its own or the path's) exposes.
struct ChainChoice {
    std::size_t start = 0;
    std::vector<bool> seeks;  // by relationship, as ChainCost::seeks; empty: every hop walks
};

ChainChoice choose_start(storage::sqlite::Connection& conn, cost::GraphCounts& counts, const ast::Pattern& pattern,
                         const validation::Scope& bound, const validation::Scope* outer) {
    const auto& elements = pattern.elements;
    std::size_t last_candidate = elements.size() / 2;
    for (std::size_t rel_index = 0; rel_index < elements.size() / 2; ++rel_index) {
        const auto& rel = elements[2 * rel_index + 1].get<ast::RelPattern>();
        if (rel.var_length && (rel.variable || pattern.path_variable)) {
            last_candidate = rel_index;
            break;
        }
    }
    const std::size_t last_node = elements.size() / 2;
    std::vector<std::pair<std::size_t, ChainCost>> candidates;
    for (std::size_t node_index = 0; node_index <= last_candidate; ++node_index) {
        if (node_index != 0 && node_index != last_node &&
            !is_found_directly(conn, counts, start_node_of(pattern, node_index), bound, outer)) {
            continue;
        }
        candidates.emplace_back(node_index, chain_cost(conn, counts, pattern, node_index, bound, outer));
    }
    // Where the counts leave a hop's fan-out unknown, the hops are a guess alike from every start: the starts are
    // compared by the nodes they read alone.
    const bool is_known = std::all_of(candidates.begin(), candidates.end(),
                                      [](const auto& candidate) { return candidate.second.is_known; });
    const auto key = [is_known](const ChainCost& cost) { return is_known ? cost.cost : cost.start_read; };
    std::size_t best = 0;
    double best_cost = key(candidates.front().second);
    for (std::size_t at = 0; at < candidates.size(); ++at) {
        // A relative margin: the same cost reached by another sum of the same terms is a tie.
        if (key(candidates[at].second) < best_cost * (1.0 - 1e-9)) {
            best = at;
            best_cost = key(candidates[at].second);
        }
    }
    ChainChoice chosen{candidates[best].first, {}};
    if (is_known) chosen.seeks = std::move(candidates[best].second.seeks);
    return chosen;
}

// What each hop of a chain joining clauses must differ from (ir::Expand::distinct_from): the relationships of
// its own clause walked before it, listed only where those are not all the relationships walked before it.
class HopUniqueness {
  public:
    // `clauses`: the clause of each relationship by place in the pattern; empty for a chain of one clause.
    HopUniqueness(std::span<const std::string> rel_names, std::span<const std::uint32_t> clauses)
        : rel_names_(rel_names), clauses_(clauses) {
        if (clauses_.empty()) return;
        is_one_clause_ = std::all_of(clauses_.begin(), clauses_.end(),
                                     [first = clauses_.front()](std::uint32_t clause) { return clause == first; });
        if (is_one_clause_) return;
        for (std::size_t at = 0; at < rel_names_.size(); ++at) {
            std::vector<std::uint32_t>& written_in = clauses_of_[rel_names_[at]];
            if (std::find(written_in.begin(), written_in.end(), clauses_[at]) == written_in.end()) {
                written_in.push_back(clauses_[at]);
            }
        }
    }

    // The list of the hop over relationship `index`, then notes it as walked. Linear in the hops walked before.
    std::optional<std::vector<std::string>> walk(std::size_t index) {
        std::optional<std::vector<std::string>> listed;
        if (!clauses_.empty() && !is_one_clause_) {
            const std::string& own = rel_names_[index];
            const std::uint32_t clause = clauses_[index];
            const bool leaves_out = std::any_of(walked_.begin(), walked_.end(), [&](std::size_t earlier) {
                return rel_names_[earlier] != own && !shares_clause(rel_names_[earlier], clause);
            });
            if (leaves_out) {
                std::vector<std::string> same_clause;
                std::unordered_set<std::string_view> seen;
                for (const std::size_t earlier : walked_) {
                    const std::string& name = rel_names_[earlier];
                    if (name != own && shares_clause(name, clause) && seen.insert(name).second) {
                        same_clause.push_back(name);
                    }
                }
                listed = std::move(same_clause);
            }
        }
        walked_.push_back(index);
        return listed;
    }

  private:
    // Whether relationship variable `name` is written in `clause` (a name may stand in several clauses).
    bool shares_clause(const std::string& name, std::uint32_t clause) const {
        const auto found = clauses_of_.find(name);
        return found != clauses_of_.end() &&
               std::find(found->second.begin(), found->second.end(), clause) != found->second.end();
    }

    std::span<const std::string> rel_names_;
    std::span<const std::uint32_t> clauses_;
    bool is_one_clause_ = false;  // every hop of one clause: each avoids every one walked before it
    std::unordered_map<std::string, std::vector<std::uint32_t>> clauses_of_;  // by name, where clauses differ
    std::vector<std::size_t> walked_;
};

// The chain of a pattern from its node `start` (by place among the nodes): first onward along the
// written order, then back towards the first node over relationships walked from their written end. Names are
// taken in the order the written walk takes them, so a name is the same whichever node starts. `clauses`: the
// MATCH clause of each relationship where the pattern joins several (empty: one clause). `seeks`: by
// relationship, the hops whose far node is read by its own seek beside the rows so far, the hop then ending at
// the node sought (empty: none).
Result<ir::OpPtr> plan_chain_from(storage::sqlite::Connection& conn, const ast::Pattern& pattern, std::size_t start,
                                  const validation::Scope* outer, std::span<const std::uint32_t> clauses = {},
                                  const std::vector<bool>& seeks = {}) {
    const auto& elements = pattern.elements;
    const bool has_path_variable = pattern.path_variable.has_value();
    auto node_at = [&elements](std::size_t index) -> const ast::NodePattern& {
        return elements[2 * index].get<ast::NodePattern>();
    };
    auto rel_at = [&elements](std::size_t index) -> const ast::RelPattern& {
        return elements[2 * index + 1].get<ast::RelPattern>();
    };
    const std::size_t rels = elements.size() / 2;
    std::vector<std::string> node_names;
    std::vector<std::string> rel_names;
    node_names.reserve(rels + 1);
    rel_names.reserve(rels);
    auto node_name = [](const ast::NodePattern& node) { return node.variable ? *node.variable : anon_node_name(); };
    node_names.push_back(node_name(node_at(0)));
    for (std::size_t index = 0; index < rels; ++index) {
        node_names.push_back(node_name(node_at(index + 1)));
        rel_names.push_back(rel_name(rel_at(index)));
    }

    HopUniqueness uniqueness(rel_names, clauses);
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, plan_node_scan(conn, start_node_of(pattern, start), node_names[start], outer));
    // The far node of a hop that seeks it, read beside the rows so far; its seek tests what its pattern says.
    const ast::NodePattern plain;
    const auto far_node = [&](std::size_t rel_index, std::size_t node_index) -> Result<const ast::NodePattern*> {
        if (rel_index >= seeks.size() || !seeks[rel_index]) return &node_at(node_index);
        QM_ASSIGN_OR_RETURN(ir::OpPtr found,
                            plan_node_scan(conn, start_node_of(pattern, node_index), node_names[node_index], outer));
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::CrossProduct{std::move(plan), std::move(found), false}));
        return &plain;
    };
    for (std::size_t index = start; index < rels; ++index) {
        QM_ASSIGN_OR_RETURN(const ast::NodePattern* next, far_node(index, index + 1));
        QM_ASSIGN_OR_RETURN(plan, expand_to(std::move(plan), node_names[index], rel_at(index), *next,
                                            node_names[index + 1], rel_names[index], false, uniqueness.walk(index)));
    }
    for (std::size_t index = start; index-- > 0;) {
        QM_ASSIGN_OR_RETURN(const ast::NodePattern* next, far_node(index, index));
        QM_ASSIGN_OR_RETURN(plan, expand_to(std::move(plan), node_names[index + 1], rel_at(index), *next,
                                            node_names[index], rel_names[index], true, uniqueness.walk(index)));
    }
    if (!has_path_variable) return plan;
    return ir::LogicalOp::make(
        ir::MaterializePath{std::move(plan), *pattern.path_variable, std::move(node_names), std::move(rel_names)});
}

// ---- patterns met end to end ----

// A chain made of patterns (of one MATCH clause or of consecutive ones) that meet at a node: their elements as
// one pattern and the clause each relationship was written in. A named path or a shortest path keeps its own
// form (`is_fixed`): its value lists its pattern's elements as written.
struct Piece {
    ast::Pattern pattern;
    std::vector<std::uint32_t> clauses;  // by relationship
    bool is_fixed = false;
    // The first written node of the earliest written pattern, by place among the nodes: where the chain starts
    // when the names bound before it are not known, as its first pattern would have.
    std::size_t first_written = 0;
};

// Whether an inline property of the pattern reads a variable: joined to another, the pattern may be walked from
// a node bound after the one that variable names.
bool reads_variables(const ast::Pattern& pattern) {
    const auto reads = [](const ast::Expr& expr) {
        return expr.kind.is<ast::ExprKind::Variable>() || expr.kind.is<ast::ExprKind::Property>();
    };
    return std::any_of(pattern.elements.begin(), pattern.elements.end(), [&](const ast::PatternElement& element) {
        const ast::PropertyMap& properties = element.is<ast::NodePattern>() ? element.get<ast::NodePattern>().properties
                                                                             : element.get<ast::RelPattern>().properties;
        return std::any_of(properties.begin(), properties.end(),
                           [&](const auto& entry) { return expr_walk::any_expr(entry.second, reads); });
    });
}

bool has_named_walk(const ast::Pattern& pattern) {
    return std::any_of(pattern.elements.begin(), pattern.elements.end(), [](const ast::PatternElement& element) {
        const auto* rel = element.get_if<ast::RelPattern>();
        return rel != nullptr && rel->var_length && rel->variable;
    });
}

// The same chain written from its last node; a named walk would list its hops backwards, so it is never turned.
void turn(Piece& piece) {
    std::vector<ast::PatternElement>& elements = piece.pattern.elements;
    std::reverse(elements.begin(), elements.end());
    for (ast::PatternElement& element : elements) {
        auto* rel = element.get_if<ast::RelPattern>();
        if (rel == nullptr || rel->direction == ast::RelDirection::Undirected) continue;
        rel->direction = rel->direction == ast::RelDirection::Outgoing ? ast::RelDirection::Incoming
                                                                       : ast::RelDirection::Outgoing;
    }
    std::reverse(piece.clauses.begin(), piece.clauses.end());
    piece.first_written = elements.size() / 2 - piece.first_written;
}

ast::NodePattern& node_of(Piece& piece, std::size_t position) {
    return piece.pattern.elements[position].get<ast::NodePattern>();
}

// Adds `from`'s labels and inline properties to `into`, a pattern of the same node; false (nothing changed) when
// the two give one key different values.
bool take_node(ast::NodePattern& into, const ast::NodePattern& from) {
    for (const auto& [key, expr] : from.properties) {
        const ast::Expr* held = into.properties.find(key);
        if (held != nullptr && !(*held == expr)) return false;
    }
    for (const std::string& label : from.labels) {
        if (std::find(into.labels.begin(), into.labels.end(), label) == into.labels.end()) into.labels.push_back(label);
    }
    for (const auto& [key, expr] : from.properties) {
        if (!into.properties.contains(key)) into.properties.insert_or_assign(key, expr.clone());
    }
    return true;
}

// Joins `next` onto `chain` when they meet: a lone node named in the chain is taken into that node; two chains
// meeting at an end of each become one, `next` after `chain` where the written directions allow, else one of
// them turned. False (both unchanged) when they do not meet that way.
bool join_piece(Piece& chain, Piece& next) {
    if (chain.is_fixed || next.is_fixed) return false;
    const auto named = [](const ast::NodePattern& node, const ast::NodePattern& other) {
        return node.variable && other.variable && *node.variable == *other.variable;
    };
    if (next.pattern.elements.size() == 1 || chain.pattern.elements.size() == 1) {
        Piece& lone = next.pattern.elements.size() == 1 ? next : chain;
        Piece& other = &lone == &next ? chain : next;
        const ast::NodePattern& node = node_of(lone, 0);
        for (std::size_t position = 0; position < other.pattern.elements.size(); position += 2) {
            ast::NodePattern candidate = node_of(other, position).clone();
            if (!named(candidate, node) || !take_node(candidate, node)) continue;
            node_of(other, position) = std::move(candidate);
            if (&other != &chain) {
                std::swap(chain, next);
                chain.first_written = position / 2;
            }
            return true;
        }
        return false;
    }
    // Where they meet, the written order first: next after chain, chain after next, then one of them turned.
    const auto first_node = [](Piece& piece) -> ast::NodePattern& { return node_of(piece, 0); };
    const auto last_node = [](Piece& piece) -> ast::NodePattern& {
        return node_of(piece, piece.pattern.elements.size() - 1);
    };
    enum class Meeting { NextAfter, ChainAfter, NextTurned, ChainTurned };
    Meeting meeting = Meeting::NextAfter;
    if (named(last_node(chain), first_node(next))) {
        meeting = Meeting::NextAfter;
    } else if (named(first_node(chain), last_node(next))) {
        meeting = Meeting::ChainAfter;
    } else if (named(last_node(chain), last_node(next)) && !has_named_walk(next.pattern)) {
        meeting = Meeting::NextTurned;
    } else if (named(first_node(chain), first_node(next)) && !has_named_walk(chain.pattern)) {
        meeting = Meeting::ChainTurned;
    } else {
        return false;
    }
    const bool at_chain_last = meeting == Meeting::NextAfter || meeting == Meeting::NextTurned;
    const bool at_next_first = meeting == Meeting::NextAfter || meeting == Meeting::ChainTurned;
    ast::NodePattern joined = (at_chain_last ? last_node(chain) : first_node(chain)).clone();
    if (!take_node(joined, at_next_first ? first_node(next) : last_node(next))) return false;
    if (meeting == Meeting::ChainAfter) {
        std::swap(chain, next);
        next.first_written += chain.pattern.elements.size() / 2;
        chain.first_written = next.first_written;
    }
    if (meeting == Meeting::NextTurned) turn(next);
    if (meeting == Meeting::ChainTurned) turn(chain);
    std::vector<ast::PatternElement>& elements = chain.pattern.elements;
    elements.back() = std::move(joined);
    for (std::size_t position = 1; position < next.pattern.elements.size(); ++position) {
        elements.push_back(std::move(next.pattern.elements[position]));
    }
    chain.clauses.insert(chain.clauses.end(), next.clauses.begin(), next.clauses.end());
    return true;
}

// Joining tries every pair of pieces after each join, so only a statement of a few patterns is joined; more are
// planned as written.
constexpr std::size_t kMostPiecesJoined = 64;

// The ordinary patterns of `clauses` (each clause's, in order) as pieces, joined while any two meet. A pattern
// that is not a plain chain stays as written (its error comes when it is planned).
std::vector<Piece> join_pieces(std::span<const std::span<const ast::Pattern>> clauses) {
    std::vector<Piece> pieces;
    for (std::size_t clause = 0; clause < clauses.size(); ++clause) {
        for (const ast::Pattern& pattern : clauses[clause]) {
            if (pattern.shortest_path_mode != ast::ShortestPathMode::None) continue;
            const bool is_fixed =
                pattern.path_variable.has_value() || !check_chain_shape(pattern).ok() || reads_variables(pattern);
            Piece piece{pattern.clone(), {}, is_fixed};
            piece.clauses.assign(pattern.elements.size() / 2, static_cast<std::uint32_t>(clause));
            pieces.push_back(std::move(piece));
        }
    }
    bool is_joining = pieces.size() <= kMostPiecesJoined;
    while (is_joining) {
        is_joining = false;
        for (std::size_t first = 0; first < pieces.size() && !is_joining; ++first) {
            for (std::size_t second = first + 1; second < pieces.size() && !is_joining; ++second) {
                if (!join_piece(pieces[first], pieces[second])) continue;
                pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(second));
                is_joining = true;
            }
        }
    }
    return pieces;
}

// The chain of a piece: from its cheapest node where the names bound before it are known (`bound`), else from
// its first written node (the first node, where a named walk lies before that one).
Result<ir::OpPtr> plan_piece(storage::sqlite::Connection& conn, cost::GraphCounts& counts, const Piece& piece,
                             const validation::Scope* outer, const validation::Scope* bound) {
    QM_TRY(check_chain_shape(piece.pattern));
    const auto& elements = piece.pattern.elements;
    std::size_t start = piece.first_written;
    for (std::size_t rel_index = 0; rel_index < start; ++rel_index) {
        const auto& rel = elements[2 * rel_index + 1].get<ast::RelPattern>();
        if (rel.var_length && (rel.variable || piece.pattern.path_variable)) start = 0;
    }
    std::vector<bool> seeks;
    if (bound != nullptr && elements.size() >= 3) {
        ChainChoice chosen = choose_start(conn, counts, piece.pattern, *bound, outer);
        start = chosen.start;
        seeks = std::move(chosen.seeks);
    }
    return plan_chain_from(conn, piece.pattern, start, outer, piece.clauses, seeks);
}

// The ordinary patterns in join order: ascending estimate, written order among equals. A single one is not
// estimated. A pattern that cannot be planned sorts last; its error comes back when it is planned for the join.
std::vector<const Piece*> join_order(storage::sqlite::Connection& conn, cost::GraphCounts& counts,
                                     const std::vector<const Piece*>& patterns, const validation::Scope* outer,
                                     const validation::Scope* bound) {
    if (patterns.size() < 2) return patterns;
    std::vector<std::pair<double, const Piece*>> estimated;
    estimated.reserve(patterns.size());
    for (const Piece* pattern : patterns) {
        Result<ir::OpPtr> chain = plan_piece(conn, counts, *pattern, outer, bound);
        double rows =
            chain.ok() ? cost::estimate_rows(conn, *chain.value(), &counts) : std::numeric_limits<double>::max();
        estimated.emplace_back(rows, pattern);
    }
    // A NaN estimate would break the strict weak order; it sorts with the failed patterns, last.
    auto key = [](double rows) { return rows != rows ? std::numeric_limits<double>::max() : rows; };
    std::stable_sort(estimated.begin(), estimated.end(),
                     [&key](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
    std::vector<const Piece*> ordered;
    ordered.reserve(estimated.size());
    for (const auto& entry : estimated) ordered.push_back(entry.second);
    return ordered;
}

// Whether `value` reads a name of `bound` other than `own` (the variable of the node or relationship it belongs
// to). Names a comprehension in it binds count too: that only sends more values the safe way.
bool reads_bound_name(const ast::Expr& value, const validation::Scope& bound, const std::optional<std::string>& own) {
    return expr_walk::any_expr(value, [&](const ast::Expr& expr) {
        const std::string* name = nullptr;
        if (const auto* variable = expr.kind.get_if<ast::ExprKind::Variable>()) name = &variable->name;
        if (const auto* property = expr.kind.get_if<ast::ExprKind::Property>()) name = &property->variable;
        return name != nullptr && bound.contains(*name) && (!own || *name != *own);
    });
}

// An inline property whose value reads another name that `patterns` bind cannot be tested where the walk binds
// its node or relationship: the chain may start there, or the join may bind its pattern first, before that name has
// a value. Such properties are taken out of a copy of the patterns and given back as tests (one for each node or
// relationship; a walk's over each relationship it lists), to be run once every name is bound, where the same test
// written in WHERE runs. Nothing, and no copy, when no value reads such a name.
struct CrossReads {
    std::vector<ast::Pattern> patterns;
    std::vector<ast::Expr> tests;
};

Result<std::optional<CrossReads>> take_cross_reads(std::span<const ast::Pattern> patterns) {
    const validation::Scope bound = validation::collect_pattern_variables(patterns);
    // A shortest path's relationship keeps its properties, which the shortest path refuses.
    const auto reads_other = [&bound](const ast::Pattern& pattern, const ast::PatternElement& element) {
        const auto* node = element.get_if<ast::NodePattern>();
        const auto* rel = element.get_if<ast::RelPattern>();
        if (rel != nullptr && pattern.shortest_path_mode != ast::ShortestPathMode::None) return false;
        const ast::PropertyMap& properties = node != nullptr ? node->properties : rel->properties;
        const std::optional<std::string>& own = node != nullptr ? node->variable : rel->variable;
        return std::any_of(properties.begin(), properties.end(),
                           [&](const auto& entry) { return reads_bound_name(entry.second, bound, own); });
    };
    const bool any = std::any_of(patterns.begin(), patterns.end(), [&](const ast::Pattern& pattern) {
        return std::any_of(pattern.elements.begin(), pattern.elements.end(),
                           [&](const ast::PatternElement& element) { return reads_other(pattern, element); });
    });
    if (!any) return std::nullopt;

    CrossReads out;
    for (const ast::Pattern& pattern : patterns) out.patterns.push_back(pattern.clone());
    for (ast::Pattern& pattern : out.patterns) {
        for (ast::PatternElement& element : pattern.elements) {
            if (!reads_other(pattern, element)) continue;
            auto* node = element.get_if<ast::NodePattern>();
            auto* rel = element.get_if<ast::RelPattern>();
            std::optional<std::string>& own = node != nullptr ? node->variable : rel->variable;
            if (!own) own = node != nullptr ? anon_node_name() : anon_rel_name();
            ast::PropertyMap& properties = node != nullptr ? node->properties : rel->properties;
            ast::PropertyMap moved;
            for (const auto& [key, value] : properties) {
                if (reads_bound_name(value, bound, own)) moved.insert_or_assign(key, value.clone());
            }
            for (const auto& entry : moved) properties.erase(entry.first);
            if (rel == nullptr || !rel->var_length) {
                QM_ASSIGN_OR_RETURN(ast::Expr test, helpers::properties_to_filter(*own, moved));
                out.tests.push_back(std::move(test));
                continue;
            }
            // A walk's properties hold on each of its relationships, which its variable lists.
            std::string each = anon_rel_name();
            QM_ASSIGN_OR_RETURN(ast::Expr on_each, helpers::properties_to_filter(each, moved));
            ast::Expr walked(ast::ExprKind::Variable{*own});
            ast::ExprKind::Quantifier on_every{ast::QuantifierKind::All, std::move(each), std::move(walked),
                                               std::move(on_each)};
            out.tests.emplace_back(std::move(on_every));
        }
    }
    return out;
}

}  // namespace

std::optional<StartChoice> cheaper_start(storage::sqlite::Connection& conn, cost::GraphCounts& counts,
                                         const ast::Pattern& pattern, std::size_t current,
                                         const validation::Scope& bound, const validation::Scope* outer) {
    if (pattern.elements.size() < 3 || !check_chain_shape(pattern).ok()) return std::nullopt;
    ChainChoice chosen = choose_start(conn, counts, pattern, bound, outer);
    if (chosen.start == current) return std::nullopt;
    const ChainCost now = chain_cost(conn, counts, pattern, current, bound, outer);
    ChainCost then = chain_cost(conn, counts, pattern, chosen.start, bound, outer);
    const bool is_known = now.is_known && then.is_known;
    const double now_cost = is_known ? now.cost : now.start_read;
    const double then_cost = is_known ? then.cost : then.start_read;
    // The same margin choose_start takes: a tie keeps the start the plan has.
    if (!(then_cost < now_cost * (1.0 - 1e-9))) return std::nullopt;
    return StartChoice{chosen.start, is_known ? std::move(then.seeks) : std::vector<bool>{}};
}

Result<ir::OpPtr> plan_patterns(storage::sqlite::Connection& conn, std::span<const ast::Pattern> patterns,
                                const validation::Scope* outer, const validation::Scope* bound_before) {
    if (patterns.empty()) return ir::LogicalOp::make(ir::SingleRow{});
    QM_ASSIGN_OR_RETURN(std::optional<CrossReads> cross_reads, take_cross_reads(patterns));
    if (cross_reads) {
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan, plan_patterns(conn, cross_reads->patterns, outer, bound_before));
        for (ast::Expr& test : cross_reads->tests) {
            QM_ASSIGN_OR_RETURN(plan, wrap_filter(std::move(plan), std::move(test)));
        }
        return plan;
    }
    // Patterns meeting end to end are one chain: one walk from its cheapest node, whose hops the counting
    // plans see together. Relationships stay distinct across all of them, by the chain's hops and the joins.
    const std::span<const ast::Pattern> one_clause[] = {patterns};
    const std::vector<Piece> pieces = join_pieces(one_clause);
    std::vector<const Piece*> ordinary;
    std::vector<const ast::Pattern*> shortest;
    for (const Piece& piece : pieces) ordinary.push_back(&piece);
    for (const ast::Pattern& pattern : patterns) {
        if (pattern.shortest_path_mode != ast::ShortestPathMode::None) shortest.push_back(&pattern);
    }

    // A key may not read a name the patterns bind: the lookup runs before that name is bound by them, even when
    // an outer name of the same spelling exists.
    std::optional<validation::Scope> keyable;
    if (outer != nullptr) {
        keyable = *outer;
        for (const std::string& name : validation::collect_pattern_variables(patterns)) keyable->erase(name);
    }
    const validation::Scope* key_names = keyable ? &*keyable : nullptr;

    // The names bound where a chain starts (null: not known, so every chain starts at its first node): those
    // bound before the patterns and those of the chains joined before it.
    std::optional<validation::Scope> start_bound;
    if (bound_before != nullptr) start_bound = *bound_before;
    validation::Scope* start_names = start_bound ? &*start_bound : nullptr;

    ir::OpPtr plan;
    validation::Scope bound;
    cost::GraphCounts counts(conn);
    for (const Piece* piece : join_order(conn, counts, ordinary, key_names, start_names)) {
        QM_ASSIGN_OR_RETURN(ir::OpPtr chain, plan_piece(conn, counts, *piece, key_names, start_names));
        validation::Scope variables =
            validation::collect_pattern_variables(std::span<const ast::Pattern>(&piece->pattern, 1));
        if (plan == nullptr) {
            plan = std::move(chain);
        } else {
            const bool shares = std::any_of(variables.begin(), variables.end(),
                                            [&bound](const std::string& name) { return bound.contains(name); });
            ir::LogicalOp::Payload join;
            if (shares) {
                join = ir::CorrelatedJoin{std::move(plan), std::move(chain), true};
            } else {
                join = ir::CrossProduct{std::move(plan), std::move(chain), true};
            }
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(std::move(join)));
        }
        if (start_names != nullptr) start_names->insert(variables.begin(), variables.end());
        bound.merge(variables);
    }
    for (const ast::Pattern* pattern : shortest) {
        QM_ASSIGN_OR_RETURN(plan, plan_shortest_path(conn, std::move(plan), *pattern, bound));
    }
    return plan;
}

Result<ir::OpPtr> plan_clause_chain(storage::sqlite::Connection& conn,
                                    std::span<const std::span<const ast::Pattern>> clauses,
                                    const validation::Scope* outer, const validation::Scope* bound_before) {
    std::size_t pattern_count = 0;
    for (const std::span<const ast::Pattern> patterns : clauses) {
        for (const ast::Pattern& pattern : patterns) {
            if (pattern.shortest_path_mode != ast::ShortestPathMode::None || pattern.path_variable) return nullptr;
        }
        pattern_count += patterns.size();
    }
    // So many patterns are not joined (join_pieces), so they make no one chain: told before copying them, as each
    // clause of a long run of MATCH clauses asks this of all those after it.
    if (pattern_count > kMostPiecesJoined) return nullptr;
    std::vector<Piece> pieces = join_pieces(clauses);
    if (pieces.size() != 1 || pieces.front().is_fixed) return nullptr;

    std::optional<validation::Scope> keyable;
    if (outer != nullptr) {
        keyable = *outer;
        for (const std::span<const ast::Pattern> patterns : clauses) {
            for (const std::string& name : validation::collect_pattern_variables(patterns)) keyable->erase(name);
        }
    }
    const validation::Scope* key_names = keyable ? &*keyable : nullptr;
    cost::GraphCounts counts(conn);
    return plan_piece(conn, counts, pieces.front(), key_names, bound_before);
}

}  // namespace quillmere::cypher::planner::pattern
