// Walks the plan passes share: every operator of a plan, inputs first, with its height refreshed after the visit;
// and whether an expression can depend on a variable.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"

namespace quillmere::cypher::planner {

// Calls `visit` on every operator of the tree, inputs before the operator that reads them, then refreshes the
// operator's height (a pass only ever keeps or lowers it, so the refresh cannot fail). The work list is on the
// heap: the same stack at any height.
template <class Visit>
void post_order(ir::LogicalOp& root, Visit&& visit) {
    struct Frame {
        ir::LogicalOp* op;
        bool inputs_pushed;
    };
    std::vector<Frame> stack{{&root, false}};
    while (!stack.empty()) {
        if (!stack.back().inputs_pushed) {
            stack.back().inputs_pushed = true;
            const std::vector<ir::LogicalOp*> inputs = stack.back().op->inputs();
            for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) stack.push_back({*input, false});
            continue;
        }
        ir::LogicalOp* op = stack.back().op;
        stack.pop_back();
        visit(*op);
        static_cast<void>(op->refresh_height());
    }
}

// The roots of the expressions `op` itself evaluates, its inputs' and EXISTS { } statements' aside (those are
// planned on their own), for a pass to rewrite in place.
std::vector<ast::Expr*> own_expressions(ir::LogicalOp& op);

// Whether `expr` can depend on the value of `variable` anywhere below it, subscripts, maps, comprehensions and
// patterns included (a pattern that binds the name counts). A lookup evaluates its key before the variable is
// bound, so a key that depends on it cannot become one. An EXISTS { } subquery counts as depending.
bool mentions_variable(const ast::Expr& expr, std::string_view variable);

using NameSet = std::set<std::string, std::less<>>;

// Every name the rows of `root` bind; nothing when an operator's names are not known here (a call's yield, an
// unnamed computed column).
std::optional<NameSet> names_bound(const ir::LogicalOp& root);

}  // namespace quillmere::cypher::planner
