// The matcher's machine. Nodes are made in a work arena of linked nodes (first child, next sibling) so that a
// memoised subtree can be linked again without copying; the finished tree is laid out in pre-order at the end.
// Failure recording follows the rule: a candidate at the farthest offset either lets a single inner record
// stand for it or replaces what its body recorded there.
#include "cypher/parser/peg/matcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "cypher/parser/peg/blanks.h"
#include "types/internal_error.h"
#include "types/utf8.h"

namespace quillmere::cypher::parser::peg {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kHalt = std::numeric_limits<std::uint32_t>::max();

enum class Mode : std::uint8_t { Skipping, Atomic, Compound };

struct WorkNode {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t first_child;
    std::uint32_t next_sibling;
    RuleId rule;
};

struct Frame {
    std::uint32_t ret;
    std::uint32_t start;
    std::uint32_t node;  // kNone when the call makes no node
    std::uint32_t saved_parent;
    std::uint32_t saved_last;
    std::uint32_t mark_expected;
    std::uint32_t mark_unexpected;
    RuleId rule;
    Mode saved_mode;
    bool does_record;
    bool is_memo;
    bool counts_depth;
};

struct ChoicePoint {
    std::uint32_t pos;
    std::uint32_t alt;
    std::uint32_t frames;
    std::uint32_t parent;
    std::uint32_t last;
    std::uint32_t arena;
    std::uint32_t memo_roots;
    std::uint32_t lookahead;
};

struct MemoScope {
    std::uint32_t outer_farthest;
    std::uint32_t outer_base_expected;
    std::uint32_t outer_base_unexpected;
};

struct MemoEntry {
    bool is_match;
    std::uint32_t end;
    std::uint32_t root;
    std::uint32_t farthest;
    std::uint32_t expected_begin, expected_end;
    std::uint32_t unexpected_begin, unexpected_end;
};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

class Machine {
  public:
    Machine(const Program& program, std::string_view text, const MatchConfig& config, RuleId whitespace_rule,
            RuleId comment_rule, MatchStats* stats)
        : p_(program),
          text_(text),
          len_(static_cast<std::uint32_t>(text.size())),
          config_(config),
          whitespace_rule_(whitespace_rule),
          comment_rule_(comment_rule),
          stats_(stats),
          calls_(program.rules.size(), 0) {
        for (RuleId rule : config.depth_rules) is_depth_rule_[rule] = true;
        if (config.memoize && config.memo_rule) {
            memo_index_.assign(static_cast<std::size_t>(len_) + 1, 0);
            memo_rule_ = *config.memo_rule;
        }
        // Queries make about two nodes per byte. Reserving that up front spares the regrowth copies, which on a
        // long text would otherwise allocate and touch about twice the final arena (reserving touches nothing).
        arena_.reserve(64 + static_cast<std::size_t>(len_) * 2);
        frames_.reserve(64);
        choices_.reserve(64);
        arena_.push_back(WorkNode{0, 0, kNone, kNone, 0});  // holder of the top-level nodes
    }

    Outcome run(RuleId start) {
        Outcome outcome = execute(start);
        if (stats_ != nullptr) {
            stats_->calls = calls_;
            stats_->memo_hits = memo_hits_;
        }
        return outcome;
    }

  private:
    Outcome execute(RuleId start) {
        Entry first = enter(start, kHalt);
        if (first == Entry::TooDeep) return *too_deep_;
        if (first == Entry::Failed) return Failed{farthest_, std::move(expected_), std::move(unexpected_)};
        for (;;) {
            const Instr in = p_.code[pc_];
            if (in.skip_first && mode_ == Mode::Skipping) skip();
            bool is_ok = true;
            switch (in.op) {
                case Op::Literal: is_ok = literal(p_.literals[in.arg], false); break;
                case Op::ILiteral: is_ok = literal(p_.literals[in.arg], true); break;
                case Op::LiteralChoice: {
                    const LiteralChoice& choice = p_.choices[in.arg];
                    is_ok = false;
                    if (pos_ < len_) {
                        auto byte = static_cast<unsigned char>(text_[pos_]);
                        for (std::uint32_t k = choice.bucket_start[byte]; k < choice.bucket_start[byte + 1]; ++k) {
                            const LiteralRef& ref = choice.alternatives[choice.candidates[k]];
                            if (literal(p_.literals[ref.literal], ref.is_case_insensitive)) {
                                is_ok = true;
                                break;
                            }
                        }
                    } else {
                        is_ok = !choice.empty_candidates.empty();
                    }
                    break;
                }
                case Op::Set:
                    is_ok = pos_ < len_ && p_.sets[in.arg].has(static_cast<unsigned char>(text_[pos_]));
                    if (is_ok) ++pos_;
                    break;
                case Op::NotSet:
                    is_ok = !(pos_ < len_ && p_.sets[in.arg].has(static_cast<unsigned char>(text_[pos_])));
                    break;
                case Op::SetStar: set_star(p_.sets[in.arg]); break;
                case Op::Any:
                    is_ok = pos_ < len_;
                    if (is_ok) {
                        // One scalar, or one byte where no well-formed sequence starts.
                        const std::size_t length = types::well_formed_length(text_, pos_);
                        pos_ += length == 0 ? 1 : static_cast<std::uint32_t>(length);
                    }
                    break;
                case Op::Soi: is_ok = pos_ == 0; break;
                case Op::Eoi: is_ok = pos_ == len_; break;
                case Op::Call: {
                    Entry entry = enter(static_cast<RuleId>(in.arg), pc_ + 1);
                    if (entry == Entry::TooDeep) return *too_deep_;
                    if (entry != Entry::Failed) continue;
                    is_ok = false;
                    break;
                }
                case Op::Return:
                    if (leave()) return finish();
                    continue;
                case Op::Jump: pc_ = in.arg; continue;
                case Op::Choice:
                    // An alternative that opens with a call its guard turns away fails at once: settle that call
                    // here and go straight on to the next alternative, as pushing and popping the point would.
                    if (const Instr& next = p_.code[pc_ + 1]; next.op == Op::Call && !next.skip_first &&
                                                              rejects_at_guard(static_cast<RuleId>(next.arg))) {
                        fail_at_guard(static_cast<RuleId>(next.arg));
                        unlink_after_last();
                        pc_ = in.arg;
                        continue;
                    }
                    push_choice(in.arg);
                    break;
                case Op::Commit:
                    choices_.pop_back();
                    pc_ = in.arg;
                    continue;
                case Op::LoopCommit: {
                    ChoicePoint& point = choices_.back();
                    if (point.pos == pos_) {  // an iteration that consumed nothing would repeat forever
                        choices_.pop_back();
                        pc_ = in.arg;
                        continue;
                    }
                    point.pos = pos_;
                    point.last = last_;
                    point.arena = static_cast<std::uint32_t>(arena_.size());
                    point.memo_roots = memo_roots_;
                    break;
                }
                case Op::NotChoice:
                    push_choice(in.arg);
                    ++lookahead_;
                    break;
                case Op::NotFail: {
                    ChoicePoint point = choices_.back();
                    choices_.pop_back();
                    restore(point);
                    is_ok = false;
                    break;
                }
            }
            if (is_ok) {
                ++pc_;
            } else if (!backtrack()) {
                return Failed{farthest_, std::move(expected_), std::move(unexpected_)};
            }
        }
    }

    bool literal(const std::string& lit, bool is_case_insensitive) {
        if (len_ - pos_ < lit.size()) return false;
        if (is_case_insensitive) {
            for (std::size_t k = 0; k < lit.size(); ++k) {
                if (fold(text_[pos_ + k]) != lit[k]) return false;
            }
        } else if (std::memcmp(text_.data() + pos_, lit.data(), lit.size()) != 0) {
            return false;
        }
        pos_ += static_cast<std::uint32_t>(lit.size());
        return true;
    }

    // set*: later iterations are skip ~ set, and a failed one gives its skip back.
    void set_star(const ByteSet& set) {
        if (!(pos_ < len_ && set.has(static_cast<unsigned char>(text_[pos_])))) return;
        ++pos_;
        for (;;) {
            std::uint32_t save = pos_;
            if (mode_ == Mode::Skipping) skip();
            if (pos_ < len_ && set.has(static_cast<unsigned char>(text_[pos_]))) {
                ++pos_;
            } else {
                pos_ = save;
                return;
            }
        }
    }

    // WHITESPACE* ~ (COMMENT ~ WHITESPACE*)*, matched atomically; never fails.
    void skip() {
        for (;;) {
            for (;;) {
                ++calls_[whitespace_rule_];
                if (pos_ < len_) {
                    if (is_blank(text_[pos_])) {
                        ++pos_;
                        continue;
                    }
                }
                break;
            }
            ++calls_[comment_rule_];
            if (len_ - pos_ < 2 || text_[pos_] != '/' || text_[pos_ + 1] != '/') return;
            // A comment runs to the next line feed; no continuation byte is a line feed, so stepping bytes stops
            // where stepping whole characters would.
            const void* lf = std::memchr(text_.data() + pos_, '\n', len_ - pos_);
            pos_ = lf == nullptr ? len_ : static_cast<std::uint32_t>(static_cast<const char*>(lf) - text_.data());
        }
    }

    void push_choice(std::uint32_t alt) {
        choices_.push_back(ChoicePoint{pos_, alt, static_cast<std::uint32_t>(frames_.size()), parent_, last_,
                                       static_cast<std::uint32_t>(arena_.size()), memo_roots_, lookahead_});
    }

    void restore(const ChoicePoint& point) {
        pos_ = point.pos;
        lookahead_ = point.lookahead;
        parent_ = point.parent;
        last_ = point.last;
        unlink_after_last();
        // Nodes made since the point are garbage unless a memo entry may link them again.
        if (point.memo_roots == memo_roots_) arena_.resize(point.arena);
    }

    // Cuts the current parent's child list after its last child.
    void unlink_after_last() {
        if (last_ == kNone) {
            arena_[parent_].first_child = kNone;
        } else {
            arena_[last_].next_sibling = kNone;
        }
    }

    bool backtrack() {
        if (choices_.empty()) {
            while (!frames_.empty()) fail_frame();
            return false;
        }
        ChoicePoint point = choices_.back();
        choices_.pop_back();
        while (frames_.size() > point.frames) fail_frame();
        restore(point);
        pc_ = point.alt;
        return true;
    }

    void attach(std::uint32_t child) {
        arena_[child].next_sibling = kNone;
        if (last_ == kNone) {
            arena_[parent_].first_child = child;
        } else {
            arena_[last_].next_sibling = child;
        }
        last_ = child;
    }

    enum class Entry { Entered, Matched, Failed, TooDeep };

    // Calls `rule` returning to `ret`: runs its body next, or settles the call at once (a memoised match continues
    // at `ret`; a memoised failure or one its first byte rules out is left to the caller to backtrack), or breaks
    // the depth cap.
    Entry enter(RuleId rule, std::uint32_t ret) {
        const RuleInfo& info = p_.rules[rule];
        bool is_memo = rule == memo_rule_ && !memo_index_.empty() && mode_ == Mode::Skipping && lookahead_ == 0;
        if (is_memo && memo_index_[pos_] != 0) {
            return replay(memo_[memo_index_[pos_] - 1], ret) ? Entry::Matched : Entry::Failed;
        }
        ++calls_[rule];

        bool makes_node = false;
        bool does_record = records_failure(info.kind);
        Mode body_mode = mode_;
        switch (info.kind) {
            case RuleKind::Normal: makes_node = mode_ != Mode::Atomic && lookahead_ == 0; break;
            case RuleKind::Silent:
                if (info.has_atomic_body) body_mode = Mode::Atomic;
                break;
            case RuleKind::Atomic:
                makes_node = mode_ != Mode::Atomic && lookahead_ == 0;
                body_mode = Mode::Atomic;
                break;
            case RuleKind::CompoundAtomic:
                makes_node = lookahead_ == 0;
                body_mode = Mode::Compound;
                break;
        }

        bool counts_depth = config_.depth_limit != 0 && is_depth_rule_[rule];
        if (counts_depth && depth_ + 1 > config_.depth_limit) {
            too_deep_ = TooDeep{pos_, depth_ + 1, config_.depth_limit};
            return Entry::TooDeep;
        }
        if (info.has_first_guard && config_.use_first_guards &&
            !(pos_ < len_ && info.first.has(static_cast<unsigned char>(text_[pos_])))) {
            record_guard_failure(rule, does_record);
            return Entry::Failed;
        }
        if (counts_depth) ++depth_;
        if (is_memo) {
            scopes_.push_back(MemoScope{farthest_, base_expected_, base_unexpected_});
            base_expected_ = static_cast<std::uint32_t>(expected_.size());
            base_unexpected_ = static_cast<std::uint32_t>(unexpected_.size());
            farthest_ = 0;
        }

        // Filled in place: building a Frame and copying it in costs store-forwarding stalls on this hot path.
        Frame& frame = frames_.emplace_back();
        frame.ret = ret;
        frame.start = pos_;
        frame.node = kNone;
        frame.rule = rule;
        frame.saved_mode = mode_;
        frame.does_record = does_record;
        frame.is_memo = is_memo;
        frame.counts_depth = counts_depth;
        bool is_at_farthest = does_record && pos_ == farthest_;
        frame.mark_expected = is_at_farthest ? static_cast<std::uint32_t>(expected_.size()) : base_expected_;
        frame.mark_unexpected = is_at_farthest ? static_cast<std::uint32_t>(unexpected_.size()) : base_unexpected_;
        if (makes_node) {
            auto index = static_cast<std::uint32_t>(arena_.size());
            arena_.push_back(WorkNode{pos_, pos_, kNone, kNone, rule});
            attach(index);
            frame.node = index;
            frame.saved_parent = parent_;
            frame.saved_last = last_;
            parent_ = index;
            last_ = kNone;
        }
        mode_ = body_mode;
        pc_ = info.entry;
        return Entry::Entered;
    }

    // Whether a call of a rule of this kind records its own failure: silent rules never do, and inside an
    // atomic body only compound-atomic ones do.
    bool records_failure(RuleKind kind) const {
        return kind == RuleKind::CompoundAtomic || (kind != RuleKind::Silent && mode_ != Mode::Atomic);
    }

    // The body would fail before calling anything: only the rule's own failure is left to record.
    void record_guard_failure(RuleId rule, bool does_record) {
        if (does_record && (lookahead_ & 1U) == 0) {
            bool is_at_farthest = pos_ == farthest_;
            record(expected_, rule, pos_,
                   is_at_farthest ? static_cast<std::uint32_t>(expected_.size()) : base_expected_,
                   is_at_farthest ? static_cast<std::uint32_t>(unexpected_.size()) : base_unexpected_);
        }
    }

    // True when a call of `rule` here would be settled by its first-byte guard alone: neither memoised nor
    // counted toward the depth cap (those checks come first in `enter`), and the next byte cannot start it.
    bool rejects_at_guard(RuleId rule) const {
        const RuleInfo& info = p_.rules[rule];
        return info.has_first_guard && config_.use_first_guards && rule != memo_rule_ &&
               !(config_.depth_limit != 0 && is_depth_rule_[rule]) &&
               !(pos_ < len_ && info.first.has(static_cast<unsigned char>(text_[pos_])));
    }

    // What `enter` does for a call that `rejects_at_guard`.
    void fail_at_guard(RuleId rule) {
        ++calls_[rule];
        record_guard_failure(rule, records_failure(p_.rules[rule].kind));
    }

    // The body of the top frame matched. True when that frame was the start rule's.
    bool leave() {
        const Frame& frame = frames_.back();
        if (frame.node != kNone) {
            arena_[frame.node].end = pos_;
            parent_ = frame.saved_parent;
            last_ = frame.saved_last;
        }
        if (frame.does_record && (lookahead_ & 1U) != 0) {
            record(unexpected_, frame.rule, frame.start, frame.mark_expected, frame.mark_unexpected);
        }
        mode_ = frame.saved_mode;
        if (frame.counts_depth) --depth_;
        if (frame.is_memo) close_memo(frame, true);
        std::uint32_t ret = frame.ret;
        frames_.pop_back();
        if (ret == kHalt) return true;
        pc_ = ret;
        return false;
    }

    void fail_frame() {
        const Frame& frame = frames_.back();
        if (frame.does_record && (lookahead_ & 1U) == 0) {
            record(expected_, frame.rule, frame.start, frame.mark_expected, frame.mark_unexpected);
        }
        mode_ = frame.saved_mode;
        if (frame.counts_depth) --depth_;
        if (frame.is_memo) close_memo(frame, false);
        frames_.pop_back();
    }

    // A candidate `rule` that started at `start`, with the list lengths noted when it was entered.
    void record(std::vector<RuleId>& list, RuleId rule, std::uint32_t start, std::uint32_t mark_expected,
                std::uint32_t mark_unexpected) {
        if (start < farthest_) return;
        if (start > farthest_) {
            expected_.resize(base_expected_);
            unexpected_.resize(base_unexpected_);
            farthest_ = start;
            list.push_back(rule);
            return;
        }
        std::size_t now = expected_.size() + unexpected_.size();
        if (now == std::size_t{mark_expected} + mark_unexpected + 1) return;  // the inner record stands
        expected_.resize(mark_expected);
        unexpected_.resize(mark_unexpected);
        list.push_back(rule);
    }

    static void dedupe(std::vector<RuleId>& list, std::uint32_t from) {
        std::array<bool, 256> seen{};
        std::size_t out = from;
        for (std::size_t k = from; k < list.size(); ++k) {
            if (!seen[list[k]]) {
                seen[list[k]] = true;
                list[out++] = list[k];
            }
        }
        list.resize(out);
    }

    // Ends the memo scope of a finished call: stores its result and its effect on a record that started empty,
    // then merges that effect into the record of the enclosing scope.
    void close_memo(const Frame& frame, bool is_match) {
        MemoScope scope = scopes_.back();
        scopes_.pop_back();
        bool has_records = expected_.size() > base_expected_ || unexpected_.size() > base_unexpected_;
        std::uint32_t far = farthest_;
        // Records past the call's start sit where no enclosing frame started, so only their set matters, and
        // keeping repeats would double them at every level of nesting.
        if (has_records && frame.start < far) {
            dedupe(expected_, base_expected_);
            dedupe(unexpected_, base_unexpected_);
        }
        MemoEntry entry{is_match, pos_, frame.node, far, 0, 0, 0, 0};
        entry.expected_begin = static_cast<std::uint32_t>(memo_rules_.size());
        memo_rules_.insert(memo_rules_.end(), expected_.begin() + base_expected_, expected_.end());
        entry.expected_end = entry.unexpected_begin = static_cast<std::uint32_t>(memo_rules_.size());
        memo_rules_.insert(memo_rules_.end(), unexpected_.begin() + base_unexpected_, unexpected_.end());
        entry.unexpected_end = static_cast<std::uint32_t>(memo_rules_.size());
        memo_.push_back(entry);
        memo_index_[frame.start] = static_cast<std::uint32_t>(memo_.size());
        if (is_match) ++memo_roots_;

        if (!has_records || far < scope.outer_farthest) {
            expected_.resize(base_expected_);
            unexpected_.resize(base_unexpected_);
            farthest_ = scope.outer_farthest;
        } else if (far > scope.outer_farthest) {
            expected_.erase(expected_.begin() + scope.outer_base_expected, expected_.begin() + base_expected_);
            unexpected_.erase(unexpected_.begin() + scope.outer_base_unexpected,
                              unexpected_.begin() + base_unexpected_);
        }
        base_expected_ = scope.outer_base_expected;
        base_unexpected_ = scope.outer_base_unexpected;
    }

    bool replay(const MemoEntry& entry, std::uint32_t ret) {
        ++memo_hits_;
        bool has_records = entry.expected_end > entry.expected_begin || entry.unexpected_end > entry.unexpected_begin;
        if (has_records && entry.farthest >= farthest_) {
            if (entry.farthest > farthest_) {
                expected_.resize(base_expected_);
                unexpected_.resize(base_unexpected_);
                farthest_ = entry.farthest;
            }
            expected_.insert(expected_.end(), memo_rules_.begin() + entry.expected_begin,
                             memo_rules_.begin() + entry.expected_end);
            unexpected_.insert(unexpected_.end(), memo_rules_.begin() + entry.unexpected_begin,
                               memo_rules_.begin() + entry.unexpected_end);
        }
        if (!entry.is_match) return false;
        attach(entry.root);
        pos_ = entry.end;
        pc_ = ret;
        return true;
    }

    // Lays the linked work nodes out in pre-order.
    Matched finish() {
        std::vector<Node> out;
        out.reserve(arena_.size() - 1);  // every node but the holder
        struct Open {
            std::uint32_t out_index;
            std::uint32_t next_child;
        };
        std::vector<Open> open;
        auto emit = [&](std::uint32_t work) {
            const WorkNode& w = arena_[work];
            out.push_back(Node{w.start, w.end, 0, w.rule});
            open.push_back(Open{static_cast<std::uint32_t>(out.size() - 1), w.first_child});
        };
        for (std::uint32_t top = arena_[0].first_child; top != kNone; top = arena_[top].next_sibling) {
            emit(top);
            while (!open.empty()) {
                Open& o = open.back();
                if (o.next_child == kNone) {
                    out[o.out_index].next = static_cast<std::uint32_t>(out.size());
                    open.pop_back();
                    continue;
                }
                std::uint32_t child = o.next_child;
                o.next_child = arena_[child].next_sibling;
                emit(child);
            }
        }
        return Matched{Tree(text_, std::move(out)), pos_};
    }

    const Program& p_;
    std::string_view text_;
    std::uint32_t len_;
    const MatchConfig& config_;
    RuleId whitespace_rule_;
    RuleId comment_rule_;
    MatchStats* stats_;

    std::uint32_t pos_ = 0;
    std::uint32_t pc_ = 0;
    Mode mode_ = Mode::Skipping;
    std::uint32_t lookahead_ = 0;
    std::uint32_t depth_ = 0;
    std::optional<TooDeep> too_deep_;

    std::vector<WorkNode> arena_;
    std::uint32_t parent_ = 0;
    std::uint32_t last_ = kNone;
    std::vector<Frame> frames_;
    std::vector<ChoicePoint> choices_;

    std::uint32_t farthest_ = 0;
    std::vector<RuleId> expected_;
    std::vector<RuleId> unexpected_;
    std::uint32_t base_expected_ = 0;
    std::uint32_t base_unexpected_ = 0;

    std::vector<std::uint32_t> memo_index_;  // per offset: 1 + index into memo_, or 0
    std::vector<MemoEntry> memo_;
    std::vector<RuleId> memo_rules_;
    std::vector<MemoScope> scopes_;
    std::uint32_t memo_roots_ = 0;

    std::array<bool, 256> is_depth_rule_{};
    std::uint32_t memo_rule_ = kNone;
    std::vector<std::uint64_t> calls_;
    std::uint64_t memo_hits_ = 0;
};

}  // namespace

Outcome match(const Program& program, RuleId start, std::string_view text, const MatchConfig& config,
              RuleId whitespace_rule, RuleId comment_rule, MatchStats* stats) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        throw InternalError("peg::match: text longer than offsets can hold");
    if (start >= program.rules.size()) throw InternalError("peg::match: unknown start rule");
    Machine machine(program, text, config, whitespace_rule, comment_rule, stats);
    return machine.run(start);
}

}  // namespace quillmere::cypher::parser::peg
