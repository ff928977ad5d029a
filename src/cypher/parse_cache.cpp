// The parse cache: statements by query text.
#include "cypher/parse_cache.h"

#include <utility>

#include "cypher/parser/mod.h"
#include "cypher/parser/resolve.h"

namespace quillmere::cypher::parse_cache {

// Parses a text and gathers its parameter names into one shared immutable record. Both ParseCache
// methods hand cache_ a maker to run on a miss; the text-keyed one passes parse, whose errors
// return before any record is made.
Result<ParsedPtr> parse(std::string_view text) {
    QM_ASSIGN_OR_RETURN(ast::Statement statement, parser::parse(text));
    std::vector<std::string> parameters = parser::resolve::parameter_names(statement);
    return ParsedPtr(std::make_shared<const Parsed>(Parsed{std::move(statement), std::move(parameters)}));
}

Result<ParsedPtr> ParseCache::get_or_parse(std::string_view text) {
    return cache_.get_or_make(text, [text] { return parse(text); });
}

Result<ParsedPtr> ParseCache::get_or_make(std::string_view key, const std::function<Result<ParsedPtr>()>& make) {
    return cache_.get_or_make(key, make);
}

}  // namespace quillmere::cypher::parse_cache
