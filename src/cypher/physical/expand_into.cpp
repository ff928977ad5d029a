// The choice of expand-into (expand_into.h).
#include "cypher/physical/expand_into.h"

#include <string_view>
#include <vector>

#include "cypher/parser/ascii.h"
#include "cypher/physical/count_shapes.h"
#include "cypher/planner/passes.h"

namespace quillmere::cypher::physical {

namespace into_choice {

// The variable `expr` is `id(v)` of, bare; null for anything else.
const std::string* id_argument(const ast::Expr& expr) {
    const auto* call = expr.kind.get_if<ast::ExprKind::FunctionCall>();
    // The name matches in any ASCII case, so ID(v) counts as id(v).
    if (call == nullptr || call->distinct || call->args.size() != 1 ||
        !parser::equals_ignoring_ascii_case(call->name, "id")) {
        return nullptr;
    }
    const auto* variable = call->args.front().kind.get_if<ast::ExprKind::Variable>();
    return variable == nullptr ? nullptr : &variable->name;
}

// The other variable of a conjunct `id(dst) = id(v)` or `id(v) = id(dst)`; null when the conjunct is not one.
const std::string* equal_by_id(const ast::Expr& conjunct, const std::string& dst) {
    const auto* binary = conjunct.kind.get_if<ast::ExprKind::BinaryOp>();
    if (binary == nullptr || binary->op != ast::BinOp::Eq) return nullptr;
    const std::string* left = id_argument(*binary->left);
    const std::string* right = id_argument(*binary->right);
    if (left == nullptr || right == nullptr) return nullptr;
    // With dst g, both id(g) = id(p) and id(p) = id(g) give p. id(g) = id(g) gives null, since it
    // ties g to no other node, and so does id(p) = id(q).
    if (*left == dst && *right != dst) return right;
    if (*right == dst && *left != dst) return left;
    return nullptr;
}

}  // namespace into_choice

std::optional<ExpandInto> expand_into(const ir::Expand& hop, const record::RecordSchema& input,
                                      std::span<const ir::LogicalOp* const> above) {
    std::optional<ExpandInto> into;
    // A destination the row already holds settles the end, so the filter is not looked at.
    if (input.contains(hop.dst)) {
        into = ExpandInto{hop.dst};
    } else if (!above.empty()) {
        if (const auto* filter = above.front()->get_if<ir::Filter>()) {
            std::vector<const ast::Expr*> conjuncts;
            // Every conjunct must hold for a row to pass, so one equality alone fixes the end; an
            // equality under an OR would not.
            split_conjuncts(filter->predicate, conjuncts);
            for (const ast::Expr* conjunct : conjuncts) {
                const std::string* other = into_choice::equal_by_id(*conjunct, hop.dst);
                if (other == nullptr || !input.contains(*other)) continue;
                // A relationship has an id too, and one equal to a node's id would not make them
                // the same node.
                if (planner::passes::binding_of(*hop.input, *other).as != planner::passes::BoundAs::Node) continue;
                into = ExpandInto{*other};
                break;
            }
        }
    }
    // For (a)<-[:T]-(b) with b known, the hop is read outgoing from b to a. Walks, outgoing hops
    // and undirected hops keep starting at their source.
    if (into && !hop.var_length && hop.direction == ast::RelDirection::Incoming) into->from_far_end = true;
    return into;
}

}  // namespace quillmere::cypher::physical
