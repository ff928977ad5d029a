// The Project operator: the projections of RETURN (entities leave as node and relationship values) and WITH
// (entities travel on as their flattened columns under the new name), and the correlated RETURN, projected as WITH
// and then packed as RETURN * packs. A column an operator below already computed, such as an aggregate's result
// or a node's property column, is read back instead of evaluated again.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/read.h"
#include "cypher/executor/subquery.h"
#include "cypher/record/compound_binding.h"

namespace quillmere::cypher::executor::read {

namespace {

using ast::ExprKind;
using types::Value;

// One item with every name it needs worked out once per run.
struct Item {
    enum class Shape : std::uint8_t { Variable, Star, Other };

    const ast::ReturnItem* source;
    Shape shape;
    std::string column;       // the alias, else the default name
    std::string lookup;       // the default name
    std::string variable;     // Variable: its name; Other: the variable of a property access, else empty
    std::string prefix;       // Variable: "v."
    std::string id_key;       // Other: "{column}.__id"
    std::string deleted_key;  // Other on a property access: "{v}.__deleted"
    bool reads_back_alias;    // Other: an aggregate call under an alias of its own
};

Item prepare(const ast::ReturnItem& source) {
    Item item{&source, Item::Shape::Other, {}, eval::column_name::expr_to_column_name(source.expr), {}, {}, {}, {},
              false};
    item.column = source.alias ? *source.alias : item.lookup;
    const ExprKind& kind = source.expr.kind;
    if (const auto* variable = kind.get_if<ExprKind::Variable>()) {
        item.shape = Item::Shape::Variable;
        item.variable = variable->name;
        item.prefix = variable->name + ".";
    } else if (kind.is<ExprKind::Star>()) {
        item.shape = Item::Shape::Star;
    } else {
        if (const auto* property = kind.get_if<ExprKind::Property>()) {
            item.variable = property->variable;
            item.deleted_key = property->variable + ".__deleted";
        }
        item.id_key = item.column + ".__id";
        item.reads_back_alias = item.column != item.lookup && eval::is_aggregate_call(source.expr);
    }
    return item;
}

// The variables a returning `*` shows: those of the query's scope, or every one when the planner gave no scope.
class StarScope {
  public:
    explicit StarScope(std::span<const std::string> names) : names_(names.begin(), names.end()) {}

    bool shows(std::string_view variable) const { return names_.empty() || names_.contains(variable); }

  private:
    std::set<std::string, std::less<>> names_;
};

class Projector {
  public:
    Projector(storage::sqlite::Connection& conn, const ExecContext& ctx, Packing packing,
              std::span<const std::string> star_scope)
        : ectx_(subquery::make_eval_context(conn, ctx)),
          pack_entities_(packing == Packing::PerItem),
          hides_star_variables_(packing == Packing::WholeRow),
          star_scope_(star_scope) {}

    // RETURN *: the entities in name order as values, then the plain columns in row order; internal and
    // entity-property columns stay behind, and so do variables outside `scope`.
    static void return_star(const record::NamedRecord& in, record::NamedRecord& out, const StarScope& scope) {
        const std::vector<std::string> entities = compound_binding_vars(in);
        const std::set<std::string_view> entity_names(entities.begin(), entities.end());
        for (const std::string& entity : entities) {
            if (!scope.shows(entity)) continue;
            if (std::optional<Value> value = record::build_compound_binding(in, entity)) {
                out.set(entity, std::move(*value));
            }
        }
        std::string id_key;
        for (const auto& [name, value] : in.fields()) {
            const std::size_t dot = name.find('.');
            if (dot != std::string::npos) {
                const std::string_view owner = std::string_view(name).substr(0, dot);
                const std::string_view rest = std::string_view(name).substr(dot + 1);
                if (rest.starts_with("__") || entity_names.contains(owner)) continue;
            } else {
                if (entity_names.contains(name) || !scope.shows(name)) continue;
                id_key.assign(name).append(".__id");
                if (in.get(id_key) != nullptr) continue;
            }
            out.set(name, value);
        }
    }

    Status apply(const Item& item, const record::NamedRecord& in, record::NamedRecord& out) {
        switch (item.shape) {
            case Item::Shape::Variable:
                return pack_entities_ ? return_variable(item, in, out) : with_variable(item, in, out);
            case Item::Shape::Star:
                if (pack_entities_) {
                    return_star(in, out, star_scope_);
                } else if (hides_star_variables_) {
                    copy_shown_columns(in, out);
                } else {
                    for (const auto& [name, value] : in.fields()) out.set(name, value);
                }
                return ok_status();
            case Item::Shape::Other: return other(item, in, out);
        }
        return ok_status();
    }

  private:
    // The columns of a `*` that is packed later: those of the entities and plain variables the scope shows, and
    // every other column.
    void copy_shown_columns(const record::NamedRecord& in, record::NamedRecord& out) const {
        const std::vector<std::string> entities = compound_binding_vars(in);
        const std::set<std::string_view> entity_names(entities.begin(), entities.end());
        for (const auto& [name, value] : in.fields()) {
            const std::size_t dot = name.find('.');
            const std::string_view owner = std::string_view(name).substr(0, dot);
            const bool is_variable = dot == std::string::npos || entity_names.contains(owner);
            if (is_variable && !star_scope_.shows(owner)) continue;
            out.set(name, value);
        }
    }

    // RETURN v: the entity value when the row holds v as one, else v's own column, else v evaluated.
    Status return_variable(const Item& item, const record::NamedRecord& in, record::NamedRecord& out) {
        if (std::optional<Value> entity = record::build_compound_binding(in, item.variable)) {
            out.set(item.column, std::move(*entity));
        } else if (const Value* own = in.get(item.variable)) {
            out.set(item.column, *own);
        } else {
            QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(item.source->expr, in, ectx_));
            out.set(item.column, std::move(value));
        }
        return ok_status();
    }

    // WITH v AS w: every "v.k" column as "w.k", then w = v's own column; v evaluated when neither exists.
    Status with_variable(const Item& item, const record::NamedRecord& in, record::NamedRecord& out) {
        bool copied = false;
        for (const auto& [name, value] : in.fields()) {
            if (!name.starts_with(item.prefix)) continue;
            out.set(item.column + name.substr(item.variable.size()), value);
            copied = true;
        }
        if (const Value* own = in.get(item.variable)) {
            out.set(item.column, *own);
        } else if (!copied) {
            QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(item.source->expr, in, ectx_));
            out.set(item.column, std::move(value));
        }
        return ok_status();
    }

    Status other(const Item& item, const record::NamedRecord& in, record::NamedRecord& out) {
        if (!item.deleted_key.empty()) {
            const Value* deleted = in.get(item.deleted_key);
            if (deleted != nullptr && deleted->if_bool() != nullptr && *deleted->if_bool()) {
                const auto& property = *item.source->expr.kind.get_if<ExprKind::Property>();
                return messages::deleted_entity_property(property.key, property.variable);
            }
        }
        // A column named like a node variable of the row is computed afresh; otherwise a column the operators
        // below already hold under the item's name (or, for an aggregate, its alias) is taken as it is.
        if (in.get(item.id_key) == nullptr) {
            if (const Value* stored = in.get(item.lookup)) {
                out.set(item.column, *stored);
                return ok_status();
            }
            if (item.reads_back_alias) {
                if (const Value* stored = in.get(item.column)) {
                    out.set(item.column, *stored);
                    return ok_status();
                }
            }
        }
        QM_ASSIGN_OR_RETURN(Value value, eval::eval_expr(item.source->expr, in, ectx_));
        out.set(item.column, std::move(value));
        return ok_status();
    }

    eval::EvalContext ectx_;
    bool pack_entities_;
    bool hides_star_variables_;
    StarScope star_scope_;
};

}  // namespace

Result<Rows> project_rows(storage::sqlite::Connection& conn, std::span<const ast::ReturnItem> items,
                          std::span<const record::NamedRecord> input, Packing packing,
                          std::span<const std::string> star_scope, const ExecContext& ctx) {
    Rows rows(input.size());
    if (items.empty()) return rows;
    std::vector<Item> prepared;
    prepared.reserve(items.size());
    for (const ast::ReturnItem& source : items) prepared.push_back(prepare(source));
    Projector projector(conn, ctx, packing, star_scope);
    const StarScope every_column{std::span<const std::string>()};
    for (std::size_t at = 0; at < input.size(); ++at) {
        for (const Item& item : prepared) QM_TRY(projector.apply(item, input[at], rows[at]));
        if (packing == Packing::WholeRow) {
            record::NamedRecord packed;
            Projector::return_star(rows[at], packed, every_column);
            rows[at] = std::move(packed);
        }
    }
    return rows;
}

}  // namespace quillmere::cypher::executor::read
