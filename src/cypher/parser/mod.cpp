// The parse driver: the front half (limits, pre-scans, grammar), then one build per single statement and the
// UNION assembly.
#include "cypher/parser/mod.h"

#include <vector>

#include "cypher/parser/build_context.h"
#include "cypher/parser/front.h"
#include "cypher/parser/statement.h"
#include "cypher/parser/union_assembly.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser {

// Runs parse_tree first, so a refused text returns its error before any builder starts. The
// children of union_stmt are then walked in source order, and the first statement that fails to
// build ends the parse.
Result<ast::Statement> parse(std::string_view text) {
    QM_ASSIGN_OR_RETURN(ParseSuccess parsed, parse_tree(text));
    std::optional<ParseNode> union_stmt = parsed.root().find_child(Rule::union_stmt);
    // A tree of the wrong shape is an internal fault, not a bad query, so it throws instead of
    // returning an error.
    if (!union_stmt) throw InternalError("statement node without union_stmt");

    BuildContext ctx(text, &statement::parse_pattern_expr);
    std::vector<ast::Statement> statements;
    bool saw_union_all = false;
    bool saw_plain_union = false;
    // `A UNION B UNION ALL C` leaves three statements and both flags set; assemble_union receives
    // which kinds occurred, not where.
    for (ParseNode child : union_stmt->children()) {
        if (child.rule() == Rule::union_op) {
            (union_op_has_all(child.text()) ? saw_union_all : saw_plain_union) = true;
        } else if (child.rule() == Rule::single_stmt) {
            if (!child.has_children()) throw InternalError("single_stmt without a statement");
            QM_ASSIGN_OR_RETURN(ast::Statement built, statement::parse_single_stmt(ctx, *child.children().begin()));
            statements.push_back(std::move(built));
        }
    }
    return assemble_union(std::move(statements), saw_union_all, saw_plain_union);
}

}  // namespace quillmere::cypher::parser
