// Row estimates and EXPLAIN text. One Estimator per call memoises the label counters, the index lists and the
// estimate of every operator, so rendering a plan reads each label once and estimates each operator once, where
// estimating every line's subtree afresh would read storage a number of times quadratic in the plan's height.
// Every walk over the plan keeps its work on the heap.
#include "cypher/planner/cost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cypher/eval/column_name.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan_walk.h"
#include "stats/stats.h"
#include "storage/index/index.h"
#include "types/internal_error.h"
#include "types/value.h"

namespace quillmere::cypher::cost {

namespace {

using ir::LogicalOp;
using ir::OpKind;

// The inputs an operator's line is followed by (and the only ones an estimate may depend on).
std::vector<const LogicalOp*> shown_inputs(const LogicalOp& op) { return op.inputs(); }

// The inputs whose estimates an operator's estimate reads.
std::vector<const LogicalOp*> estimate_inputs(const LogicalOp& op) {
    switch (op.kind()) {
        case OpKind::Expand:
        case OpKind::Filter:
        case OpKind::Project:
        case OpKind::Sort:
        case OpKind::MaterializePath:
        case OpKind::Aggregate:
        case OpKind::Distinct:
        case OpKind::Eager:
        case OpKind::Skip:
        case OpKind::Limit:
        case OpKind::CrossProduct:
        case OpKind::CorrelatedJoin:
        case OpKind::Unwind:
        case OpKind::Call:
        case OpKind::ShortestPath:
        case OpKind::Union:
            return op.inputs();
        case OpKind::LeftOuterJoin:
            return {op.get_if<ir::LeftOuterJoin>()->left.get()};
        default:
            return {};
    }
}

// How far label_below and binds_below look down a chain of Filters and Expands: a plan taller than this
// is estimated as though nothing below bound the name.
constexpr int kMostStepsDown = 64;

// The label a `'L' IN variable.__labels` test (helpers::label_test) asks for; nothing for any other predicate.
const std::string* tested_label(const ast::Expr& predicate, const std::string& variable) {
    const auto* test = predicate.kind.get_if<ast::ExprKind::BinaryOp>();
    if (test == nullptr || test->op != ast::BinOp::In) return nullptr;
    const auto* labels = test->right->kind.get_if<ast::ExprKind::Property>();
    const auto* literal = test->left->kind.get_if<ast::ExprKind::Literal>();
    if (labels == nullptr || literal == nullptr || labels->variable != variable || labels->key != "__labels") {
        return nullptr;
    }
    const auto* text = literal->value.get_if<ast::LiteralValue::String>();
    return text != nullptr ? &text->value : nullptr;
}

// The label the rows of `op` are known to give the node `variable`: a label test of a Filter on it, or the
// label of the Scan or IndexLookup binding it, looking down through Filters, Expands and both sides of a
// CrossProduct (a chain that seeks a hop's far node beside its rows). Empty: none known.
std::string label_below(const LogicalOp& op, const std::string& variable) {
    std::vector<const LogicalOp*> pending{&op};
    for (int step = 0; step < kMostStepsDown && !pending.empty(); ++step) {
        const LogicalOp* at = pending.back();
        pending.pop_back();
        if (const auto* filter = at->get_if<ir::Filter>()) {
            if (const std::string* label = tested_label(filter->predicate, variable)) return *label;
            pending.push_back(filter->input.get());
        } else if (const auto* expand = at->get_if<ir::Expand>()) {
            pending.push_back(expand->input.get());
        } else if (const auto* cross = at->get_if<ir::CrossProduct>()) {
            pending.push_back(cross->left.get());
            pending.push_back(cross->right.get());
        } else if (const auto* scan = at->get_if<ir::Scan>()) {
            if (scan->variable == variable) return scan->label;
        } else if (const auto* lookup = at->get_if<ir::IndexLookup>()) {
            if (lookup->variable == variable) return lookup->label;
        }
    }
    return {};
}

// Whether the rows of `op` bind `variable`, as far as a chain of Filters and Expands down to its first node
// shows, through both sides of a CrossProduct.
bool binds_below(const LogicalOp& op, const std::string& variable) {
    std::vector<const LogicalOp*> pending{&op};
    for (int step = 0; step < kMostStepsDown && !pending.empty(); ++step) {
        const LogicalOp* at = pending.back();
        pending.pop_back();
        if (const auto* filter = at->get_if<ir::Filter>()) {
            pending.push_back(filter->input.get());
        } else if (const auto* expand = at->get_if<ir::Expand>()) {
            if (expand->src == variable || expand->dst == variable) return true;
            pending.push_back(expand->input.get());
        } else if (const auto* cross = at->get_if<ir::CrossProduct>()) {
            pending.push_back(cross->left.get());
            pending.push_back(cross->right.get());
        } else if (const auto* scan = at->get_if<ir::Scan>()) {
            if (scan->variable == variable) return true;
        } else if (const auto* lookup = at->get_if<ir::IndexLookup>()) {
            if (lookup->variable == variable) return true;
        } else if (const auto* by_id = at->get_if<ir::IdLookup>()) {
            if (by_id->variable == variable) return true;
        }
    }
    return false;
}

// The nodes an index seek is taken to find for one key: no count of distinct keys is kept, and an index is mostly
// made for a key that tells its nodes apart.
constexpr double kRowsPerKey = 1.0;
// The elements a seek for each element of a list (`v.k IN list`) is taken to probe where the plan does not show
// the list's length (a parameter, a name bound before, any other expression).
constexpr double kUnknownListElements = 10.0;

// The nodes an IndexLookup gives: kRowsPerKey for each key it seeks, that is for each element of the list it seeks
// each element of: those of a written list but its nulls (which find nothing) and the elements written as an
// earlier one is (which find its nodes again, each node being given once); kUnknownListElements for any other list.
double lookup_rows(const ir::IndexLookup& lookup) {
    if (!lookup.seeks_each_element || lookup.keys.empty()) return kRowsPerKey;
    const auto* expression = std::get_if<ir::LookupKey::Expression>(&lookup.keys.front().second.value);
    const auto* list = expression != nullptr ? expression->expr.kind.get_if<ast::ExprKind::List>() : nullptr;
    if (list == nullptr) return kUnknownListElements * kRowsPerKey;
    std::unordered_set<std::string> keys;
    for (const ast::Expr& item : list->items) {
        const auto* literal = item.kind.get_if<ast::ExprKind::Literal>();
        if (literal != nullptr && literal->value.is<ast::LiteralValue::Null>()) continue;
        keys.insert(eval::column_name::expr_to_column_name(item));
    }
    return static_cast<double>(keys.size()) * kRowsPerKey;
}

using InputsOf = std::vector<const LogicalOp*> (*)(const LogicalOp&);

class Estimator {
  public:
    // `arguments`: the names the rows a subquery runs for bind (empty: none), each one node or value per row.
    explicit Estimator(Connection& conn, GraphCounts* shared = nullptr, std::span<const std::string> arguments = {})
        : conn_(conn), counts_(shared != nullptr ? *shared : own_counts_), arguments_(arguments.begin(), arguments.end()) {}

    // Estimates `root` and every operator below it that `inputs_of` reaches, each once, children first.
    void estimate_tree(const LogicalOp& root, InputsOf inputs_of) {
        std::vector<std::pair<const LogicalOp*, bool>> pending{{&root, false}};
        while (!pending.empty()) {
            auto [op, inputs_done] = pending.back();
            pending.pop_back();
            if (inputs_done) {
                estimates_[op] = estimate_one(*op);
                continue;
            }
            pending.emplace_back(op, true);
            if (const auto* join = op->get_if<ir::CorrelatedJoin>()) seed_right_side(*join);
            for (const LogicalOp* input : inputs_of(*op)) pending.emplace_back(input, false);
        }
    }

    // The estimate of an operator estimate_tree has reached.
    double rows(const LogicalOp& op) const {
        auto found = estimates_.find(&op);
        if (found == estimates_.end()) throw InternalError("row estimate asked for an operator not estimated");
        return found->second;
    }

    // Every property of every index of `label`; empty when the catalogue cannot be read.
    const std::unordered_set<std::string>& indexed_properties(const std::string& label) {
        auto found = indexed_.find(label);
        if (found != indexed_.end()) return found->second;
        std::unordered_set<std::string> properties;
        Result<std::vector<storage::catalogue::IndexInfo>> indexes = storage::index::list_indexes_for_label(conn_, label);
        if (indexes.ok()) {
            for (const storage::catalogue::IndexInfo& index : *indexes) {
                properties.insert(index.properties.begin(), index.properties.end());
            }
        }
        return indexed_.emplace(label, std::move(properties)).first->second;
    }

  private:
    double input_rows(const ir::OpPtr& input) const { return rows(*input); }

    // The right side of a correlated join runs once per left row: a scan there of a name the left binds reads
    // that row's node. Marks those scans, so the right side is estimated per left row.
    void seed_right_side(const ir::CorrelatedJoin& join) {
        const std::optional<planner::NameSet> bound = planner::names_bound(*join.left);
        if (!bound || bound->empty()) return;
        std::vector<const LogicalOp*> pending{join.right.get()};
        while (!pending.empty()) {
            const LogicalOp* at = pending.back();
            pending.pop_back();
            if (const auto* scan = at->get_if<ir::Scan>(); scan != nullptr && bound->contains(scan->variable)) {
                seeded_.insert(at);
            }
            for (const LogicalOp* input : at->inputs()) pending.push_back(input);
        }
    }

    // The table of estimates; the inputs it reads are already estimated.
    double estimate_one(const LogicalOp& op) {
        return std::visit(
            [this, &op](const auto& payload) -> double {
                using T = std::remove_cvref_t<decltype(payload)>;
                if constexpr (std::is_same_v<T, ir::Scan>) {
                    // A scan of a name the argument (or a correlated join's left row) binds reads that one node.
                    return arguments_.contains(payload.variable) || seeded_.contains(&op) ? 1.0
                                                                                           : counts_.scan_rows(payload.label);
                } else if constexpr (std::is_same_v<T, ir::IndexLookup>) {
                    return lookup_rows(payload);
                } else if constexpr (std::is_same_v<T, ir::FullTextLookup>) {
                    return 10.0;
                } else if constexpr (std::is_same_v<T, ir::Expand>) {
                    return expand_rows(payload);
                } else if constexpr (std::is_same_v<T, ir::Filter>) {
                    return input_rows(payload.input) * 0.3;
                } else if constexpr (std::is_same_v<T, ir::Project> || std::is_same_v<T, ir::Sort> ||
                                     std::is_same_v<T, ir::MaterializePath> || std::is_same_v<T, ir::Eager> ||
                                     std::is_same_v<T, ir::Call>) {
                    return input_rows(payload.input);
                } else if constexpr (std::is_same_v<T, ir::Aggregate>) {
                    if (payload.group_keys.empty()) return 1.0;
                    return std::max(input_rows(payload.input) * 0.5, 1.0);
                } else if constexpr (std::is_same_v<T, ir::Distinct>) {
                    return input_rows(payload.input) * 0.5;
                } else if constexpr (std::is_same_v<T, ir::Skip>) {
                    return std::max(input_rows(payload.input) - static_cast<double>(payload.count), 0.0);
                } else if constexpr (std::is_same_v<T, ir::Limit>) {
                    return std::min(input_rows(payload.input), static_cast<double>(payload.count));
                } else if constexpr (std::is_same_v<T, ir::CrossProduct> || std::is_same_v<T, ir::CorrelatedJoin>) {
                    return input_rows(payload.left) * input_rows(payload.right);
                } else if constexpr (std::is_same_v<T, ir::LeftOuterJoin>) {
                    return input_rows(payload.left);
                } else if constexpr (std::is_same_v<T, ir::Unwind>) {
                    return input_rows(payload.input) * 3.0;
                } else if constexpr (std::is_same_v<T, ir::ShortestPath>) {
                    const double rows = input_rows(payload.input);
                    return payload.all ? rows * 2.0 : rows;
                } else if constexpr (std::is_same_v<T, ir::Union>) {
                    double sum = 0.0;
                    for (const ir::OpPtr& branch : payload.branches) sum += input_rows(branch);
                    return sum;
                } else {
                    return 1.0;
                }
            },
            op.payload());
    }

    // The rows an Expand gives: its input's rows times the relationships a node of the source's label has over
    // the hop (a walk: the sum over its lengths), and, where the rows below bind the destination already, times
    // the share of the nodes of its label (of every node) that one relationship ends at.
    double expand_rows(const ir::Expand& hop) {
        const double fan_out = counts_.fan_out(label_below(*hop.input, hop.src), hop.rel_types, hop.direction);
        double reached = fan_out;
        if (hop.var_length) {
            const double later = counts_.fan_out(std::string(), hop.rel_types, hop.direction);
            reached = walk_factor(fan_out, later, hop.min_hops, hop.max_hops);
        }
        if (binds_below(*hop.input, hop.dst) || arguments_.contains(hop.dst)) {
            reached /= counts_.scan_rows(label_below(*hop.input, hop.dst));
        }
        return input_rows(hop.input) * reached;
    }

    Connection& conn_;
    GraphCounts own_counts_{conn_};
    GraphCounts& counts_;
    std::unordered_map<std::string, std::unordered_set<std::string>> indexed_;
    std::unordered_map<const LogicalOp*, double> estimates_;
    std::unordered_set<std::string> arguments_;
    std::unordered_set<const LogicalOp*> seeded_;
};

void append_lookup_key(const ir::LookupKey& key, std::string& out) {
    if (const auto* param = std::get_if<ir::LookupKey::Param>(&key.value)) {
        out += '$';
        out += param->name;
        return;
    }
    if (const auto* expression = std::get_if<ir::LookupKey::Expression>(&key.value)) {
        out += eval::column_name::expr_to_column_name(expression->expr);  // as written: r.a, $base + r.k
        return;
    }
    ast::append_debug(std::get<ir::LookupKey::Literal>(key.value).value, out);
}

}  // namespace

std::string hop_text(const ir::Expand& hop) {
    const std::string types = hop.rel_types.empty() ? "*" : fmt::format("{}", fmt::join(hop.rel_types, "|"));
    const bool is_in = hop.direction == ast::RelDirection::Incoming;
    const bool is_out = hop.direction == ast::RelDirection::Outgoing;
    return fmt::format("{}-[:{}*{}..{}]-{}({})", is_in ? "<" : "", types, hop.min_hops, hop.max_hops,
                       is_out ? ">" : "", hop.dst);
}

std::string op_text(const LogicalOp& op) {
    return std::visit(
        [&op](const auto& payload) -> std::string {
            using T = std::remove_cvref_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ir::Scan>) {
                return fmt::format("Scan :{} AS {}", payload.label, payload.variable);
            } else if constexpr (std::is_same_v<T, ir::IdLookup>) {
                return fmt::format("IdLookup id({}) = {}", payload.variable,
                                   eval::column_name::expr_to_column_name(payload.id_expr));
            } else if constexpr (std::is_same_v<T, ir::IndexLookup>) {
                std::string out = fmt::format("IndexLookup :{}.(", payload.label);
                for (std::size_t i = 0; i < payload.keys.size(); ++i) {
                    if (i > 0) out += ", ";
                    out += payload.keys[i].first;
                    out += payload.seeks_each_element ? " IN " : " = ";
                    append_lookup_key(payload.keys[i].second, out);
                }
                out += ") AS ";
                out += payload.variable;
                return out;
            } else if constexpr (std::is_same_v<T, ir::FullTextLookup>) {
                return fmt::format("FullTextLookup :{}.{} AS {}", payload.label, payload.property, payload.variable);
            } else if constexpr (std::is_same_v<T, ir::Expand>) {
                std::string text = fmt::format("Expand ({}){}", payload.src, hop_text(payload));
                // Shown only where it is not every relationship bound before: a chain that joins clauses.
                if (payload.distinct_from) {
                    text += payload.distinct_from->empty()
                                ? std::string(" [distinct from none]")
                                : fmt::format(" [distinct from {}]", fmt::join(*payload.distinct_from, ", "));
                }
                return text;
            } else if constexpr (std::is_same_v<T, ir::Aggregate>) {
                return fmt::format("Aggregate (keys={}, aggs={})", payload.group_keys.size(),
                                   payload.aggregates.size());
            } else if constexpr (std::is_same_v<T, ir::Skip>) {
                return fmt::format("Skip {}", payload.count);
            } else if constexpr (std::is_same_v<T, ir::Limit>) {
                return fmt::format("Limit {}", payload.count);
            } else if constexpr (std::is_same_v<T, ir::CreateNode>) {
                return fmt::format("CreateNode :{} AS {}", fmt::join(payload.labels, ":"),
                                   payload.variable.value_or("_"));
            } else if constexpr (std::is_same_v<T, ir::CreateEdge>) {
                return fmt::format("CreateEdge ({})-[:{}]->({})", payload.src, payload.rel_type, payload.dst);
            } else if constexpr (std::is_same_v<T, ir::Delete>) {
                return fmt::format("{}Delete {}", payload.detach ? "DETACH " : "", ast::debug_string(payload.exprs));
            } else if constexpr (std::is_same_v<T, ir::SetLabel>) {
                return fmt::format("SetLabel {}:{}", payload.variable, fmt::join(payload.labels, ":"));
            } else if constexpr (std::is_same_v<T, ir::SetProperties>) {
                return fmt::format("SetProperties {} {}", payload.variable, payload.merge ? "+=" : "=");
            } else if constexpr (std::is_same_v<T, ir::Unwind>) {
                return fmt::format("Unwind AS {}", payload.variable);
            } else if constexpr (std::is_same_v<T, ir::Call>) {
                return fmt::format("Call {}", payload.procedure);
            } else if constexpr (std::is_same_v<T, ir::ShortestPath>) {
                return fmt::format("{} ({})->({}) AS {}", payload.all ? "allShortestPaths" : "shortestPath",
                                   payload.src, payload.dst, payload.path_variable);
            } else if constexpr (std::is_same_v<T, ir::Union>) {
                return fmt::format("{} ({} branches)", payload.all ? "UNION ALL" : "UNION", payload.branches.size());
            } else if constexpr (std::is_same_v<T, ir::CreateIndex>) {
                return fmt::format("CreateIndex :{}({})", payload.label, fmt::join(payload.properties, ", "));
            } else if constexpr (std::is_same_v<T, ir::DropIndex>) {
                return fmt::format("DropIndex :{}({})", payload.label, fmt::join(payload.properties, ", "));
            } else {
                // SingleRow, CrossProduct, Filter, Project, Sort, Distinct, Create, SetProperty, Remove, Merge,
                // MaterializePath, CorrelatedJoin, LeftOuterJoin, Eager: the kind's name.
                return std::string(op.op_name());
            }
        },
        op.payload());
}

namespace {

// The hint lines of a Filter over a Scan of a non-empty label: one per property the predicate compares by
// equality with a literal on the scanned variable that no index of the label covers, in byte order, once each.
// `emit` takes each line's text without its indent.
template <class Emit>
void emit_missing_index_hints(Estimator& estimator, const LogicalOp& op, Emit& emit) {
    const auto* filter = op.get_if<ir::Filter>();
    if (filter == nullptr) return;
    const auto* scan = filter->input->get_if<ir::Scan>();
    if (scan == nullptr || scan->label.empty()) return;
    std::vector<std::string> candidates;
    collect_eq_properties(filter->predicate, scan->variable, candidates);
    if (candidates.empty()) return;
    const std::unordered_set<std::string>& indexed = estimator.indexed_properties(scan->label);
    std::erase_if(candidates, [&indexed](const std::string& property) { return indexed.contains(property); });
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const std::string& property : candidates) {
        emit(fmt::format("(hint: no index on :{0}({1}); consider `db.execute(\"CREATE INDEX ON :{0}({1})\")` to "
                         "turn this Scan+Filter into an IndexLookup)",
                         scan->label, property));
    }
}

template <class Line>
void render_tree(Connection& conn, const LogicalOp& op, std::size_t depth, const ExplainChoices* choices,
                 Line&& line, std::span<const std::string> arguments = {});

// The subqueries `op` runs, each under it at `level` + 1: the apply that runs it and its argument variables,
// then its plan one level deeper as `choices` has it (or why it could not be planned).
template <class Line>
void emit_subplans(Connection& conn, const LogicalOp& op, std::size_t level, const ExplainChoices* choices,
                   Line& line) {
    // A Create runs the subqueries of its elements, which are no inputs of its own.
    if (const auto* create = op.get_if<ir::Create>()) {
        for (const ir::OpPtr& element : create->ops) emit_subplans(conn, *element, level, choices, line);
    }
    for (const ir::Subplan& subplan : op.subplans()) {
        constexpr std::string_view kForms[] = {"SemiApply", "RollUpApply", "Apply", "Apply without property maps"};
        std::string text(kForms[static_cast<std::size_t>(subplan.form)]);
        text += fmt::format(" (arguments: {})", fmt::join(subplan.arguments, ", "));
        if (subplan.error) {
            // The error's first line: its hint would break the plan's layout.
            const std::string message = subplan.error->message();
            text += fmt::format(" not planned: {}", std::string_view(message).substr(0, message.find('\n')));
        }
        line(level + 1, std::string_view(text));
        if (subplan.plan != nullptr) render_tree(conn, *subplan.plan, level + 2, choices, line, subplan.arguments);
    }
}

// Renders `op`'s subtree, calling line(level, text) for each line in order; `text` lacks the indent of `level`
// two-space steps and is valid only during the call. `arguments`: the names a subquery's rows bind.
template <class Line>
void render_tree(Connection& conn, const LogicalOp& op, std::size_t depth, const ExplainChoices* choices,
                 Line&& line, std::span<const std::string> arguments) {
    Estimator estimator(conn, nullptr, arguments);
    estimator.estimate_tree(op, shown_inputs);
    std::vector<std::pair<const LogicalOp*, std::size_t>> pending{{&op, depth}};
    std::string text;
    while (!pending.empty()) {
        auto [current, level] = pending.back();
        pending.pop_back();
        const ExplainChoice* choice = nullptr;
        if (choices != nullptr) {
            const auto found = choices->find(current);
            if (found != choices->end()) choice = &found->second;
        }
        std::size_t input_level = level + 1;
        if (choice != nullptr && choice->is_hidden) {
            input_level = level;
        } else {
            text = choice != nullptr ? choice->text : op_text(*current);
            text += " (est. ";
            text += format_estimate(estimator.rows(*current));
            text += " rows)";
            line(level, std::string_view(text));
            // An init-capture: clang before 16 cannot capture a structured binding by name.
            auto hint = [&line, level = level](const std::string& hint_text) {
                line(level + 1, std::string_view(hint_text));
            };
            emit_missing_index_hints(estimator, *current, hint);
            emit_subplans(conn, *current, level, choices, line);
        }
        const std::vector<const LogicalOp*> inputs = shown_inputs(*current);
        for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.emplace_back(*input, input_level);
    }
}

}  // namespace

double estimate_rows(Connection& conn, const ir::LogicalOp& op, GraphCounts* counts) {
    Estimator estimator(conn, counts);
    estimator.estimate_tree(op, estimate_inputs);
    return estimator.rows(op);
}

std::string format_estimate(double rows) {
    if (std::isnan(rows)) return "NaN";
    if (std::isinf(rows)) return rows > 0 ? "inf" : "-inf";
    double nearest = std::round(rows);  // exact halves away from zero; mended to even below
    if (std::fabs(rows - std::trunc(rows)) == 0.5) nearest = 2.0 * std::round(rows / 2.0);
    // Adding zero turns a -0 into 0, so nothing between -0.5 and 0 prints a sign.
    return fmt::format("{:.0f}", nearest + 0.0);
}

void format_plan_tree(Connection& conn, const ir::LogicalOp& op, std::size_t depth, std::vector<std::string>& lines) {
    render_tree(conn, op, depth, nullptr, [&lines](std::size_t level, std::string_view text) {
        std::string& out = lines.emplace_back();
        out.reserve(level * 2 + text.size());
        out.append(level * 2, ' ');
        out.append(text);
    });
}

record::ResultTable format_explain(Connection& conn, const ir::LogicalOp& plan, const ExplainChoices* choices) {
    // The lines are kept without their indents and the text is laid out once at its final size: the indents of
    // a deep plan make up most of its text.
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::size_t size = 0;
    render_tree(conn, plan, 0, choices, [&lines, &size](std::size_t level, std::string_view line) {
        lines.emplace_back(level, std::string(line));
        size += level * 2 + line.size() + 1;
    });
    std::string text;
    text.reserve(size);
    for (const auto& [level, line] : lines) {
        if (!text.empty()) text += '\n';
        text.append(level * 2, ' ');
        text.append(line);
    }
    record::ResultTable table(std::vector<std::string>{"plan"});
    types::Value row[] = {types::Value(std::move(text))};
    table.append_row(row);
    return table;
}

void collect_eq_properties(const ast::Expr& expr, std::string_view variable, std::vector<std::string>& out) {
    // `pending` holds the AND operands still to look at, the next one on top.
    std::vector<const ast::Expr*> pending{&expr};
    auto property_on = [variable](const ast::Expr& side) -> const ast::ExprKind::Property* {
        const auto* property = side.kind.get_if<ast::ExprKind::Property>();
        return property != nullptr && property->variable == variable ? property : nullptr;
    };
    auto is_literal = [](const ast::Expr& side) { return side.kind.get_if<ast::ExprKind::Literal>() != nullptr; };
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        const auto* binary = current->kind.get_if<ast::ExprKind::BinaryOp>();
        if (binary == nullptr) continue;
        if (binary->op == ast::BinOp::And) {
            pending.push_back(&*binary->right);
            pending.push_back(&*binary->left);
        } else if (binary->op == ast::BinOp::Eq) {
            if (const auto* left = property_on(*binary->left); left != nullptr && is_literal(*binary->right)) {
                out.push_back(left->key);
            }
            if (const auto* right = property_on(*binary->right); right != nullptr && is_literal(*binary->left)) {
                out.push_back(right->key);
            }
        }
    }
}

}  // namespace quillmere::cypher::cost
