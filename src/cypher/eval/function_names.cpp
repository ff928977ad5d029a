// The built-in function names and the case-insensitive name tests.
#include "cypher/eval/function_names.h"

#include <algorithm>
#include <array>

#include "cypher/parser/ascii.h"

namespace quillmere::cypher::eval {
namespace {

// One ordered table answers the name questions by position: the whole array holds the known
// functions, a fixed middle run the clock readers, and the tail the aggregates. Each name test
// passes its slice to one linear scan, so where an entry stands decides its class. A plain
// function therefore goes in before "count", an aggregate after it, with the counts in the header
// raised to match. Too few entries would still compile, leaving empty views at the end that shift
// the tail slice.
constexpr std::array<std::string_view, kFunctionNameCount> kFunctionNames = {
    "length", "nodes", "tolower", "toupper", "tostring", "toboolean", "tointeger", "tofloat", "keys", "labels", "id",
    "type", "properties", "relationships", "coalesce", "head", "last", "tail", "size", "abs", "sqrt", "sign", "ceil",
    "floor", "round", "log", "log10", "exp", "e", "pi", "substring", "replace", "split", "trim", "ltrim", "rtrim",
    "left", "right", "startnode", "endnode", "exists", "reverse", "range", "rand", "score", "date",
    "date.transaction", "date.statement", "date.realtime", "localtime", "localtime.transaction",
    "localtime.statement", "localtime.realtime", "time", "time.transaction", "time.statement", "time.realtime",
    "localdatetime", "localdatetime.transaction", "localdatetime.statement", "localdatetime.realtime", "datetime",
    "datetime.transaction", "datetime.statement", "datetime.realtime", "duration", "datetime.fromepoch",
    "datetime.fromepochmillis", "duration.between", "duration.inmonths", "duration.indays", "duration.inseconds",
    "date.truncate", "localtime.truncate", "time.truncate", "localdatetime.truncate", "datetime.truncate",
    // The aggregates close the table.
    "count", "sum", "avg", "min", "max", "collect", "percentiledisc", "percentilecont", "stdev", "stdevp",
};

// The table is matched by folding only the name's letters, which is sound only while every entry is lower case.
constexpr bool all_lower_case() {
    for (std::string_view name : kFunctionNames) {
        for (char c : name) {
            if (c >= 'A' && c <= 'Z') return false;
        }
    }
    return true;
}
static_assert(all_lower_case());

// The constructors that read the clock when called without a value: date .. datetime.realtime, 20 in a row.
constexpr std::size_t kClockFirst = 45;
constexpr std::size_t kClockNameCount = 20;
// Indexes 45 to 64 form the run. An entry added ahead of "date" moves it and stops the build here
// until kClockFirst follows; only the two ends are checked, not the names between.
static_assert(kFunctionNames[kClockFirst] == "date");
static_assert(kFunctionNames[kClockFirst + kClockNameCount - 1] == "datetime.realtime");

bool matches_any(std::span<const std::string_view> names, std::string_view name) {
    // Keeps an empty name from matching an empty table slot.
    if (name.empty()) return false;
    return std::any_of(names.begin(), names.end(), [name](std::string_view entry) {
        return parser::equals_ignoring_ascii_case(name, entry);
    });
}

}  // namespace

std::span<const std::string_view> function_names() { return kFunctionNames; }

bool is_known_function(std::string_view name) { return matches_any(kFunctionNames, name); }

bool is_aggregate_function(std::string_view name) {
    return matches_any(std::span(kFunctionNames).last(kAggregateNameCount), name);
}

bool reads_clock(std::string_view name) {
    // Only the name counts, so "date" gives true even for a call that passes a value, while
    // "date.truncate", at index 72, gives false.
    return matches_any(std::span(kFunctionNames).subspan(kClockFirst, kClockNameCount), name);
}

bool is_aggregate_call(const ast::Expr& expr) {
    // Looks at the outermost node only: an aggregate nested inside another expression is not
    // found, so callers must walk the tree themselves.
    const auto* call = expr.kind.get_if<ast::ExprKindCases::FunctionCall>();
    return call != nullptr && is_aggregate_function(call->name);
}

}  // namespace quillmere::cypher::eval
