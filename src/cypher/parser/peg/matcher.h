// The matcher: runs a compiled program over a text from one start rule. It loops over a heap-allocated stack of
// call frames and choice points, so the C++ stack it uses does not grow with the nesting of the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "cypher/parser/peg/program.h"
#include "cypher/parser/peg/tree.h"

namespace quillmere::cypher::parser::peg {

struct MatchConfig {
    // Results of calls of `memo_rule` in skipping mode outside lookaheads are kept per start offset and replayed
    // (end, node subtree shared, effect on the failure record), which keeps rules that parse the same operand
    // in several alternatives linear. Trees and failure records are the same with and without it.
    bool memoize = true;
    std::optional<RuleId> memo_rule;
    // Fail calls of guarded rules at once when the next byte cannot start them (see RuleInfo::first). Off only to
    // check that it changes nothing but speed.
    bool use_first_guards = true;
    // Frames of these rules that are open at one time count toward `depth_limit`; opening one more than the
    // limit ends the run with TooDeep. A limit of 0 sets no cap.
    std::vector<RuleId> depth_rules;
    std::uint32_t depth_limit = 0;
};

// The start rule matched a prefix of the text ending at `end`. The tree views the matched text.
struct Matched {
    Tree tree;
    std::uint32_t end;
};

// The start rule did not match: the farthest position at which a recorded rule call started and failed, and the
// rules recorded there, in the order recorded (repetitions possible).
struct Failed {
    std::uint32_t offset = 0;
    std::vector<RuleId> expected;
    std::vector<RuleId> unexpected;
};

// More capped frames were open than the limit allows; `offset` is where the call that broke it started.
struct TooDeep {
    std::uint32_t offset;
    std::uint32_t depth;
    std::uint32_t limit;
};

using Outcome = std::variant<Matched, Failed, TooDeep>;

// Counters of one run: rule calls that ran their body (indexed by RuleId; WHITESPACE and COMMENT attempts of the
// implicit skip count under the ids named in the program), and calls answered from the memo.
struct MatchStats {
    std::vector<std::uint64_t> calls;
    std::uint64_t memo_hits = 0;
};

// Matches `start` at offset 0 of `text`, in skipping mode. Precondition: text.size() < 2^32 - 1 (the parse
// driver refuses far smaller texts); a breach throws InternalError. `skip_rules` gives the ids under which the
// implicit skip counts its whitespace and comment attempts. Thread-safe for distinct calls: all state is local.
Outcome match(const Program& program, RuleId start, std::string_view text, const MatchConfig& config,
              RuleId whitespace_rule, RuleId comment_rule, MatchStats* stats = nullptr);

}  // namespace quillmere::cypher::parser::peg
