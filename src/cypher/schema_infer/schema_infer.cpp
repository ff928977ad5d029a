// Slot schemas of plan operators and the property references of a plan. Schemas are built by appending names
// (a name already present keeps its first slot); expressions are walked on a heap work list.
#include "cypher/schema_infer/schema_infer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/schema_infer/inference_count.h"
#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "types/internal_error.h"

namespace quillmere::cypher::schema_infer {

namespace {

std::atomic<std::uint64_t> schemas_inferred_count{0};

using ast::ExprKind;
using record::RecordSchema;

void add_key(RecordSchema& schema, std::string_view variable, std::string_view key) {
    record::KeyBuffer name;
    schema.add(name.set(variable, key));
}

void add_inline_keys(RecordSchema& schema, std::string_view variable, const ast::PropertyMap& properties) {
    for (const auto& [key, value] : properties) add_key(schema, variable, key);
}

void record_ref(PropertyRefs& refs, std::string_view variable, std::string_view key) {
    auto found = refs.find(variable);
    if (found == refs.end()) found = refs.emplace(std::string(variable), std::set<std::string>{}).first;
    found->second.emplace(key);
}

// Pushes the pattern's inline property values, and records their keys under the element's variable.
void pattern_values(const ast::Pattern& pattern, PropertyRefs& refs, std::vector<const ast::Expr*>& pending) {
    for (const ast::PatternElement& element : pattern.elements) {
        const std::optional<std::string>* variable = nullptr;
        const ast::PropertyMap* properties = nullptr;
        if (const auto* node = element.get_if<ast::NodePattern>()) {
            variable = &node->variable;
            properties = &node->properties;
        } else if (const auto* rel = element.get_if<ast::RelPattern>()) {
            variable = &rel->variable;
            properties = &rel->properties;
        }
        if (properties == nullptr) continue;
        for (const auto& [key, value] : *properties) {
            if (*variable) record_ref(refs, **variable, key);
            pending.push_back(&value);
        }
    }
}

// v['k']: a plain variable indexed by a string literal.
struct KeyRead {
    std::string_view variable;
    std::string_view key;
};

std::optional<KeyRead> literal_key_read(const ast::Expr& expr) {
    const auto* index = expr.kind.get_if<ExprKind::Index>();
    if (index == nullptr) return std::nullopt;
    const auto* variable = index->expr->kind.get_if<ExprKind::Variable>();
    const auto* literal = index->index->kind.get_if<ExprKind::Literal>();
    if (variable == nullptr || literal == nullptr) return std::nullopt;
    const auto* text = literal->value.get_if<ast::LiteralValue::String>();
    if (text == nullptr) return std::nullopt;
    return KeyRead{variable->name, text->value};
}

// id(v), labels(v), type(v) and count(v) of a plain variable: answered from v's id, labels or type slots, or
// from whether v is null, so v need not be whole. count(DISTINCT v) is worked out by the aggregation's walk (a
// node counts by its id, a relationship by its identity, any other value whole).
bool reads_identity_only(const ast::ExprKind::FunctionCall& call) {
    if (call.args.size() != 1 || !call.args.front().kind.is<ExprKind::Variable>()) return false;
    const auto named = [&call](std::string_view lower) {
        return std::equal(call.name.begin(), call.name.end(), lower.begin(), lower.end(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    };
    if (named("count")) return true;
    return named("id") || named("labels") || named("type");
}

// Whether the streaming engine evaluates an expression (and so needs a variable it uses whole in a slot).
enum class Marks : bool { PropertiesOnly, WholeToo };

// Records property references; with Marks::WholeToo also a variable used whole (a bare variable anywhere but in
// the calls above, or indexed by anything but a string literal) as a reference to its record::kEntityKey, so the
// sources that bind it fill that slot with the whole entity. With Marks::WholeToo, `holds_subquery` (not null) is
// set when the expression holds an EXISTS subquery, whose statement reads of the row what its plan reads.
void walk_from(std::vector<const ast::Expr*>& pending, PropertyRefs& refs, Marks marks, bool* holds_subquery) {
    const auto push_opt = [&pending](const std::optional<ast::Box<ast::Expr>>& child) {
        if (child) pending.push_back(&**child);
    };
    while (!pending.empty()) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        const ExprKind& kind = expr.kind;
        if (const auto* property = kind.get_if<ExprKind::Property>()) {
            // A property named like the whole-entity slot is read from storage, never from that slot.
            if (property->key != record::kEntityKey) record_ref(refs, property->variable, property->key);
        } else if (const auto* variable = kind.get_if<ExprKind::Variable>()) {
            if (marks == Marks::WholeToo) record_ref(refs, variable->name, record::kEntityKey);
        } else if (const auto* call = kind.get_if<ExprKind::FunctionCall>(); call != nullptr && reads_identity_only(*call)) {
            // The variable argument is read through its id, labels or type slots, or only for being null.
        } else if (const std::optional<KeyRead> read = literal_key_read(expr)) {
            // v['k'] reads the property k as v.k does.
            if (read->key != record::kEntityKey) record_ref(refs, read->variable, read->key);
        } else if (const auto* pattern = kind.get_if<ExprKind::PatternComprehension>()) {
            pending.push_back(&*pattern->map_expr);
            push_opt(pattern->where_clause);
            pattern_values(pattern->pattern, refs, pending);
        } else if (const auto* exists = kind.get_if<ExprKind::Exists>()) {
            push_opt(exists->where_clause);
            for (const ast::Pattern& each : exists->patterns) pattern_values(each, refs, pending);
        } else if (const auto* predicate = kind.get_if<ExprKind::PatternPredicate>()) {
            pattern_values(predicate->pattern, refs, pending);
        } else if (kind.is<ExprKind::ExistsSubquery>()) {
            if (marks == Marks::WholeToo && holds_subquery != nullptr) *holds_subquery = true;
        } else {
            if (const auto* dot = kind.get_if<ExprKind::DotAccess>()) {
                if (const auto* variable = dot->expr->kind.get_if<ExprKind::Variable>()) {
                    if (dot->key != record::kEntityKey) record_ref(refs, variable->name, dot->key);
                    continue;  // v.k reads one property, not v whole
                }
            }
            // Literal, Parameter, HasLabel and Star reference nothing.
            ast::push_subexpressions(expr, pending);
        }
    }
}

std::string aggregate_name(const ir::AggregateExpr& aggregate) {
    // The column the aggregation writes the value under, so the slot and the value always meet.
    return ir::agg_col_name(aggregate);
}

bool has_star_item(const ir::Project& op) {
    return std::any_of(op.items.begin(), op.items.end(),
                       [](const ast::ReturnItem& item) { return item.expr.kind.is<ExprKind::Star>(); });
}

// `input` is the input's schema, or null for the statement's result projection without a `*` item, whose input
// is not looked at.
void infer_project(RecordSchema& schema, const ir::Project& op, const RecordSchema* input) {
    bool is_first = true;
    for (const ast::ReturnItem& item : op.items) {
        const bool is_leading = std::exchange(is_first, false);
        if (item.expr.kind.is<ExprKind::Star>()) {
            if (is_leading && !op.is_return && input != nullptr) {
                // WITH * first gives the input's slots in their order: its layout, shared rather than copied.
                schema = *input;
                continue;
            }
            if (input == nullptr) throw InternalError("schema inference of `*` given no input");
            for (const StarColumn& column : star_columns(*input, op.is_return, op.star_scope)) schema.add(column.name);
            continue;
        }
        const std::string column = item.alias ? *item.alias : eval::column_name::expr_to_column_name(item.expr);
        schema.add(column);
        const auto* variable = item.expr.kind.get_if<ExprKind::Variable>();
        if (!input || op.is_return || variable == nullptr) continue;
        const std::string prefix = variable->name + ".";
        for (const std::string& name : input->names()) {
            if (!name.starts_with(prefix)) continue;
            schema.add(column + "." + name.substr(prefix.size()));
        }
    }
}

void add_node_slots(RecordSchema& schema, std::string_view variable, const PropertyRefs& refs) {
    add_node_metadata(schema, variable);
    add_referenced_props(schema, variable, refs);
}

void add_edge_slots(RecordSchema& schema, std::string_view variable, const PropertyRefs& refs) {
    add_edge_metadata(schema, variable);
    add_referenced_props(schema, variable, refs);
}

void add_expand_slots(RecordSchema& schema, const ir::Expand& op, const PropertyRefs& refs) {
    add_node_slots(schema, op.dst, refs);
    if (!op.rel_variable) return;
    if (op.var_length) {
        schema.add(*op.rel_variable);
        return;
    }
    add_edge_slots(schema, *op.rel_variable, refs);
}

void walk_evaluated(const ast::Expr& expr, PropertyRefs& refs, bool& holds_subquery) {
    std::vector<const ast::Expr*> pending{&expr};
    walk_from(pending, refs, Marks::WholeToo, &holds_subquery);
}

// The node a lookup at the bottom of a plan binds, or null for any other operator.
const std::string* looked_up_node(const ir::LogicalOp& op) {
    switch (op.kind()) {
        case ir::OpKind::Scan: return &op.get_if<ir::Scan>()->variable;
        case ir::OpKind::IdLookup: return &op.get_if<ir::IdLookup>()->variable;
        case ir::OpKind::IndexLookup: return &op.get_if<ir::IndexLookup>()->variable;
        case ir::OpKind::FullTextLookup: return &op.get_if<ir::FullTextLookup>()->variable;
        default: return nullptr;
    }
}

// Calls `visit(variable)` for each named node and relationship of `pattern`.
template <class Visit>
void for_each_pattern_variable(const ast::Pattern& pattern, const Visit& visit) {
    for (const ast::PatternElement& element : pattern.elements) {
        if (const auto* node = element.get_if<ast::NodePattern>(); node != nullptr && node->variable) {
            visit(*node->variable);
        } else if (const auto* rel = element.get_if<ast::RelPattern>(); rel != nullptr && rel->variable) {
            visit(*rel->variable);
        }
    }
}

// The variables `op` binds to entities: into `entities`, and those it may bind to anything but a node or a
// relationship (an UNWIND's value) into `values` too.
void add_entity_variables(const ir::LogicalOp& op, std::set<std::string, std::less<>>& entities,
                          std::set<std::string, std::less<>>& values) {
    const auto add = [&](const std::string& variable, bool is_entity) {
        entities.insert(variable);
        if (!is_entity) values.insert(variable);
    };
    if (const std::string* node = looked_up_node(op)) {
        add(*node, true);
        return;
    }
    switch (op.kind()) {
        case ir::OpKind::Expand: {
            const auto& expand = *op.get_if<ir::Expand>();
            add(expand.dst, true);
            if (expand.rel_variable && !expand.var_length) add(*expand.rel_variable, true);
            break;
        }
        case ir::OpKind::ShortestPath: add(op.get_if<ir::ShortestPath>()->dst, true); break;
        case ir::OpKind::Unwind: add(op.get_if<ir::Unwind>()->variable, false); break;
        case ir::OpKind::CreateNode:
            if (const auto& variable = op.get_if<ir::CreateNode>()->variable) add(*variable, true);
            break;
        case ir::OpKind::CreateEdge:
            if (const auto& variable = op.get_if<ir::CreateEdge>()->variable) add(*variable, true);
            break;
        case ir::OpKind::Merge:
            for_each_pattern_variable(op.get_if<ir::Merge>()->pattern, [&](const std::string& v) { add(v, true); });
            break;
        default: break;
    }
}

// Pairs (v, w) of WITH v AS w.
using Renames = std::vector<std::pair<std::string, std::string>>;

// What the walks of one plan find besides property references.
struct PlanReads {
    // WITH v AS w: what the plan reads through w it reads through v. Pairs (v, w).
    Renames renames;
    // Some expression or item may read any variable of its row whole (an EXISTS subquery not planned with the
    // statement; RETURN * without a scope).
    bool reads_every_entity = false;
    // The variables count(DISTINCT v) counts: a node counts by its id, a relationship by its identity (its ends,
    // type and number), any other value whole.
    std::vector<std::string> counted_distinct;
    // The operator walked last holds an EXISTS subquery.
    bool holds_subquery = false;
};

void walk_index_lookup(const ir::IndexLookup& lookup, PropertyRefs& refs, PlanReads& reads) {
    // An expression key reads the outer row, as the filter it stands for did.
    for (const auto& [property, key] : lookup.keys) {
        const auto* expression = std::get_if<ir::LookupKey::Expression>(&key.value);
        if (expression != nullptr) walk_evaluated(expression->expr, refs, reads.holds_subquery);
    }
    if (lookup.residual) walk_evaluated(*lookup.residual, refs, reads.holds_subquery);
}

void walk_project_items(const ir::Project& project, PropertyRefs& refs, PlanReads& reads) {
    for (const ast::ReturnItem& item : project.items) {
        // WITH v AS w only carries v's slots on; w used whole makes v used whole.
        const auto* variable = item.expr.kind.get_if<ExprKind::Variable>();
        if (project.is_return && item.expr.kind.is<ExprKind::Star>()) {
            // RETURN * gives every variable it shows whole.
            if (project.star_scope.empty()) reads.reads_every_entity = true;
            for (const std::string& shown : project.star_scope) record_ref(refs, shown, record::kEntityKey);
        } else if (project.is_return || variable == nullptr) {
            walk_evaluated(item.expr, refs, reads.holds_subquery);
        } else if (item.alias && *item.alias != variable->name) {
            reads.renames.emplace_back(variable->name, *item.alias);
        }
    }
}

void walk_aggregate(const ir::Aggregate& aggregate, PropertyRefs& refs, PlanReads& reads) {
    for (const ast::Expr& key : aggregate.group_keys) walk_evaluated(key, refs, reads.holds_subquery);
    for (const ir::AggregateExpr& each : aggregate.aggregates) {
        // count(v) asks only whether v is null; count(DISTINCT v) of a node only its id, of a relationship only
        // its identity.
        const auto* variable = each.arg.kind.get_if<ExprKind::Variable>();
        const bool counts_variable = each.function == ir::AggregateFunction::Count && variable != nullptr;
        if (counts_variable && each.distinct) reads.counted_distinct.push_back(variable->name);
        if (!counts_variable) walk_evaluated(each.arg, refs, reads.holds_subquery);
        if (each.second_arg) walk_evaluated(*each.second_arg, refs, reads.holds_subquery);
    }
}

// Walks one operator's own expressions (its inputs are walked by the caller). Expressions evaluated over rows the
// streaming engine made also mark variables used whole, writes' values among them; DELETE's reads only the
// entities' ids and ends.
void walk_operator(const ir::LogicalOp& op, PropertyRefs& refs, PlanReads& reads) {
    const auto walk_read = [&refs, &reads](const ast::Expr& expr) {
        walk_evaluated(expr, refs, reads.holds_subquery);
    };
    const auto walk_all = [&refs](const std::vector<ast::Expr>& exprs) {
        for (const ast::Expr& expr : exprs) walk_expr(expr, refs);
    };
    const auto walk_values = [&walk_read](const ast::PropertyMap& properties) {
        for (const auto& [key, value] : properties) walk_read(value);
    };
    switch (op.kind()) {
        case ir::OpKind::IndexLookup: walk_index_lookup(*op.get_if<ir::IndexLookup>(), refs, reads); break;
        case ir::OpKind::FullTextLookup: {
            const auto& lookup = *op.get_if<ir::FullTextLookup>();
            walk_expr(lookup.query, refs);
            if (lookup.residual) walk_read(*lookup.residual);
            break;
        }
        case ir::OpKind::Expand: walk_values(op.get_if<ir::Expand>()->rel_properties); break;
        case ir::OpKind::Filter: walk_read(op.get_if<ir::Filter>()->predicate); break;
        case ir::OpKind::Project: walk_project_items(*op.get_if<ir::Project>(), refs, reads); break;
        case ir::OpKind::Aggregate: walk_aggregate(*op.get_if<ir::Aggregate>(), refs, reads); break;
        case ir::OpKind::Sort:
            for (const ast::SortItem& item : op.get_if<ir::Sort>()->items) walk_read(item.expr);
            break;
        case ir::OpKind::CreateNode: walk_values(op.get_if<ir::CreateNode>()->properties); break;
        case ir::OpKind::CreateEdge: walk_values(op.get_if<ir::CreateEdge>()->properties); break;
        case ir::OpKind::Delete: walk_all(op.get_if<ir::Delete>()->exprs); break;
        case ir::OpKind::SetProperty:
            for (const ast::Assignment& item : op.get_if<ir::SetProperty>()->items) {
                walk_read(item.value);
                record_ref(refs, item.variable, item.property);
            }
            break;
        case ir::OpKind::SetProperties: walk_read(op.get_if<ir::SetProperties>()->value); break;
        case ir::OpKind::Unwind: walk_read(op.get_if<ir::Unwind>()->expr); break;
        case ir::OpKind::Merge: {
            const auto& merge = *op.get_if<ir::Merge>();
            walk_pattern(merge.pattern, refs);
            for (const ast::SetItem& item : merge.on_create) walk_set_item(item, refs);
            for (const ast::SetItem& item : merge.on_match) walk_set_item(item, refs);
            break;
        }
        case ir::OpKind::LeftOuterJoin:
            if (const auto& predicate = op.get_if<ir::LeftOuterJoin>()->predicate) walk_read(*predicate);
            break;
        case ir::OpKind::Call:
            for (const ast::Expr& arg : op.get_if<ir::Call>()->args) walk_read(arg);
            break;
        default: break;
    }
}

}  // namespace

std::vector<StarColumn> star_columns(const RecordSchema& input, bool is_return,
                                     std::span<const std::string> star_scope) {
    const std::span<const std::string> names = input.names();
    std::vector<StarColumn> columns;
    if (!is_return) {
        for (const std::string& name : names) columns.push_back(StarColumn{name, false});
        return columns;
    }
    const std::set<std::string_view> scope(star_scope.begin(), star_scope.end());
    const auto shows = [&scope](std::string_view variable) { return scope.empty() || scope.contains(variable); };
    record::KeyBuffer key;
    const auto has_key = [&](std::string_view variable, std::string_view suffix) {
        return input.contains(key.set(variable, suffix));
    };
    std::vector<std::string_view> entities;  // bound to a node or a relationship, by name
    std::vector<StarColumn> plain;           // in slot order
    for (const std::string& name : names) {
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos) {
            // A variable's own keys never show; a column whose name only looks like one ("n.name" that a WITH
            // projected after n went out of scope) does.
            const std::string_view owner = std::string_view(name).substr(0, dot);
            const std::string_view rest = std::string_view(name).substr(dot + 1);
            if (rest.starts_with("__") || has_key(owner, "__id") || has_key(owner, "__src")) continue;
            plain.push_back(StarColumn{name, false});
            continue;
        }
        if (!shows(name)) continue;
        const bool is_node = has_key(name, "__id");
        const bool is_relationship = has_key(name, "__src");
        if (is_node != is_relationship) {
            entities.push_back(name);
        } else {
            // Both: a variable UNWIND binds, which holds whatever each element is.
            plain.push_back(StarColumn{name, is_node});
        }
    }
    std::sort(entities.begin(), entities.end());
    for (std::string_view entity : entities) columns.push_back(StarColumn{std::string(entity), true});
    columns.insert(columns.end(), std::make_move_iterator(plain.begin()), std::make_move_iterator(plain.end()));
    return columns;
}

void add_node_metadata(RecordSchema& schema, std::string_view variable) {
    schema.add(variable);
    for (std::string_view key : {"__id", "__label", "__labels"}) add_key(schema, variable, key);
}

void add_edge_metadata(RecordSchema& schema, std::string_view variable) {
    schema.add(variable);
    for (std::string_view key : {"__src", "__dst", "__type", "__edge_seq"}) add_key(schema, variable, key);
}

void add_referenced_props(RecordSchema& schema, std::string_view variable, const PropertyRefs& refs) {
    const auto found = refs.find(variable);
    if (found == refs.end()) return;
    for (const std::string& key : found->second) add_key(schema, variable, key);
}

void extend_with(RecordSchema& schema, std::span<const std::string> names) {
    for (const std::string& name : names) schema.add(name);
}

void populate_pattern_bindings(RecordSchema& schema, const ast::Pattern& pattern, const PropertyRefs& refs) {
    if (pattern.path_variable) schema.add(*pattern.path_variable);
    for (const ast::PatternElement& element : pattern.elements) {
        if (const auto* node = element.get_if<ast::NodePattern>()) {
            if (!node->variable) continue;
            add_node_slots(schema, *node->variable, refs);
            add_inline_keys(schema, *node->variable, node->properties);
        } else if (const auto* rel = element.get_if<ast::RelPattern>()) {
            if (!rel->variable) continue;
            if (rel->var_length) {
                schema.add(*rel->variable);
                continue;
            }
            add_edge_slots(schema, *rel->variable, refs);
            add_inline_keys(schema, *rel->variable, rel->properties);
        }
    }
}

void walk_expr(const ast::Expr& expr, PropertyRefs& refs) {
    std::vector<const ast::Expr*> pending{&expr};
    walk_from(pending, refs, Marks::PropertiesOnly, nullptr);
}

void walk_pattern(const ast::Pattern& pattern, PropertyRefs& refs) {
    std::vector<const ast::Expr*> pending;
    pattern_values(pattern, refs, pending);
    walk_from(pending, refs, Marks::WholeToo, nullptr);
}

void walk_set_item(const ast::SetItem& item, PropertyRefs& refs) {
    const auto walk_whole = [&refs](const ast::Expr& expr) {
        std::vector<const ast::Expr*> pending{&expr};
        walk_from(pending, refs, Marks::WholeToo, nullptr);
    };
    if (const auto* assignment = item.get_if<ast::Assignment>()) {
        record_ref(refs, assignment->variable, assignment->property);
        walk_whole(assignment->value);
    } else if (const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>()) {
        walk_whole(overwrite->value);
    } else if (const auto* merge = item.get_if<ast::SetItem::MapMerge>()) {
        walk_whole(merge->value);
    }
}

namespace {

// Records the references of `plan` into `refs`, each whole entity among them (collect_property_refs, without
// dropping the whole values of variables no operator of `plan` binds). Returns whether some expression or item may
// read any variable of its row whole.
bool collect_refs(const ir::LogicalOp& plan, PropertyRefs& refs, std::set<std::string, std::less<>>& entities);

// What the plan of `subplan` reads of its argument variables: each of them whole where it may read any variable
// whole; nothing when it has no plan (it runs only to give its planning error).
void add_argument_reads(const ir::Subplan& subplan, PropertyRefs& refs) {
    if (subplan.plan == nullptr) return;
    PropertyRefs own;
    std::set<std::string, std::less<>> bound;
    const bool reads_every_entity = collect_refs(*subplan.plan, own, bound);
    for (const std::string& argument : subplan.arguments) {
        if (reads_every_entity) record_ref(refs, argument, record::kEntityKey);
        const auto found = own.find(argument);
        if (found == own.end()) continue;
        for (const std::string& key : found->second) record_ref(refs, argument, key);
    }
}

// WITH v AS w: w may be any value where v may; to a fixed point, as renames chain.
void mark_renamed_values(const Renames& renames, std::set<std::string, std::less<>>& values) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [variable, alias] : renames) {
            if (values.contains(variable) && !values.contains(alias)) {
                values.insert(alias);
                changed = true;
            }
        }
    }
}

// A renamed variable's slots come from the original's, so what w needs, v needs: to a fixed point, as renames
// chain (WITH n AS m ... WITH m AS k).
void add_reads_through_renames(const Renames& renames, PropertyRefs& refs) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [variable, alias] : renames) {
            const auto from = refs.find(alias);
            if (from == refs.end()) continue;
            const std::set<std::string> keys = from->second;
            for (const std::string& key : keys) {
                if (!refs.contains(variable) || !refs.find(variable)->second.contains(key)) {
                    record_ref(refs, variable, key);
                    changed = true;
                }
            }
        }
    }
}

bool collect_refs(const ir::LogicalOp& plan, PropertyRefs& refs, std::set<std::string, std::less<>>& entities) {
    // Every operator of the tree, a Create's ops included; the order of the walk does not
    // change the sets.
    PlanReads reads;
    std::set<std::string, std::less<>> values;
    ir::for_each_operator(plan, [&](const ir::LogicalOp& op) {
        // IdLookup's id expression is not walked; Scan and the one-row seeds have nothing.
        walk_operator(op, refs, reads);
        add_entity_variables(op, entities, values);
        if (std::exchange(reads.holds_subquery, false)) {
            // Subqueries planned with the statement read of the row what their plans read of their arguments; one
            // planned only when it runs may read any variable whole.
            if (op.subplans().empty()) reads.reads_every_entity = true;
            for (const ir::Subplan& subplan : op.subplans()) add_argument_reads(subplan, refs);
        }
    });
    mark_renamed_values(reads.renames, values);
    for (const std::string& counted : reads.counted_distinct) {
        if (values.contains(counted)) record_ref(refs, counted, record::kEntityKey);
    }
    if (reads.reads_every_entity) {
        for (const std::string& entity : entities) record_ref(refs, entity, record::kEntityKey);
    }
    add_reads_through_renames(reads.renames, refs);
    return reads.reads_every_entity;
}

}  // namespace

void collect_property_refs(const ir::LogicalOp& plan, PropertyRefs& refs) {
    std::set<std::string, std::less<>> entities;
    static_cast<void>(collect_refs(plan, refs, entities));
    // Only a variable an operator binds to an entity has a whole value to keep.
    for (auto at = refs.begin(); at != refs.end();) {
        if (!entities.contains(at->first)) at->second.erase(std::string(record::kEntityKey));
        at = at->second.empty() ? refs.erase(at) : std::next(at);
    }
}

namespace {

void add_aggregate_columns(RecordSchema& schema, const ir::Aggregate& aggregate) {
    for (const ast::Expr& key : aggregate.group_keys) schema.add(eval::column_name::expr_to_column_name(key));
    for (const ir::AggregateExpr& each : aggregate.aggregates) schema.add(aggregate_name(each));
}

void add_created_node_slots(RecordSchema& schema, const ir::CreateNode& create, const PropertyRefs& refs) {
    if (!create.variable) return;
    add_node_slots(schema, *create.variable, refs);
    add_inline_keys(schema, *create.variable, create.properties);
}

void add_created_edge_slots(RecordSchema& schema, const ir::CreateEdge& create, const PropertyRefs& refs) {
    if (!create.variable) return;
    add_edge_slots(schema, *create.variable, refs);
    add_inline_keys(schema, *create.variable, create.properties);
}

void add_deleted_keys(RecordSchema& schema, const ir::Delete& del) {
    for (const ast::Expr& expr : del.exprs) {
        if (const auto* variable = expr.kind.get_if<ExprKind::Variable>()) add_key(schema, variable->name, "__deleted");
    }
}

// YIELD * lists the outputs it binds among the items (none for a registered procedure's).
void add_yield_columns(RecordSchema& schema, const ir::Call& call) {
    for (const auto& [column, alias] : call.yield_items) schema.add(alias ? *alias : column);
}

// The slots of what `op` binds itself, after those its inputs carry on. A Project is not handled here.
void add_bound_slots(RecordSchema& schema, const ir::LogicalOp& op, const PropertyRefs& refs) {
    if (const std::string* node = looked_up_node(op)) {
        add_node_slots(schema, *node, refs);
        if (op.kind() == ir::OpKind::FullTextLookup) add_key(schema, *node, "__fts_score");
        return;
    }
    switch (op.kind()) {
        case ir::OpKind::Expand: add_expand_slots(schema, *op.get_if<ir::Expand>(), refs); break;
        case ir::OpKind::Aggregate: add_aggregate_columns(schema, *op.get_if<ir::Aggregate>()); break;
        case ir::OpKind::CreateNode: add_created_node_slots(schema, *op.get_if<ir::CreateNode>(), refs); break;
        case ir::OpKind::CreateEdge: add_created_edge_slots(schema, *op.get_if<ir::CreateEdge>(), refs); break;
        case ir::OpKind::Delete: add_deleted_keys(schema, *op.get_if<ir::Delete>()); break;
        case ir::OpKind::Merge: populate_pattern_bindings(schema, op.get_if<ir::Merge>()->pattern, refs); break;
        case ir::OpKind::MaterializePath: schema.add(op.get_if<ir::MaterializePath>()->path_variable); break;
        case ir::OpKind::Unwind: {
            // The variable holds whatever each element is: the slots of a node and of a relationship.
            const std::string& variable = op.get_if<ir::Unwind>()->variable;
            add_node_metadata(schema, variable);
            add_edge_slots(schema, variable, refs);
            break;
        }
        case ir::OpKind::Call: add_yield_columns(schema, *op.get_if<ir::Call>()); break;
        case ir::OpKind::ShortestPath: {
            const auto& path = *op.get_if<ir::ShortestPath>();
            add_node_slots(schema, path.dst, refs);
            schema.add(path.path_variable);
            break;
        }
        default: break;  // the rest bind nothing
    }
}

}  // namespace

RecordSchema infer_over_inputs(const ir::LogicalOp& op, std::span<const RecordSchema* const> inputs,
                               const PropertyRefs& refs) {
    if (inputs.size() != schema_inputs(op).size()) throw InternalError("schema inference given the wrong inputs");
    schemas_inferred_count.fetch_add(1, std::memory_order_relaxed);
    RecordSchema schema;
    if (const auto* project = op.get_if<ir::Project>()) {
        infer_project(schema, *project, inputs.empty() ? nullptr : inputs.front());
        return schema;
    }
    // Every other operator carries its inputs' slots on, in order, and adds those of what it binds itself.
    if (!inputs.empty()) schema = *inputs.front();
    for (std::size_t at = 1; at < inputs.size(); ++at) extend_with(schema, inputs[at]->names());
    add_bound_slots(schema, op, refs);
    return schema;
}

std::vector<const ir::LogicalOp*> schema_inputs(const ir::LogicalOp& op) {
    switch (op.kind()) {
        case ir::OpKind::Project:
            if (op.get_if<ir::Project>()->is_return && !has_star_item(*op.get_if<ir::Project>())) return {};
            return {op.get_if<ir::Project>()->input.get()};
        case ir::OpKind::Aggregate:
        case ir::OpKind::Scan:
        case ir::OpKind::IdLookup:
        case ir::OpKind::IndexLookup:
        case ir::OpKind::FullTextLookup:
        case ir::OpKind::CreateNode:
        case ir::OpKind::CreateEdge:
        case ir::OpKind::SingleRow:
        case ir::OpKind::CreateIndex:
        case ir::OpKind::DropIndex:
            return {};
        case ir::OpKind::Create: {
            const auto& create = *op.get_if<ir::Create>();
            std::vector<const ir::LogicalOp*> inputs{create.input.get()};
            for (const ir::OpPtr& each : create.ops) inputs.push_back(each.get());
            return inputs;
        }
        case ir::OpKind::Union: {
            const auto& branches = op.get_if<ir::Union>()->branches;
            if (branches.empty()) return {};
            return {branches.front().get()};
        }
        default:
            // One input, or both sides of a cross product or join, in order.
            return op.inputs();
    }
}

RecordSchema infer_with_props(const ir::LogicalOp& op, const PropertyRefs& refs) {
    SchemasByOp done;
    const auto infer_one = [&refs](const ir::LogicalOp& current, std::span<const RecordSchema* const> inputs) {
        return infer_over_inputs(current, inputs, refs);
    };
    infer_below(op, done, false, infer_one);
    return std::move(done.at(&op));
}

SchemasByOp infer_all(const ir::LogicalOp& plan, const PropertyRefs& refs) {
    SchemasByOp done;
    const auto infer_one = [&refs](const ir::LogicalOp& current, std::span<const RecordSchema* const> inputs) {
        return infer_over_inputs(current, inputs, refs);
    };
    // Every operator, those below an operator whose schema starts afresh (an aggregation) among them.
    ir::for_each_operator(plan, [&](const ir::LogicalOp& op) { infer_below(op, done, true, infer_one); });
    return done;
}

std::uint64_t schemas_inferred() { return schemas_inferred_count.load(std::memory_order_relaxed); }

}  // namespace quillmere::cypher::schema_infer
