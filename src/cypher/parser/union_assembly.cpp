// Joining the single statements of a query into one statement.
#include "cypher/parser/union_assembly.h"

#include <algorithm>

#include "cypher/parser/ascii.h"
#include "cypher/parser/peg/blanks.h"
#include "types/internal_error.h"

namespace quillmere::cypher::parser {

// Tells UNION ALL from plain UNION and folds a query's statements into one. assemble_union gets
// the operator kinds as two flags and checks them before the members, so a mixed chain that also
// holds an EXPLAIN reports the mixing.
bool union_op_has_all(std::string_view text) {
    constexpr std::string_view kUnion = "UNION";
    // Starts after the length of UNION without comparing that word; min keeps the start inside a
    // shorter text. "UNION  all" moves from 5 to 7 and matches.
    const std::size_t pos = peg::skip_blanks_and_comments(text, std::min(kUnion.size(), text.size()));
    return equals_ignoring_ascii_case(text.substr(pos, 3), "ALL");
}

Result<ast::Statement> assemble_union(std::vector<ast::Statement> statements, bool saw_union_all,
                                      bool saw_plain_union) {
    if (statements.empty()) throw InternalError("a query without a single statement");
    // Returning before the checks below lets a lone EXPLAIN through.
    if (statements.size() == 1) return std::move(statements.front());
    if (saw_union_all && saw_plain_union) {
        return types::GraphError::query(types::QueryPhase::Parse, types::QueryErrorCode::InvalidClauseComposition,
                                        "InvalidClauseComposition: cannot mix UNION and UNION ALL");
    }
    for (const ast::Statement& member : statements) {
        // Only the whole query may be explained; an explained member would run with the rest of the chain.
        if (member.is<ast::Statement::Explain>()) {
            return types::GraphError::query(types::QueryPhase::Parse,
                                            types::QueryErrorCode::InvalidClauseComposition,
                                            "InvalidClauseComposition: EXPLAIN must precede the whole query");
        }
    }
    // Mixing is ruled out by now, so no plain UNION means all = true.
    return ast::Statement(ast::Statement::Union{std::move(statements), !saw_plain_union});
}

}  // namespace quillmere::cypher::parser
