// EvalContext's per-call-node memos: how a function call resolves (its lowered name and the arm that runs it)
// and, for an aggregate, the column its value is read back from; and its count of built values.
#include "cypher/eval/context.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/functions/arm.h"
#include "cypher/parser/ascii.h"

namespace quillmere::cypher::eval {

namespace {

// The temporal and duration functions run from "date" up to, not including, the first aggregate, "count".
bool is_temporal_function(std::string_view lowered) {
    const std::span<const std::string_view> names = function_names();
    const auto first = std::find(names.begin(), names.end(), std::string_view("date"));
    const auto last = std::find(names.begin(), names.end(), std::string_view("count"));
    return std::find(first, last, lowered) != last;
}

// The column an aggregate's value is stored under: the call rebuilt with its written name and arguments,
// without DISTINCT, original text or span.
std::string read_back_column(const ast::ExprKindCases::FunctionCall& call) {
    ast::ExprKindCases::FunctionCall rebuilt;
    rebuilt.name = call.name;
    rebuilt.args.reserve(call.args.size());
    for (const ast::Expr& arg : call.args) rebuilt.args.push_back(arg.clone());
    const ast::Expr expr{ast::ExprKind(std::move(rebuilt))};
    return column_name::expr_to_column_name(expr);
}

CallMemo make_memo(const ast::ExprKindCases::FunctionCall& call) {
    CallMemo memo;
    memo.lowered = parser::ascii_lower(call.name);
    if (memo.lowered.empty()) {
        memo.arm = CallMemo::Arm::Empty;
        return memo;
    }
    memo.checks_deleted = memo.lowered == "keys" || memo.lowered == "labels" || memo.lowered == "properties";
    if (is_aggregate_function(memo.lowered)) {
        memo.arm = CallMemo::Arm::Aggregate;
        memo.read_back_column = read_back_column(call);
    } else if (is_known_function(memo.lowered)) {
        memo.arm = is_temporal_function(memo.lowered) ? CallMemo::Arm::Temporal : CallMemo::Arm::Function;
        memo.function = functions::find_arm(memo.lowered);
    } else {
        memo.arm = CallMemo::Arm::Unknown;
    }
    return memo;
}

// The context's interrupt poll, as the value model's long walks ask it.
class InterruptPoll final : public types::WalkPoll {
  public:
    explicit InterruptPoll(const EvalContext& context) : context_(context) {}
    Status poll() const override { return context_.poll_interrupt(); }

  private:
    const EvalContext& context_;
};

}  // namespace

Status EvalContext::rebase_built(std::uint64_t mark, std::uint64_t bytes) const {
    if (memory_ == nullptr) return ok_status();
    const std::uint64_t now = built_.held();
    // A size past 2^64 cannot fit any cap: the budget refuses the saturated count.
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t wanted = bytes > kMost - mark ? kMost : mark + bytes;
    if (wanted > now) return built_.grow(wanted - now);
    built_.shrink(now - wanted);
    return ok_status();
}

Status EvalContext::keep_built(std::uint64_t mark, const types::Value& result) const {
    if (memory_ == nullptr) return ok_status();
    switch (result.kind()) {
        case types::Value::Kind::String: return rebase_built(mark, types::value_bytes(result));
        case types::Value::Kind::List:
        case types::Value::Kind::Map:
        case types::Value::Kind::Path: {
            // A list may hold millions of values: measuring it is a walk as long as building it was.
            const InterruptPoll poll(*this);
            QM_ASSIGN_OR_RETURN(const std::uint64_t bytes, types::value_bytes(result, poll));
            return rebase_built(mark, bytes);
        }
        default: break;
    }
    drop_built(mark);
    return ok_status();
}

const CallMemo& EvalContext::call_memo(const ast::ExprKindCases::FunctionCall& call) {
    std::unique_ptr<CallMemo>& slot = call_memos_[&call];
    if (slot == nullptr) slot = std::make_unique<CallMemo>(make_memo(call));
    return *slot;
}

}  // namespace quillmere::cypher::eval
