// Compiles grammar text in the rule notation into the instruction program: a small recursive-descent reader
// builds an expression tree per rule (grammar text is short and flat, so recursion here is harmless), and the
// emitter lowers it to choice points, commits and calls, folding runs of single-byte matchers into byte sets.
#include "cypher/parser/peg/program.h"

#include <cctype>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "types/internal_error.h"

namespace quillmere::cypher::parser::peg {
namespace {

// One node of a rule's expression tree, which owns its children by value. `lo` and `hi` matter
// only for Range, `rule` only for Call. Opt, Star, Plus and Not have exactly one child; Seq and
// Choice have two or more, because BodyReader::group folds away single-child groups.
struct Expr {
    enum class Kind { Call, Literal, ILiteral, Range, Any, Soi, Seq, Choice, Opt, Star, Plus, Not };
    Kind kind;
    std::string text;  // Literal, ILiteral
    unsigned char lo = 0, hi = 0;
    RuleId rule = 0;
    std::vector<Expr> kids;
};

struct NamedChar {
    std::string_view words;
    char ch;
};
// Quoted literals have no escapes, so these phrases are how a body writes a double quote or a
// control character. They contain spaces or hyphens, so no word made of name characters can equal
// one.
constexpr NamedChar kNamedChars[] = {
    {"the double-quote character", '"'}, {"the backtick character", '`'},       {"the backslash character", '\\'},
    {"the tab character", '\t'},         {"the carriage-return character", '\r'}, {"the line-feed character", '\n'},
};

// The cast is needed because std::isalnum is undefined for negative values, which a plain char can
// hold for bytes from 128 up.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Reads one rule body with a single cursor, `i_`. Precedence follows the call chain, loosest
// first: choice, seq, prefix, postfix, primary. It keeps a reference and views into its arguments,
// so it must not outlive them; the Expr it returns copies its text and may.
class BodyReader {
  public:
    BodyReader(std::string_view body, const std::unordered_map<std::string_view, RuleId>& ids, std::string_view line)
        : s_(body), ids_(ids), line_(line) {}

    // The end check catches leftovers at which the inner readers merely stop, such as the stray
    // parenthesis in `a) ~ b`.
    Expr read() {
        Expr e = choice();
        space();
        if (i_ != s_.size()) fault("unexpected text");
        return e;
    }

  private:
    // The column is 1-based and counts from the start of the body, whereas the whole rule line is
    // printed after it.
    [[noreturn]] void fault(std::string_view what) const {
        throw InternalError(fmt::format("grammar: {} at column {} of: {}", what, i_ + 1, line_));
    }
    void space() {
        while (i_ < s_.size() && s_[i_] == ' ') ++i_;
    }
    // Spaces are consumed even when `c` is not found. That costs nothing, since whatever reads
    // next either skips spaces itself or is the end check in read().
    bool eat(char c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // A lone child is returned as it is, so parentheses leave no trace in the tree and `("a")` can
    // still be recognised as a plain literal by the emitter.
    static Expr group(Expr::Kind kind, std::vector<Expr> kids) {
        if (kids.size() == 1) return std::move(kids[0]);
        return Expr{kind, {}, 0, 0, 0, std::move(kids)};
    }
    Expr choice() {
        std::vector<Expr> alts;
        alts.push_back(seq());
        while (eat('|')) alts.push_back(seq());
        return group(Expr::Kind::Choice, std::move(alts));
    }
    Expr seq() {
        std::vector<Expr> parts;
        parts.push_back(prefix());
        while (eat('~')) parts.push_back(prefix());
        return group(Expr::Kind::Seq, std::move(parts));
    }
    // The operand is a whole postfix expression, so `!a*` means not (a*), while `!a ~ b` negates
    // only `a`. Repeated marks nest.
    Expr prefix() {
        if (eat('!')) return Expr{Expr::Kind::Not, {}, 0, 0, 0, {prefix()}};
        return postfix();
    }
    Expr postfix() {
        Expr e = primary();
        // No spaces are skipped here, so an operator must touch its operand: `a *` ends in the
        // "unexpected text" fault. Operators stack from the inside out, making `a+?` an Opt around
        // a Plus.
        for (;;) {
            if (i_ < s_.size() && s_[i_] == '?') {
                e = Expr{Expr::Kind::Opt, {}, 0, 0, 0, {std::move(e)}};
            } else if (i_ < s_.size() && s_[i_] == '*') {
                e = Expr{Expr::Kind::Star, {}, 0, 0, 0, {std::move(e)}};
            } else if (i_ < s_.size() && s_[i_] == '+') {
                e = Expr{Expr::Kind::Plus, {}, 0, 0, 0, {std::move(e)}};
            } else {
                return e;
            }
            ++i_;
        }
    }
    // Expects the cursor on the opening quote and leaves it just past the closing one. The text
    // runs to the very next quote with backslashes kept as ordinary bytes, and `""` gives an empty
    // literal.
    std::string quoted() {
        std::size_t close = s_.find('"', i_ + 1);
        if (close == std::string_view::npos) fault("unclosed literal");
        std::string text(s_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
        return text;
    }
    Expr primary() {
        space();
        if (i_ >= s_.size()) fault("missing element");
        char c = s_[i_];
        if (c == '(') {
            ++i_;
            Expr e = choice();
            if (!eat(')')) fault("missing )");
            return e;
        }
        if (c == '"') return Expr{Expr::Kind::Literal, quoted(), 0, 0, 0, {}};
        if (c == '^') {
            ++i_;
            if (i_ >= s_.size() || s_[i_] != '"') fault("^ without literal");
            std::string text = quoted();
            // Later steps depend on this lower-case form: byte_set and the first-byte analysis add
            // only the upper-case partner, and emit_choice compares the text with a lower-cased
            // input byte.
            for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return Expr{Expr::Kind::ILiteral, std::move(text), 0, 0, 0, {}};
        }
        if (c == '\'') {
            // 'a'..'z'
            if (i_ + 8 > s_.size() || s_[i_ + 2] != '\'' || s_.substr(i_ + 3, 3) != "..'" || s_[i_ + 7] != '\'')
                fault("bad character range");
            // The form is exactly 8 bytes, with the bounds at offsets 1 and 6. The length test
            // above comes first so that the indexing after it stays inside the body.
            auto lo = static_cast<unsigned char>(s_[i_ + 1]);
            auto hi = static_cast<unsigned char>(s_[i_ + 6]);
            // Checking `hi` alone is enough for both bounds, as `lo` is not above it. byte_set
            // relies on this when it adds the whole range to a ByteSet without a test of its own.
            if (lo > hi || hi >= 128) fault("character range must be ASCII and ordered");
            i_ += 8;
            return Expr{Expr::Kind::Range, {}, lo, hi, 0, {}};
        }
        for (const NamedChar& named : kNamedChars) {
            if (s_.substr(i_).starts_with(named.words)) {
                i_ += named.words.size();
                return Expr{Expr::Kind::Literal, std::string(1, named.ch), 0, 0, 0, {}};
            }
        }
        std::size_t start = i_;
        while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
        if (start == i_) fault("unexpected character");
        std::string_view word = s_.substr(start, i_ - start);
        // ANY and SOI are taken before the rule lookup, so they cannot name callable rules. EOI is
        // not reserved here: it is called like any rule and gets its special body in
        // compile_grammar.
        if (word == "ANY") return Expr{Expr::Kind::Any, {}, 0, 0, 0, {}};
        if (word == "SOI") return Expr{Expr::Kind::Soi, {}, 0, 0, 0, {}};
        // The map holds the whole rule list before any body is read, so a body may call a rule
        // whose line comes later, or itself.
        auto it = ids_.find(word);
        if (it == ids_.end()) fault(fmt::format("unknown rule {}", word));
        return Expr{Expr::Kind::Call, {}, 0, 0, it->second, {}};
    }

    std::string_view s_;
    std::size_t i_ = 0;
    const std::unordered_map<std::string_view, RuleId>& ids_;
    std::string_view line_;
};

// Appends instructions to one shared Program, rule after rule. Forward jumps are added with a
// placeholder argument and filled in by patch() once their target index is known.
class Emitter {
  public:
    explicit Emitter(Program& program) : p_(program) {}

    // The closing Return also gives jumps a place to land: when a body ends in `a?`, its Choice
    // and Commit are patched to the index this Return takes.
    void rule_body(const Expr& body) {
        emit(body);
        add(Op::Return);
    }
    void eoi_body() {
        add(Op::Eoi);
        add(Op::Return);
    }

  private:
    // Takes over the pending skip and clears it, so exactly one instruction carries each skip.
    // This works because every kind of expression emits at least one instruction.
    std::uint32_t add(Op op, std::uint32_t arg = 0) {
        p_.code.push_back(Instr{op, is_skip_pending_, arg});
        is_skip_pending_ = false;
        return static_cast<std::uint32_t>(p_.code.size() - 1);
    }
    // The implicit skip goes on the next instruction, which takes the index a separate step would have had; every
    // skip is followed by the element it precedes, so nothing ever jumps between the two.
    void add_skip() { is_skip_pending_ = true; }
    std::uint32_t here() const { return static_cast<std::uint32_t>(p_.code.size()); }
    // The target is the next instruction to be emitted, so patch() must be called right after the
    // code to be jumped over and before anything else is added.
    void patch(std::uint32_t at) { p_.code[at].arg = here(); }

    // A single ASCII byte matcher: a range, a one-byte literal, or a choice of such.
    static std::optional<ByteSet> byte_set(const Expr& e) {
        // An empty result means "not a single-byte matcher", and callers then fall back to general
        // code. Bytes from 128 up are refused.
        ByteSet set;
        switch (e.kind) {
            case Expr::Kind::Range:
                for (unsigned c = e.lo; c <= e.hi; ++c) set.add(static_cast<unsigned char>(c));
                return set;
            case Expr::Kind::Literal:
            case Expr::Kind::ILiteral: {
                if (e.text.size() != 1 || static_cast<unsigned char>(e.text[0]) >= 128) return std::nullopt;
                auto c = static_cast<unsigned char>(e.text[0]);
                set.add(c);
                if (e.kind == Expr::Kind::ILiteral) set.add(static_cast<unsigned char>(std::toupper(c)));
                return set;
            }
            case Expr::Kind::Choice:
                // Alternatives may be merged regardless of order because each one takes exactly
                // one byte, so which of them matched makes no difference. `'a'..'z' | "_"` becomes
                // one set of 27 bytes; a single alternative of another kind cancels the folding.
                for (const Expr& alt : e.kids) {
                    std::optional<ByteSet> part = byte_set(alt);
                    if (!part) return std::nullopt;
                    set.bits[0] |= part->bits[0];
                    set.bits[1] |= part->bits[1];
                }
                return set;
            default:
                return std::nullopt;
        }
    }
    std::uint32_t set_index(const ByteSet& set) {
        p_.sets.push_back(set);
        return static_cast<std::uint32_t>(p_.sets.size() - 1);
    }
    std::uint32_t literal_index(const std::string& text) {
        p_.literals.push_back(text);
        return static_cast<std::uint32_t>(p_.literals.size() - 1);
    }
    static bool is_literal(const Expr& e) { return e.kind == Expr::Kind::Literal || e.kind == Expr::Kind::ILiteral; }

    void emit(const Expr& e) {
        switch (e.kind) {
            // The argument is the rule id, not a code index, so calls to rules that have not been
            // emitted yet need no patching.
            case Expr::Kind::Call: add(Op::Call, e.rule); return;
            case Expr::Kind::Any: add(Op::Any); return;
            case Expr::Kind::Soi: add(Op::Soi); return;
            case Expr::Kind::Literal:
            case Expr::Kind::ILiteral:
            case Expr::Kind::Range:
                // Ranges always yield a set, so the else branch sees only literals: empty ones,
                // longer ones and a single byte from 128 up.
                if (auto set = byte_set(e)) {
                    add(Op::Set, set_index(*set));
                } else {
                    add(e.kind == Expr::Kind::Literal ? Op::Literal : Op::ILiteral, literal_index(e.text));
                }
                return;
            case Expr::Kind::Seq:
                for (std::size_t k = 0; k < e.kids.size(); ++k) {
                    // Skips go between elements, never before the first. In `a? ~ b` the code is
                    // Choice to 3, Call a, Commit to 3, Call b with the skip, so the skip happens
                    // whether or not `a` matched.
                    if (k > 0) add_skip();
                    emit(e.kids[k]);
                }
                return;
            case Expr::Kind::Choice: emit_choice(e); return;
            case Expr::Kind::Opt: {
                std::uint32_t choice = add(Op::Choice);
                emit(e.kids[0]);
                std::uint32_t commit = add(Op::Commit);
                patch(choice);
                patch(commit);
                return;
            }
            case Expr::Kind::Star: emit_star(e.kids[0]); return;
            // The body is emitted again for the repetition, so outside the byte-set case it
            // appears three times: once here and twice in emit_star. Nesting multiplies this, and
            // `(a+)+` holds nine calls of `a`.
            case Expr::Kind::Plus:
                emit(e.kids[0]);
                add_skip();
                emit_star(e.kids[0]);
                return;
            case Expr::Kind::Not: {
                if (auto set = byte_set(e.kids[0])) {
                    add(Op::NotSet, set_index(*set));
                    return;
                }
                // NotFail is reached only if the inner expression matched. NotChoice is patched to
                // the instruction after it, where matching goes on when the inner expression
                // failed.
                std::uint32_t start = add(Op::NotChoice);
                emit(e.kids[0]);
                add(Op::NotFail);
                patch(start);
                return;
            }
        }
    }
    // Tries the cheapest form first: one byte set, then a table of literals indexed by the next
    // byte, then general backtracking code. The first two need no Choice instructions.
    void emit_choice(const Expr& e) {
        if (auto set = byte_set(e)) {
            add(Op::Set, set_index(*set));
            return;
        }
        bool all_literals = true;
        for (const Expr& alt : e.kids) all_literals = all_literals && is_literal(alt);
        if (all_literals) {
            LiteralChoice choice;
            for (const Expr& alt : e.kids) {
                choice.alternatives.push_back({literal_index(alt.text), alt.kind == Expr::Kind::ILiteral});
            }
            // Candidates of byte b lie from bucket_start[b] up to bucket_start[b + 1], in grammar
            // order, which keeps the earlier alternative ahead. For `"<=" | "<" | ">"` the bucket
            // of '<' (60) is 0 to 2, that of '=' is empty at 2, and that of '>' is 2 to 3.
            for (unsigned byte = 0; byte < 256; ++byte) {
                choice.bucket_start[byte] = static_cast<std::uint32_t>(choice.candidates.size());
                for (std::size_t k = 0; k < e.kids.size(); ++k) {
                    const std::string& text = e.kids[k].text;
                    bool is_ci = e.kids[k].kind == Expr::Kind::ILiteral;
                    auto first = static_cast<unsigned char>(text.empty() ? 0 : text[0]);
                    auto folded = static_cast<unsigned char>(is_ci ? std::tolower(static_cast<int>(byte)) : byte);
                    // An empty literal matches whatever byte comes next, so it goes into every
                    // bucket at its own place in the order.
                    if (text.empty() || (byte < 128 && first == folded)) {
                        choice.candidates.push_back(static_cast<std::uint16_t>(k));
                    }
                }
            }
            // The extra entry closes the bucket of byte 255, so that lookups of b + 1 need no
            // special case.
            choice.bucket_start[256] = static_cast<std::uint32_t>(choice.candidates.size());
            for (std::size_t k = 0; k < e.kids.size(); ++k) {
                // These are the alternatives that can match even when there is no next byte to
                // pick a bucket with.
                if (e.kids[k].text.empty()) choice.empty_candidates.push_back(static_cast<std::uint16_t>(k));
            }
            p_.choices.push_back(std::move(choice));
            add(Op::LiteralChoice, static_cast<std::uint32_t>(p_.choices.size() - 1));
            return;
        }
        std::vector<std::uint32_t> commits;
        // The last alternative gets no choice point, so its failure is the failure of the whole
        // choice. For three calls `a | b | c` the code is Choice to 3, a, Commit to 7, Choice to
        // 6, b, Commit to 7, c, and matching goes on at 7.
        for (std::size_t k = 0; k + 1 < e.kids.size(); ++k) {
            std::uint32_t choice = add(Op::Choice);
            emit(e.kids[k]);
            commits.push_back(add(Op::Commit));
            patch(choice);
        }
        emit(e.kids.back());
        for (std::uint32_t commit : commits) patch(commit);
    }
    // a*: the first iteration without a skip in front; every later one is skip ~ a, given back whole on failure.
    void emit_star(const Expr& body) {
        if (auto set = byte_set(body)) {
            add(Op::SetStar, set_index(*set));
            return;
        }
        // For a call `a` emitted at index 0 this gives Choice to 5, Call a, LoopCommit to 5, Call
        // a with the skip, Jump to 2. Two copies of the body are needed because only the later
        // iterations carry a skip.
        std::uint32_t choice = add(Op::Choice);
        emit(body);
        std::uint32_t loop = add(Op::LoopCommit);
        add_skip();
        emit(body);
        add(Op::Jump, loop);
        patch(choice);
        patch(loop);
    }

    Program& p_;
    bool is_skip_pending_ = false;
};

// The bytes a successful match can start with, whether it can match nothing, and whether it may reach a
// compound-atomic rule (which records failures even inside atomic rules). Computed as a least fixpoint over the
// rules; sound for a grammar without left recursion, the only kind a PEG can run.
struct FirstInfo {
    FirstSet first;
    bool is_nullable = false;
    bool reaches_compound = false;
    friend bool operator==(const FirstInfo&, const FirstInfo&) = default;
};

// Starts every rule at "no bytes, not nullable" and recomputes until a full round changes nothing.
// Each round can only add bytes or turn flags on, so the loop ends even for recursive rules.
class FirstAnalysis {
  public:
    FirstAnalysis(const Program& program, const std::vector<std::optional<Expr>>& bodies)
        : program_(program), bodies_(bodies), rules_(bodies.size()) {
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t k = 0; k < bodies_.size(); ++k) {
                // A rule without a body, which is EOI, counts as nullable because it consumes
                // nothing.
                FirstInfo next = bodies_[k] ? of(*bodies_[k]) : FirstInfo{{}, true, false};
                if (!(next == rules_[k])) {
                    rules_[k] = next;
                    changed = true;
                }
            }
        }
    }
    const FirstInfo& rule(std::size_t id) const { return rules_[id]; }

  private:
    FirstInfo of(const Expr& e) const {
        FirstInfo info;
        switch (e.kind) {
            case Expr::Kind::Call:
                // Uses the callee's current estimate, which may still be too small in early
                // rounds; the constructor's loop repeats until it settles.
                info = rules_[e.rule];
                if (program_.rules[e.rule].kind == RuleKind::CompoundAtomic) info.reaches_compound = true;
                return info;
            case Expr::Kind::Literal:
            case Expr::Kind::ILiteral:
                if (e.text.empty()) {
                    info.is_nullable = true;
                } else {
                    auto c = static_cast<unsigned char>(e.text[0]);
                    info.first.add(c);
                    if (e.kind == Expr::Kind::ILiteral) info.first.add(static_cast<unsigned char>(std::toupper(c)));
                }
                return info;
            case Expr::Kind::Range:
                for (unsigned c = e.lo; c <= e.hi; ++c) info.first.add(static_cast<unsigned char>(c));
                return info;
            case Expr::Kind::Any:
                for (unsigned c = 0; c < 256; ++c) info.first.add(static_cast<unsigned char>(c));
                return info;
            case Expr::Kind::Soi: info.is_nullable = true; return info;
            // A child adds its bytes only while all children before it can match nothing: `"a"? ~
            // "b" ~ "c"` gives a and b, not c. Bytes eaten by an implicit skip are not counted, so
            // the result suits only rules that do not skip.
            case Expr::Kind::Seq:
                info.is_nullable = true;
                for (const Expr& kid : e.kids) {
                    FirstInfo part = of(kid);
                    if (info.is_nullable) info.first.add(part.first);
                    info.is_nullable = info.is_nullable && part.is_nullable;
                    info.reaches_compound = info.reaches_compound || part.reaches_compound;
                }
                return info;
            case Expr::Kind::Choice:
                for (const Expr& kid : e.kids) {
                    FirstInfo part = of(kid);
                    info.first.add(part.first);
                    info.is_nullable = info.is_nullable || part.is_nullable;
                    info.reaches_compound = info.reaches_compound || part.reaches_compound;
                }
                return info;
            case Expr::Kind::Opt:
            case Expr::Kind::Star:
                info = of(e.kids[0]);
                info.is_nullable = true;
                return info;
            case Expr::Kind::Plus: return of(e.kids[0]);
            // A lookahead consumes nothing and its operand's bytes are not subtracted from what
            // follows. The set may therefore be too large, which only lets through a call that
            // then fails in its body.
            case Expr::Kind::Not:
                info.reaches_compound = of(e.kids[0]).reaches_compound;
                info.is_nullable = true;
                return info;
        }
        return info;
    }

    const Program& program_;
    const std::vector<std::optional<Expr>>& bodies_;
    std::vector<FirstInfo> rules_;
};

// The bytes a body can start with when every alternative starts with a byte-consuming terminal, so that on any
// other byte it fails before calling a rule; nothing otherwise.
std::optional<FirstSet> terminal_first(const Expr& e) {
    FirstSet set;
    switch (e.kind) {
        case Expr::Kind::Literal:
        case Expr::Kind::ILiteral:
            if (e.text.empty()) return std::nullopt;
            set.add(static_cast<unsigned char>(e.text[0]));
            if (e.kind == Expr::Kind::ILiteral) set.add(static_cast<unsigned char>(std::toupper(e.text[0])));
            return set;
        case Expr::Kind::Range:
            for (unsigned c = e.lo; c <= e.hi; ++c) set.add(static_cast<unsigned char>(c));
            return set;
        // Looking at the first child is enough: it must consume a byte, so nothing after it can
        // run unless that byte fits.
        case Expr::Kind::Seq:
        case Expr::Kind::Plus: return terminal_first(e.kids[0]);
        case Expr::Kind::Choice:
            for (const Expr& kid : e.kids) {
                std::optional<FirstSet> part = terminal_first(kid);
                if (!part) return std::nullopt;
                set.add(*part);
            }
            return set;
        // Calls end up here because running one could record a failure that a guard would
        // suppress. Opt, Star, Not and SOI can succeed without consuming a byte.
        default: return std::nullopt;
    }
}

// Needs the kinds and bodies of all rules, since the first bytes of one rule depend on those it
// calls.
void add_first_guards(Program& program, const std::vector<std::optional<Expr>>& bodies) {
    FirstAnalysis analysis(program, bodies);
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        RuleInfo& info = program.rules[k];
        if (!bodies[k]) continue;
        // Atomic rules can use the full analysis, as no skip can come before their first byte. A
        // nullable rule may succeed on any byte, and one that reaches a compound-atomic rule might
        // record a failure inside, so neither gets a guard. Other non-silent rules use the
        // narrower terminal_first.
        if (info.kind == RuleKind::Atomic) {
            const FirstInfo& first = analysis.rule(k);
            info.has_first_guard = !first.is_nullable && !first.reaches_compound;
            info.first = first.first;
        } else if (info.kind != RuleKind::Silent) {
            if (std::optional<FirstSet> first = terminal_first(*bodies[k])) {
                info.has_first_guard = true;
                info.first = *first;
            }
        }
    }
}

RuleKind parse_kind(std::string_view word, std::string_view line) {
    if (word == "normal") return RuleKind::Normal;
    if (word == "silent") return RuleKind::Silent;
    if (word == "atomic") return RuleKind::Atomic;
    if (word == "compound-atomic") return RuleKind::CompoundAtomic;
    throw InternalError(fmt::format("grammar: unknown rule kind '{}' in: {}", word, line));
}

}  // namespace

// Compiles one rule per line, then checks that the list is fully defined, then adds the guards. A
// rule's position in `rule_names` is its RuleId, so that order fixes the ids and the order of
// lines in `text` does not matter. Any error throws InternalError and no program is returned.
Program compile_grammar(std::string_view text, std::span<const std::string_view> rule_names) {
    if (rule_names.size() > 256) throw InternalError("grammar: more than 256 rules");
    std::unordered_map<std::string_view, RuleId> ids;
    for (std::size_t k = 0; k < rule_names.size(); ++k) {
        if (!ids.emplace(rule_names[k], static_cast<RuleId>(k)).second)
            throw InternalError(fmt::format("grammar: rule name {} listed twice", rule_names[k]));
    }

    Program program;
    program.rules.resize(rule_names.size());
    std::vector<bool> is_defined(rule_names.size(), false);
    // Kept past emission because add_first_guards reads the trees again; the EOI entry stays
    // empty.
    std::vector<std::optional<Expr>> bodies(rule_names.size());
    Emitter emitter(program);

    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(at, eol - at);
        // For a last line without a newline this lands one past the end of the text, which ends
        // the loop.
        at = eol + 1;
        // A comment needs its # in the first column; only lines that are empty or all spaces count
        // as blank.
        if (line.find_first_not_of(' ') == std::string_view::npos || line.starts_with('#')) continue;

        // The first match of each mark is used, so the body may contain the same characters. In
        // `digit (atomic): '0'..'9'` they are found at 5 and 13, which gives the kind 6 bytes from
        // 7 and the body from 16.
        std::size_t open = line.find(" (");
        std::size_t close = line.find("): ");
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            throw InternalError(fmt::format("grammar: expected 'name (kind): body' in: {}", line));
        std::string_view name = line.substr(0, open);
        auto it = ids.find(name);
        if (it == ids.end()) throw InternalError(fmt::format("grammar: rule {} is not in the rule list", name));
        RuleId id = it->second;
        if (is_defined[id]) throw InternalError(fmt::format("grammar: rule {} defined twice", name));
        is_defined[id] = true;

        RuleInfo& info = program.rules[id];
        info.name = std::string(name);
        info.kind = parse_kind(line.substr(open + 2, close - open - 2), line);
        info.source = std::string(line);
        info.entry = static_cast<std::uint32_t>(program.code.size());
        // The header is still checked and its kind kept, but whatever text follows it is ignored.
        if (name == "EOI") {
            emitter.eoi_body();
        } else {
            bodies[id] = BodyReader(line.substr(close + 3), ids, line).read();
            emitter.rule_body(*bodies[id]);
        }
    }
    // Calls were accepted on the strength of the name list alone, so this check is what ensures
    // that each called rule has code to enter.
    for (std::size_t k = 0; k < rule_names.size(); ++k) {
        if (!is_defined[k]) throw InternalError(fmt::format("grammar: rule {} has no definition", rule_names[k]));
    }
    add_first_guards(program, bodies);
    return program;
}

}  // namespace quillmere::cypher::parser::peg
