// Case mapping through ICU's UTF-8 case mapping in the root locale, written straight into the result string.
#include "types/text_case.h"

#include <climits>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

namespace quillmere::types::text_case {

namespace {

// The one text of a refused mapping; `direction` is "lower" or "upper".
GraphError case_mapping_failed(std::string_view direction) {
    std::string message = "internal error: ";
    message += direction;
    message += "-casing a text failed";
    return GraphError::query(QueryPhase::Runtime, QueryErrorCode::Other, std::move(message));
}

using MapFn = void (*)(const char* locale, std::uint32_t options, icu::StringPiece src, icu::ByteSink& sink,
                       icu::Edits* edits, UErrorCode& status);

Result<std::string> map_case(std::string_view text, MapFn map, std::string_view direction) {
    // ICU measures text in int32_t, and a mapping may triple a text's length (U+0390 upper-cases to three
    // characters of two bytes each from one of two bytes), so longer texts are refused before any work.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return case_mapping_failed(direction);
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" names the root locale; a null locale would take the process default and its language's rules.
    map("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return case_mapping_failed(direction);
    return out;
}

}  // namespace

Result<std::string> lower(std::string_view text) { return map_case(text, &icu::CaseMap::utf8ToLower, "lower"); }

Result<std::string> upper(std::string_view text) { return map_case(text, &icu::CaseMap::utf8ToUpper, "upper"); }

}  // namespace quillmere::types::text_case
