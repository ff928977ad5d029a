// Expansion over relationships: one row's expansion (single hops and variable-length walks), the test for two
// relationship bindings of one row (single hops or walks) naming the same stored relationship, and the listing of
// a row's entities.
#include "cypher/executor/read.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"
#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "storage/edge/edge.h"
#include "storage/edge/traversal.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::read {

namespace {

using storage::sqlite::Connection;
using types::NodeId;
using types::Value;

// collect_relationship_ids finds single-hop bindings by this ending: cutting it from "r.__src"
// leaves the variable "r".
constexpr std::string_view kSrcSuffix = ".__src";

// Joins the two parts with a dot; an empty key leaves the dot at the end, which is how RelKeys
// gets its "r." prefix.
std::string key_of(std::string_view variable, std::string_view key) {
    std::string name;
    name.reserve(variable.size() + 1 + key.size());
    name.append(variable).push_back('.');
    name.append(key);
    return name;
}

// The pointer refers to a value held by the row and is null when the field is absent, so callers
// test it before use.
const Value* field_of(const record_view::RecordView& row, std::string_view variable, std::string_view key) {
    const record::KeyBuffer name(variable, key);
    return row.get(name.view());
}

// Rows carry node ids and sequence numbers as the signed integer with the same 64 bits.
Value id_value(NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }
// Undoes id_value bit for bit: a stored -1 becomes the id 18446744073709551615, so ids above the
// signed maximum survive the round trip.
NodeId id_from(std::int64_t stored) { return NodeId(static_cast<std::uint64_t>(stored)); }

// The identity of `variable`'s single-hop binding when it is complete.
std::optional<EdgeIdentity> flat_identity(const record_view::RecordView& row, std::string_view variable) {
    // Source, destination and type must all be present with the expected kind of value; a variable
    // left null or half filled has no identity and so cannot clash with another binding.
    const Value* src = field_of(row, variable, "__src");
    const Value* dst = field_of(row, variable, "__dst");
    const Value* type = field_of(row, variable, "__type");
    if (src == nullptr || dst == nullptr || type == nullptr) return std::nullopt;
    const std::int64_t* src_id = src->if_i64();
    const std::int64_t* dst_id = dst->if_i64();
    const std::string* type_name = type->if_string();
    if (src_id == nullptr || dst_id == nullptr || type_name == nullptr) return std::nullopt;
    // A missing or non-integer sequence number does not void the identity. It counts as 0, the
    // number emit_edges gives an edge without a property row.
    const Value* seq = field_of(row, variable, "__edge_seq");
    const std::int64_t* seq_number = seq != nullptr ? seq->if_i64() : nullptr;
    const NodeId from = id_from(*src_id);
    const NodeId to = id_from(*dst_id);
    // The smaller id goes first, so an edge compares equal whichever end it was reached from: 7 to
    // 3 and 3 to 7 both give the pair (3, 7).
    return EdgeIdentity{*type_name, std::min(from, to), std::max(from, to), seq_number != nullptr ? *seq_number : 0};
}

// Builds the same normal form as flat_identity. The two must stay in step, because identities from
// single hops and from walk steps are compared with each other in one list.
EdgeIdentity identity_of(std::string_view type, NodeId src, NodeId dst, std::int64_t seq) {
    return EdgeIdentity{std::string(type), std::min(src, dst), std::max(src, dst), seq};
}

// The rows' keys of the relationship variable, built once per operator run.
struct RelKeys {
    explicit RelKeys(std::string_view variable)
        : name(variable), src(key_of(variable, "__src")), dst(key_of(variable, "__dst")),
          type(key_of(variable, "__type")), seq(key_of(variable, "__edge_seq")), prefix(key_of(variable, "")) {}

    std::string name, src, dst, type, seq;
    std::string prefix;  // "r."
};

// The qualified call is needed: unqualified lookup would stop at this two-argument overload and
// not reach the five-argument one declared in the enclosing namespace.
BoundRelationship bound_single_hop(const record::NamedRecord& row, const RelKeys& keys) {
    return read::bound_single_hop(row.get(keys.name), row.get(keys.src), row.get(keys.dst), row.get(keys.type),
                                  row.get(keys.seq));
}

// Compares position by position, so order and length both count: a binding of edges [a, b] matches
// neither the walk [b, a] nor [a]. An empty binding matches a walk of zero steps.
bool walk_matches(const BoundRelationship& bound, const std::vector<storage::edge::PathStep>& steps) {
    if (bound.edges.size() != steps.size()) return false;
    for (std::size_t at = 0; at < steps.size(); ++at) {
        const storage::edge::PathStep& step = steps[at];
        if (!bound.edges[at].names(step.label, step.src, step.dst, static_cast<std::int64_t>(step.seq))) return false;
    }
    return true;
}

// True when a step of the walk is one of the relationships `taken` names.
bool uses_any(const std::vector<storage::edge::PathStep>& steps, const std::vector<EdgeIdentity>& taken) {
    // A walk of zero steps uses nothing and gives false. Each step tested builds an identity with
    // its own string, a cost expand_walks avoids by not calling this when `taken` is empty.
    return std::any_of(steps.begin(), steps.end(), [&](const storage::edge::PathStep& step) {
        const EdgeIdentity identity = identity_of(step.label, step.src, step.dst, static_cast<std::int64_t>(step.seq));
        return std::find(taken.begin(), taken.end(), identity) != taken.end();
    });
}

// One operator run: the operator, what it fixes before the first row, and the output.
class ExpandRun {
  public:
    // Call prepare_filter once, then expand_row for the input rows, then take_rows. The
    // connection, operator and context are held by reference and must outlive the run.
    ExpandRun(Connection& conn, const ir::Expand& op, const ExecContext& ctx)
        : conn_(conn), op_(op), ctx_(ctx), work_budget_(ctx.work_budget()) {
        if (op.rel_variable) rel_keys_.emplace(*op.rel_variable);
    }

    // Splits the inline properties of a walk into the literal ones, fixed for the run, and the others, evaluated
    // per row.
    Status prepare_filter() {
        // Only walk_filter reads the split properties, and it is reached only for variable-length
        // operators, so a single hop has nothing to prepare.
        if (!op_.var_length) return ok_status();
        eval::EvalContext ectx = subquery::make_eval_context(conn_, ctx_);
        const record::NamedRecord empty;
        for (const auto& [key, expr] : op_.rel_properties) {
            // With {w: 5, k: a.x}, the 5 is evaluated here once, while a.x is kept as a pointer
            // into the operator's own expression and evaluated for each row.
            if (expr.kind.get_if<ast::ExprKindCases::Literal>() == nullptr) {
                per_row_filter_.push_back({key, &expr});
                continue;
            }
            QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(expr, empty, ectx));
            // One literal null rules out all walks of the run. The null also lands in
            // literal_filter_, but walk_filter tests this flag before it touches that map.
            if (value.is_null()) matches_nothing_ = true;
            literal_filter_.insert_or_assign(key, std::move(value));
        }
        return ok_status();
    }

    // Appends the rows of one input row; `limit` reaches only the walk.
    Status expand_row(const record::NamedRecord& row, std::optional<std::uint64_t> limit,
                      const ExpandSeeds& seeds = {}) {
        // A row whose source variable holds no node produces no rows and no error.
        const std::optional<NodeId> source = util::node_binding(row, op_.src);
        if (!source) return ok_status();
        // A destination given in the seeds takes precedence over the row's own binding of op_.dst.
        // With neither, every end node is accepted.
        const std::optional<NodeId> bound_dst =
            seeds.destination ? seeds.destination : util::node_binding(row, op_.dst);
        if (op_.var_length) return expand_walks(row, *source, bound_dst, limit, seeds);
        return expand_single_hop(row, *source, bound_dst);
    }

    // Moves the rows out of the run, so row_count has to be read before this call.
    Rows take_rows() { return std::move(rows_); }
    std::size_t row_count() const { return rows_.size(); }

  private:
    // Types written in the pattern are used as they stand. Without them the types are those found
    // at the source in the operator's direction, so a node with no relationships gives an empty
    // list and no rows.
    Result<std::vector<std::string>> hop_types(NodeId source) {
        if (!op_.rel_types.empty()) return op_.rel_types;
        QM_ASSIGN_OR_RETURN(std::vector<storage::edge::TypedNeighbors> present,
                            storage::edge::get_all_edge_labels(conn_, source, op_.direction));
        std::vector<std::string> types;
        types.reserve(present.size());
        for (storage::edge::TypedNeighbors& entry : present) types.push_back(std::move(entry.first));
        return types;
    }

    // Works in one of two ways: without a relationship variable it makes a row per listed
    // neighbour, with one it makes a row per stored edge through emit_edges.
    Status expand_single_hop(const record::NamedRecord& row, NodeId source, std::optional<NodeId> bound_dst) {
        QM_ASSIGN_OR_RETURN(const std::vector<std::string> types, hop_types(source));
        // No edge is read here, so sequence numbers play no part and the neighbours are not tested
        // against the relationships the row already binds.
        if (!rel_keys_) {
            for (const std::string& type : types) {
                QM_ASSIGN_OR_RETURN(const std::vector<NodeId> neighbours,
                                    storage::edge::get_neighbors(conn_, source, type, op_.direction));
                for (const NodeId neighbour : neighbours) {
                    // The destination test comes before get_node, so nodes that would be dropped
                    // anyway are not read.
                    if (bound_dst && *bound_dst != neighbour) continue;
                    QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn_, neighbour));
                    record::NamedRecord out = row;
                    util::populate_node_bindings(out, node, op_.dst);
                    rows_.push_back(std::move(out));
                }
            }
            return ok_status();
        }

        // The variable may already hold a relationship from an earlier step. Then the hop only
        // confirms that edge, and a value that names no relationship ends the row without output.
        const BoundRelationship bound = bound_single_hop(row, *rel_keys_);
        if (bound.names_nothing) return ok_status();
        // The relationships bound before this hop, which it must not bind again; the variable's own old binding
        // only chooses the edge.
        const std::vector<EdgeIdentity> taken = collect_relationship_ids(row, rel_keys_->name);

        for (const std::string& type : types) {
            std::vector<NodeId> out_ids;
            std::vector<NodeId> in_ids;
            // The two directions are listed apart, even for an undirected pattern, because
            // emit_edges needs to know which end is the stored source. The list of a direction not
            // asked for stays empty.
            if (op_.direction != ast::RelDirection::Incoming) {
                QM_ASSIGN_OR_RETURN(out_ids,
                                    storage::edge::get_neighbors(conn_, source, type, ast::RelDirection::Outgoing));
            }
            if (op_.direction != ast::RelDirection::Outgoing) {
                QM_ASSIGN_OR_RETURN(in_ids,
                                    storage::edge::get_neighbors(conn_, source, type, ast::RelDirection::Incoming));
            }
            // Outgoing neighbours first, then the incoming-only ones, each in ascending id.
            std::vector<NodeId> neighbours = out_ids;
            // With out_ids {2, 5} and in_ids {2, 4} the result is {2, 5, 4}: 2 is not added twice.
            // The binary search relies on get_neighbors returning ascending ids.
            for (const NodeId id : in_ids) {
                if (!std::binary_search(out_ids.begin(), out_ids.end(), id)) neighbours.push_back(id);
            }
            for (const NodeId neighbour : neighbours) {
                if (bound_dst && *bound_dst != neighbour) continue;
                QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn_, neighbour));
                // Edges leaving the source first, then those arriving from the neighbour; a self-loop, listed
                // both ways, is taken once.
                const bool leaves = std::binary_search(out_ids.begin(), out_ids.end(), neighbour);
                // Neighbour 2 of that example both leaves and arrives, so both calls below run for
                // it. For a self-loop `leaves` switches `arrives` off; in an Incoming pattern
                // out_ids is empty, so the loop is still taken through `arrives`.
                const bool arrives = std::binary_search(in_ids.begin(), in_ids.end(), neighbour) &&
                                     !(leaves && neighbour == source);
                // `node` is the far end in both calls, while the id arguments keep the stored
                // direction; that is why the second call swaps the ids but not the node.
                if (leaves) QM_TRY(emit_edges(row, type, source, neighbour, node, bound, taken));
                if (arrives) QM_TRY(emit_edges(row, type, neighbour, source, node, bound, taken));
            }
        }
        return ok_status();
    }

    // One row per stored edge from `from` to `to` of `type`, in sequence order.
    Status emit_edges(const record::NamedRecord& row, const std::string& type, NodeId from, NodeId to,
                      const types::Node& node, const BoundRelationship& bound,
                      const std::vector<EdgeIdentity>& taken) {
        // Parallel edges between the same two nodes come back as separate entries and become
        // separate rows, told apart by their sequence number.
        QM_ASSIGN_OR_RETURN(std::vector<storage::edge::SequencedProperties> edges,
                            storage::edge::get_all_edge_props(conn_, from, to, type));
        // An adjacency entry without a property row is one edge with sequence number 0.
        if (edges.empty()) edges.emplace_back(0, types::PropertyMap{});
        for (storage::edge::SequencedProperties& edge : edges) {
            const auto seq = static_cast<std::int64_t>(edge.first);
            // Reading front() relies on is_bound meaning that the binding holds at least one edge.
            if (bound.is_bound && !bound.edges.front().names(type, from, to, seq)) continue;
            // If another variable already holds (T, 3, 7, 0), the edge with sequence number 0 is
            // left out here, while a parallel one with number 1 still gives a row.
            if (std::find(taken.begin(), taken.end(), identity_of(type, from, to, seq)) != taken.end()) continue;
            record::NamedRecord out = row;
            util::populate_node_bindings(out, node, op_.dst);
            // The variable's own column holds just the type name. The ends, type and sequence
            // number go into the dotted columns, from which flat_identity later rebuilds the
            // identity.
            out.set(rel_keys_->name, Value(type));
            out.set(rel_keys_->src, id_value(from));
            out.set(rel_keys_->dst, id_value(to));
            out.set(rel_keys_->type, Value(type));
            out.set(rel_keys_->seq, Value(seq));
            for (auto& [key, value] : edge.second) {
                // Stored properties share the "r." prefix with the internal columns set above, so
                // reserved names are skipped instead of being written over them.
                if (!record::is_reserved_property(key)) out.set(rel_keys_->prefix + key, std::move(value));
            }
            rows_.push_back(std::move(out));
        }
        return ok_status();
    }

    // The run's literal property filter with the row's evaluated entries added (evaluated against the row
    // followed by the entries of `outer` it lacks, when given); none when an entry is null: a property equal to
    // null matches nothing, even on an edge that stored a null.
    Result<std::optional<types::PropertyMap>> walk_filter(const record::NamedRecord& row,
                                                          const record::NamedRecord* outer) {
        // No filter and an empty filter mean opposite things: no value stops the row in
        // expand_walks, an empty map lets the traversal run without a property condition.
        if (matches_nothing_) return std::optional<types::PropertyMap>();
        types::PropertyMap filter = literal_filter_;
        if (per_row_filter_.empty()) return std::optional<types::PropertyMap>(std::move(filter));
        // The merged record is built only when `outer` is given. Where both have an entry the
        // row's own value is kept, so an outer variable cannot hide one of the row.
        const record::NamedRecord seen =
            outer != nullptr ? util::with_missing_entries(row, *outer) : record::NamedRecord();
        eval::EvalContext ectx = subquery::make_eval_context(conn_, ctx_);
        for (const auto& [key, expr] : per_row_filter_) {
            QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(*expr, outer != nullptr ? seen : row, ectx));
            if (value.is_null()) return std::optional<types::PropertyMap>();
            filter.insert_or_assign(key, std::move(value));
        }
        return std::optional<types::PropertyMap>(std::move(filter));
    }

    Status expand_walks(const record::NamedRecord& row, NodeId source, std::optional<NodeId> bound_dst,
                        std::optional<std::uint64_t> limit, const ExpandSeeds& seeds) {
        BoundRelationship bound;
        if (op_.rel_variable) {
            bound = read::bound_walk(row.get(*op_.rel_variable));
            if (bound.names_nothing) return ok_status();
        }
        QM_ASSIGN_OR_RETURN(const std::optional<types::PropertyMap> filter, walk_filter(row, seeds.outer));
        // Returning here, before the traversal, spends none of the work budget on a row that
        // cannot match.
        if (!filter) return ok_status();
        // The relationships the row's other hops bound; the variable's own old binding only chooses the walk.
        const std::vector<EdgeIdentity> taken =
            collect_relationship_ids(row, op_.rel_variable ? std::string_view(*op_.rel_variable) : std::string_view());
        // `limit` acts inside the traversal, ahead of the destination, binding and uniqueness
        // tests below. Those can still drop paths, so fewer rows than `limit` may come out.
        QM_ASSIGN_OR_RETURN(const std::vector<storage::edge::FoundPath> paths,
                            storage::edge::traverse_paths(conn_, source, op_.rel_types, op_.direction, op_.min_hops,
                                                          op_.max_hops, *filter, limit, work_budget_));
        // Paths of one row share ends and edges; each is read once.
        std::unordered_map<NodeId, types::Node> nodes;
        // The keys hold views of the step labels owned by `paths`, so `paths` must outlive this
        // map and stay unchanged while it is in use.
        std::map<std::tuple<NodeId, NodeId, std::string_view, std::uint64_t>, types::PropertyMap> edge_props;
        for (const auto& [end, steps] : paths) {
            if (bound_dst && *bound_dst != end) continue;
            if (bound.is_bound && !walk_matches(bound, steps)) continue;
            if (!taken.empty() && uses_any(steps, taken)) continue;
            auto node_at = nodes.find(end);
            if (node_at == nodes.end()) {
                QM_ASSIGN_OR_RETURN(types::Node node, storage::node::get_node(conn_, end));
                node_at = nodes.emplace(end, std::move(node)).first;
            }
            record::NamedRecord out = row;
            util::populate_node_bindings(out, node_at->second, op_.dst);
            // The list follows the walk's step order, and a walk of zero steps binds an empty
            // list. Without a variable no edge properties are read at all.
            if (op_.rel_variable) {
                types::List edges;
                edges.reserve(steps.size());
                for (const storage::edge::PathStep& step : steps) {
                    const auto key = std::make_tuple(step.src, step.dst, std::string_view(step.label), step.seq);
                    auto props_at = edge_props.find(key);
                    if (props_at == edge_props.end()) {
                        // A damaged row fails the walk like any other read: an edge shown without its
                        // properties would be a wrong answer given as a right one.
                        QM_ASSIGN_OR_RETURN(types::PropertyMap props, storage::edge::get_edge_properties_at(
                                                                          conn_, step.src, step.dst, step.label,
                                                                          step.seq));
                        props_at = edge_props.emplace(key, std::move(props)).first;
                    }
                    types::Edge edge;
                    edge.src = step.src;
                    edge.dst = step.dst;
                    edge.label = step.label;
                    // Copied, not moved: a later path that shares this edge takes its properties
                    // from the same cached entry.
                    edge.properties = props_at->second;
                    // Keeping the number lets collect_relationship_ids tell parallel edges apart
                    // when a later hop tests this walk.
                    edge.seq = static_cast<std::int64_t>(step.seq);
                    edges.emplace_back(std::move(edge));
                }
                out.set(*op_.rel_variable, Value(std::move(edges)));
            }
            rows_.push_back(std::move(out));
        }
        return ok_status();
    }

    Connection& conn_;
    const ir::Expand& op_;
    const ExecContext& ctx_;
    storage::edge::WorkBudget work_budget_;
    // Empty when the pattern names no relationship; expand_single_hop chooses its way of working
    // by this.
    std::optional<RelKeys> rel_keys_;
    // Copied for each row by walk_filter, which adds the row's own values to the copy, so nothing
    // from one row reaches the next.
    types::PropertyMap literal_filter_;
    bool matches_nothing_ = false;  // a literal null among the inline properties
    // The pointers lead into op_.rel_properties and stay valid only as long as the operator does.
    std::vector<std::pair<std::string, const ast::Expr*>> per_row_filter_;
    Rows rows_;
};

}  // namespace

Result<Rows> expand_record(Connection& conn, const ir::Expand& op, const record::NamedRecord& row,
                           std::optional<std::uint64_t> limit, const ExecContext& ctx, const ExpandSeeds& seeds) {
    // prepare_filter has to come first, or a walk would run without its inline properties. A run
    // serves one row here, so literals are evaluated again on each call, and an error discards the
    // rows gathered so far.
    ExpandRun run(conn, op, ctx);
    QM_TRY(run.prepare_filter());
    QM_TRY(run.expand_row(row, limit, seeds));
    return run.take_rows();
}

// Gathers both forms of binding: a single hop through its "r.__src" column, a walk through an
// undotted column holding a list of edges. An empty `skipped` leaves no variable out.
std::vector<EdgeIdentity> collect_relationship_ids(const record_view::RecordView& row, std::string_view skipped) {
    std::vector<EdgeIdentity> identities;
    row.for_each_field([&](std::string_view name, const Value& value) {
        if (name.ends_with(kSrcSuffix)) {
            const std::string_view variable = name.substr(0, name.size() - kSrcSuffix.size());
            if (!skipped.empty() && variable == skipped) return;
            if (std::optional<EdgeIdentity> identity = flat_identity(row, variable)) {
                identities.push_back(std::move(*identity));
            }
            // Leaves even when the binding was incomplete, since a "__src" column can never be a
            // walk.
            return;
        }
        // Other dotted columns are properties or internal fields. The plain column of a single hop
        // does get through, but it holds a type name, so walk_binding gives no list for it.
        if ((!skipped.empty() && name == skipped) || name.find('.') != std::string_view::npos) return;
        const types::List* walk = walk_binding(value);
        if (walk == nullptr) return;
        for (const Value& item : *walk) {
            // The unchecked dereference relies on walk_binding returning only lists whose items
            // are all edges.
            const types::Edge& edge = *item.if_edge();
            identities.push_back(identity_of(edge.label, edge.src, edge.dst, edge.seq.value_or(0)));
        }
    });
    return identities;
}

// Compares each identity with those before it: for [A, B, A] the third finds the first and the
// answer is true. Rows with fewer than two identities give false.
bool has_duplicate_relationships(const record_view::RecordView& row) {
    const std::vector<EdgeIdentity> identities = collect_relationship_ids(row, {});
    for (std::size_t at = 1; at < identities.size(); ++at) {
        if (std::find(identities.begin(), identities.begin() + static_cast<std::ptrdiff_t>(at), identities[at]) !=
            identities.begin() + static_cast<std::ptrdiff_t>(at)) {
            return true;
        }
    }
    return false;
}

// Columns "r.__src", "a.__id" and "a.name" give [a, r]: the set sorts the names and drops repeats.
// A walk variable has neither marker column and is not listed.
std::vector<std::string> compound_binding_vars(const record_view::RecordView& row) {
    std::set<std::string, std::less<>> variables;
    row.for_each_field([&](std::string_view name, const types::Value&) {
        const std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) return;
        const std::string_view rest = name.substr(dot + 1);
        if (rest != "__id" && rest != "__src") return;
        const std::string_view variable = name.substr(0, dot);
        if (variables.find(variable) == variables.end()) variables.emplace(variable);
    });
    return std::vector<std::string>(variables.begin(), variables.end());
}

}  // namespace quillmere::cypher::executor::read
