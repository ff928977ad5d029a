// The instruction program of the PEG runtime: rule kinds, instructions, and the compiler that turns grammar
// text written in the rule notation (one rule per line) into a program the matcher runs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::cypher::parser::peg {

// A rule's position in the grammar's rule list; the grammar keeps at most 256 rules.
using RuleId = std::uint8_t;

enum class RuleKind : std::uint8_t {
    Normal,          // makes a node and records failures unless run in atomic mode; body in the caller's mode
    Silent,          // never a node, never recorded; body in the caller's mode
    Atomic,          // node opened in the caller's mode, body in atomic mode: a leaf, nothing skipped inside
    CompoundAtomic,  // node of its own, body in compound mode: inner nodes kept, nothing skipped
};

enum class Op : std::uint8_t {
    Literal,        // exact bytes literals[arg]
    ILiteral,       // bytes literals[arg] (stored in lower case), ASCII letters compared without case
    LiteralChoice,  // first of the literals in choices[arg] that matches here
    Set,            // one ASCII byte of sets[arg]
    NotSet,         // succeeds, consuming nothing, unless the next byte is in sets[arg]
    SetStar,        // zero or more bytes of sets[arg], with the implicit skip between iterations in skipping mode
    Any,            // one well-formed UTF-8 sequence, else one byte
    Soi,            // only at offset 0
    Eoi,            // only at the end of the input
    Call,           // rule arg
    Return,
    Jump,           // to arg
    Choice,         // push a choice point resuming at arg
    Commit,         // drop the top choice point, go to arg
    LoopCommit,     // repetition step: move the top choice point here; without progress drop it and go to arg
    NotChoice,      // push a negative-lookahead point resuming at arg, toggle the lookahead state
    NotFail,        // the lookahead's body matched: drop its point, restore, fail
};

// `skip_first`: the implicit skip (when the mode is skipping) runs before the instruction, as its own step would.
struct Instr {
    Op op;
    bool skip_first = false;
    std::uint32_t arg = 0;
};

// A set of ASCII bytes, one bit each.
struct ByteSet {
    std::array<std::uint64_t, 2> bits{};
    bool has(unsigned char byte) const { return byte < 128 && ((bits[byte >> 6] >> (byte & 63)) & 1U) != 0; }
    void add(unsigned char byte) { bits[byte >> 6] |= std::uint64_t{1} << (byte & 63); }
};

// A set of bytes, one bit each for all 256 values.
struct FirstSet {
    std::array<std::uint64_t, 4> bits{};
    bool has(unsigned char byte) const { return ((bits[byte >> 6] >> (byte & 63)) & 1U) != 0; }
    void add(unsigned char byte) { bits[byte >> 6] |= std::uint64_t{1} << (byte & 63); }
    void add(const FirstSet& other) {
        for (std::size_t k = 0; k < bits.size(); ++k) bits[k] |= other.bits[k];
    }
    friend bool operator==(const FirstSet&, const FirstSet&) = default;
};

struct LiteralRef {
    std::uint32_t literal;
    bool is_case_insensitive;
};

// An ordered choice of literals, bucketed by the byte a match must start with: bucket b lists, in the order
// written, the alternatives that can match where the next byte is b (the empty literal is in every bucket), so
// trying one bucket in order finds the same first match as trying them all.
struct LiteralChoice {
    std::vector<LiteralRef> alternatives;
    std::array<std::uint32_t, 257> bucket_start{};  // bucket b is candidates[bucket_start[b], bucket_start[b + 1])
    std::vector<std::uint16_t> candidates;          // indices into alternatives
    std::vector<std::uint16_t> empty_candidates;    // the alternatives that can match at the end of the input
};

struct RuleInfo {
    std::string name;
    RuleKind kind = RuleKind::Normal;
    bool has_atomic_body = false;  // a silent rule whose body is matched in atomic mode
    std::uint32_t entry = 0;       // first instruction of the body
    std::string source;            // the rule's line as written
    // When set, a call where the next byte is not in `first` (or at the end of the input) fails at once, exactly
    // as its body would: the body then fails before it calls any rule that could be recorded or make a node.
    bool has_first_guard = false;
    FirstSet first;
};

struct Program {
    std::vector<Instr> code;
    std::vector<std::string> literals;
    std::vector<ByteSet> sets;
    std::vector<LiteralChoice> choices;
    std::vector<RuleInfo> rules;  // indexed by RuleId
};

// Compiles grammar text: one rule per line (blank lines and lines starting with # are passed over),
// `name (kind): body`, kind one of normal, silent, atomic, compound-atomic; the body in the rule notation (rule
// names, "literal", ^"literal", 'a'..'z', ~, |, ?, *, +, !, parentheses, ANY, SOI, EOI, and "the double-quote /
// backtick / backslash / tab / carriage-return / line-feed character"). `rule_names` fixes every rule's id; each
// must be defined exactly once, and a rule named EOI has the built-in end-of-input body whatever its text says.
// A fault in the text is a programming error and throws InternalError naming the line.
Program compile_grammar(std::string_view text, std::span<const std::string_view> rule_names);

}  // namespace quillmere::cypher::parser::peg
