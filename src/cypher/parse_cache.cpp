// The parse cache: statements by query text.
#include "cypher/parse_cache.h"

#include <utility>

#include "cypher/parser/mod.h"

namespace quillmere::cypher::parse_cache {

Result<StatementPtr> ParseCache::get_or_parse(std::string_view text) {
    return cache_.get_or_make(text, [text]() -> Result<StatementPtr> {
        QM_ASSIGN_OR_RETURN(ast::Statement statement, parser::parse(text));
        return StatementPtr(std::make_shared<const ast::Statement>(std::move(statement)));
    });
}

}  // namespace quillmere::cypher::parse_cache
