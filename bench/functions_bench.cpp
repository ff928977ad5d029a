// Built-in functions through the evaluator: toUpper of 1 KB of ASCII and of non-ASCII text, substring and split
// of 1 KB, and range(0, 1000000), each beside a hand-written loop that reads the same row column and does the
// same work with the same libraries, so the ratio of the two times is the cost of the call frame and its arm
// (the target is at most 2).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "bench_support.h"
#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/convert.h"
#include "cypher/parser/mod.h"
#include "types/utf8.h"
#include "types/value.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using cypher::record::RecordView;
using types::Value;

// An upper bound in bytes, not characters. The ASCII sentence is 45 bytes, so 22 copies give 990;
// the accented one is 67 bytes for 45 characters, so 15 copies give 1005 bytes and 675 characters.
constexpr std::size_t kTextBytes = 1024;

// Whole copies of `unit` up to kTextBytes, so no character is cut.
std::string text_of(std::string_view unit) {
    // The loop ends only because the text grows, so `unit` must not be empty. A unit longer than
    // kTextBytes gives an empty text.
    std::string text;
    while (text.size() + unit.size() <= kTextBytes) text += unit;
    return text;
}

const std::string& ascii_text() {
    // Built on the first call and shared afterwards, so both benchmarks of a pair work on
    // identical bytes.
    static const std::string text = text_of("The quick brown fox jumps over the lazy dog. ");
    return text;
}

// Latin, Greek and Cyrillic letters with accents and a sharp s, which upper-cases to two letters.
const std::string& mixed_text() {
    static const std::string text = text_of("Grüße aus Ærøskøbing, ΌΣΟΣ και Съешь же ещё! ");
    return text;
}

// One row binding s to `text`.
bench::SlotRows row_with(const std::string& text) {
    bench::SlotRows rows({"s"});
    rows.add({Value(text)});
    return rows;
}

// Owns the syntax tree of one expression, parsed as the sole item of a RETURN statement. expr()
// hands out a reference into that tree, so the object must outlive each use of it.
class Parsed {
  public:
    explicit Parsed(std::string_view text) : statement_(bench::take(cypher::parser::parse("RETURN " + std::string(text)))) {}
    const cypher::ast::Expr& expr() const {
        return statement_.get_if<cypher::ast::ReturnStatement>()->return_clause.items.front().expr;
    }

  private:
    cypher::ast::Statement statement_;
};

// Parsing and building the context happen before the loop, so only evaluation is timed. `bytes` is
// the input size per iteration and must match what the hand-written partner reports, or their
// throughputs can't be compared.
void eval_loop(benchmark::State& state, std::string_view expression, const RecordView& row, std::int64_t bytes) {
    const Parsed call(expression);
    cypher::eval::EvalContext context(nullptr, nullptr);
    for (auto _ : state) {
        // The result is destroyed at the end of each iteration, inside the timed region. The
        // hand-written loops declare theirs inside the loop too, so both sides pay for freeing it.
        Value result = bench::take(cypher::eval::eval_expr(call.expr(), row, context));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Requires a row that binds s to a string, as neither lookup is checked. The loops call it on each
// pass, so that reading the column is part of the hand-written time as well.
const std::string& column(const RecordView& row) { return *row.get("s")->if_string(); }

// toUpper

Value upper_by_hand(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The sink appends straight into `out`, which therefore may be moved from only after the
    // conversion has finished.
    icu::StringByteSink<std::string> sink(&out);
    // ICU calls return at once when the status already holds a failure, so it has to start as
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) std::abort();
    return Value(std::move(out));
}

void BM_ToUpperAscii_Eval(benchmark::State& state) {
    const bench::SlotRows rows = row_with(ascii_text());
    const auto row = rows.view(0);
    eval_loop(state, "toUpper(s)", row, static_cast<std::int64_t>(ascii_text().size()));
}
BENCHMARK(BM_ToUpperAscii_Eval);

void BM_ToUpperAscii_HandWritten(benchmark::State& state) {
    const bench::SlotRows rows = row_with(ascii_text());
    const auto row = rows.view(0);
    for (auto _ : state) {
        Value result = upper_by_hand(column(row));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(ascii_text().size()));
}
BENCHMARK(BM_ToUpperAscii_HandWritten);

void BM_ToUpperMixed_Eval(benchmark::State& state) {
    const bench::SlotRows rows = row_with(mixed_text());
    const auto row = rows.view(0);
    eval_loop(state, "toUpper(s)", row, static_cast<std::int64_t>(mixed_text().size()));
}
BENCHMARK(BM_ToUpperMixed_Eval);

void BM_ToUpperMixed_HandWritten(benchmark::State& state) {
    const bench::SlotRows rows = row_with(mixed_text());
    const auto row = rows.view(0);
    for (auto _ : state) {
        Value result = upper_by_hand(column(row));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed_text().size()));
}
BENCHMARK(BM_ToUpperMixed_HandWritten);

// substring: 500 characters from character 100 of the mixed text.

void BM_Substring_Eval(benchmark::State& state) {
    const bench::SlotRows rows = row_with(mixed_text());
    const auto row = rows.view(0);
    // Characters 100 to 599 lie within the 675 of the text, so the call takes its full 500 and is
    // not cut short.
    eval_loop(state, "substring(s, 100, 500)", row, static_cast<std::int64_t>(mixed_text().size()));
}
BENCHMARK(BM_Substring_Eval);

void BM_Substring_HandWritten(benchmark::State& state) {
    const bench::SlotRows rows = row_with(mixed_text());
    const auto row = rows.view(0);
    for (auto _ : state) {
        const std::string_view text = column(row);
        std::size_t begin = 0;
        // decode_scalar moves the offset past one character, which turns a character count into a
        // byte offset. Here 100 characters are two copies (134 bytes) plus 10 characters (12
        // bytes), so begin is 146; 500 more bring end to 890.
        for (int skipped = 0; skipped < 100 && begin < text.size(); ++skipped) types::decode_scalar(text, begin);
        std::size_t end = begin;
        for (int taken = 0; taken < 500 && end < text.size(); ++taken) types::decode_scalar(text, end);
        Value result(text.substr(begin, end - begin));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed_text().size()));
}
BENCHMARK(BM_Substring_HandWritten);

// split on single spaces.

void BM_Split_Eval(benchmark::State& state) {
    const bench::SlotRows rows = row_with(mixed_text());
    const auto row = rows.view(0);
    eval_loop(state, "split(s, ' ')", row, static_cast<std::int64_t>(mixed_text().size()));
}
BENCHMARK(BM_Split_Eval);

void BM_Split_HandWritten(benchmark::State& state) {
    const bench::SlotRows rows = row_with(mixed_text());
    const auto row = rows.view(0);
    for (auto _ : state) {
        const std::string_view text = column(row);
        types::List pieces;
        std::size_t pos = 0;
        for (const void* hit = std::memchr(text.data(), ' ', text.size()); hit != nullptr;
             hit = std::memchr(text.data() + pos, ' ', text.size() - pos)) {
            const auto match = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
            pieces.emplace_back(text.substr(pos, match - pos));
            // Skips the space itself. The first space is at byte 7, giving the piece 0 to 7 and
            // pos 8; the next is at 11, giving a piece of 3 bytes. Adjacent spaces would give an
            // empty piece.
            pos = match + 1;
        }
        // The rest after the last space is a piece too, even when empty. This text ends in a
        // space, so its 120 spaces give 121 pieces.
        pieces.emplace_back(text.substr(pos));
        Value result(std::move(pieces));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed_text().size()));
}
BENCHMARK(BM_Split_HandWritten);

// range(0, 1000000): a list of a million and one integers.

constexpr std::int64_t kRangeEnd = 1000000;

void BM_Range_Eval(benchmark::State& state) {
    // The bound is written out again in this text and must change together with kRangeEnd, or the
    // two loops would build lists of different lengths.
    const Parsed call("range(0, 1000000)");
    const RecordView& row = cypher::executor::no_bindings();
    cypher::eval::EvalContext context(nullptr, nullptr);
    for (auto _ : state) {
        Value result = bench::take(cypher::eval::eval_expr(call.expr(), row, context));
        benchmark::DoNotOptimize(result);
    }
    // Both ends of the range are included, hence one item more than kRangeEnd.
    state.SetItemsProcessed(state.iterations() * (kRangeEnd + 1));
}
BENCHMARK(BM_Range_Eval)->Unit(benchmark::kMillisecond);

void BM_Range_HandWritten(benchmark::State& state) {
    for (auto _ : state) {
        types::List values;
        // The final length is known, so one allocation suffices and no time goes into regrowing
        // the list.
        values.reserve(kRangeEnd + 1);
        for (std::int64_t value = 0; value <= kRangeEnd; ++value) values.emplace_back(value);
        Value result(std::move(values));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * (kRangeEnd + 1));
}
BENCHMARK(BM_Range_HandWritten)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
