// The list and scalar functions: lazy coalesce, byte lengths, reverse by scalar values, and range at the edges
// of the 64-bit integers and of its cap. The cap is shown to refuse before anything is reserved by watching the
// largest single allocation the evaluation makes, through a replaced global operator new.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/eval/eval_fixture.h"

namespace {

// The largest request to operator new on this thread while `t_watching` is set.
thread_local bool t_watching = false;
thread_local std::size_t t_largest = 0;

void* allocate(std::size_t size) {
    if (t_watching && size > t_largest) t_largest = size;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every non-aligned form is replaced, so that no block crosses between this allocator and another.
void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// These operator new hand out malloc's blocks, so free is their counterpart; GCC takes any block from operator
// new for one that free must not see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace quillmere::testing {
namespace {

using types::List;
using types::PropertyMap;
using types::Value;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Case {
    std::string_view text;
    Expected want;
};

class ListFunctionTest : public EvalTest {
  protected:
    ListFunctionTest() {
        const types::Node a{types::NodeId(1), {}, {}};
        const types::Node b{types::NodeId(2), {}, {}};
        row_.set("p", Value(types::PathValue{{a, b, a}, {{a.id, b.id, "R", {}}, {a.id, b.id, "R", {}}}}));
        row_.set("one", Value(types::PathValue::single(a)));
    }

    const PropertyMap params_{{"min", kMin}, {"max", kMax}, {"bad", "\xff\xc3\xa9"}};

    void expect_all(std::span<const Case> cases) {
        for (const Case& c : cases) expect(c.text, c.want, &params_);
    }
};

constexpr std::string_view kPropertyOnInteger =
    "TypeError(InvalidArgumentType) at runtime: property access on Integer";

TEST_F(ListFunctionTest, CoalesceAndExists) {
    const Case cases[] = {
        {"coalesce(null, 1, x.name)", 1},  // x.name would fail: it is never evaluated
        {"coalesce(z, 'a')", "a"},
        {"coalesce(null, [])", List{}},
        {"coalesce()", Value()},
        {"coalesce(null, null)", Value()},
        {"coalesce(null, x.name, 1)", Expected::fails(std::string(kPropertyOnInteger))},
        {"exists(null)", false},
        {"exists(z)", false},
        {"exists(0)", true},
        {"exists('')", true},
        {"exists([])", true},
        {"exists(false)", true},
        {"exists(1, x.name)", true},
        {"exists(x.name)", Expected::fails(std::string(kPropertyOnInteger))},
    };
    expect_all(cases);
}

TEST_F(ListFunctionTest, SizeAndLength) {
    const std::string length_error = "TypeError(Other) at runtime: length(): invalid argument type ";
    const Case cases[] = {
        {"size('héllo')", 6},  // bytes, not characters
        {"size('')", 0},
        {"size([1, [2, 3]])", 2},
        {"size(l)", 3},
        {"size(1)", Value()},
        {"size(m)", Value()},
        {"size(p)", Value()},
        {"size(null)", Value()},
        {"length('héllo')", 6},
        {"length([1, [2, 3]])", 2},
        {"length(p)", 2},  // relationships of the path
        {"length(one)", 0},
        {"length(null)", Value()},
        {"length(1)", Expected::fails(length_error + "Integer")},
        {"length(1.5)", Expected::fails(length_error + "Float")},
        {"length(true)", Expected::fails(length_error + "Boolean")},
        {"length(m)", Expected::fails(length_error + "Map")},
        {"length(n)", Expected::fails(length_error + "Node")},
        {"length(r)", Expected::fails(length_error + "Relationship")},
    };
    expect_all(cases);
}

TEST_F(ListFunctionTest, HeadLastTail) {
    const Case cases[] = {
        {"head([1, 2, 3])", 1},
        {"last([1, 2, 3])", 3},
        {"tail([1, 2, 3])", List{2, 3}},
        {"head(l)", 1},
        {"last(l)", 3},
        {"tail(l)", List{2, 3}},
        {"head([[1], 2])", List{1}},
        {"head([null, 1])", Value()},
        {"head([])", Value()},
        {"last([])", Value()},
        {"tail([])", List{}},
        {"tail([1])", List{}},
        {"head('abc')", Value()},
        {"last(m)", Value()},
        {"tail('abc')", Value()},
        {"head(null)", Value()},
        {"tail(null)", Value()},
    };
    expect_all(cases);
}

TEST_F(ListFunctionTest, Reverse) {
    const Case cases[] = {
        {"reverse('añb')", "bña"},
        {"reverse('a€😀b')", "b😀€a"},                // two-, three- and four-byte scalars
        {"reverse('e\u0301')", "\u0301e"},           // scalars, not grapheme clusters
        {"reverse('')", ""},
        {"reverse($bad)", "\xc3\xa9\xff"},           // a stray byte stays one unit and nothing is read past it
        {"reverse([1, 2, 3])", List{3, 2, 1}},
        {"reverse(l)", List{3, 2, 1}},
        {"reverse([])", List{}},
        {"reverse(1)", Value()},
        {"reverse(null)", Value()},
    };
    expect_all(cases);
}

// A 1 MiB text of one- to four-byte scalars: reversed twice it is itself, and its size counts bytes.
TEST_F(ListFunctionTest, LongTextReversedAndMeasured) {
    std::string text;
    while (text.size() < (1u << 20)) text += "a\u00e9\u20ac\U0001F600";
    std::string reversed;
    for (std::size_t unit = 0; unit < text.size() / 10; ++unit) reversed += "\U0001F600\u20ac\u00e9a";
    const PropertyMap params{{"t", text}};
    const Case cases[] = {
        {"reverse($t)", reversed},
        {"reverse(reverse($t))", text},
        {"size($t)", static_cast<std::int64_t>(text.size())},
        {"length($t)", static_cast<std::int64_t>(text.size())},
    };
    for (const Case& c : cases) expect(c.text, c.want, &params);
}

TEST_F(ListFunctionTest, Range) {
    const std::string type_prefix = "ArgumentError(Other) at runtime: InvalidArgumentType: range() ";
    const Case cases[] = {
        {"range(1, 5)", List{1, 2, 3, 4, 5}},
        {"range(0, 10, 3)", List{0, 3, 6, 9}},
        {"range(5, 1, -2)", List{5, 3, 1}},
        {"range(5, 1)", List{}},
        {"range(1, 5, -1)", List{}},
        {"range(3, 3)", List{3}},
        {"range(3, 3, -7)", List{3}},
        {"range(1, 5, null)", List{1, 2, 3, 4, 5}},
        {"range(1, 3, 1, x.name)", List{1, 2, 3}},  // a fourth argument is never evaluated
        {"range(1)", Value()},
        {"range(1, null)", Value()},
        {"range(null, 5)", Value()},
        {"range(null, 5, 0)", Value()},  // the zero step is checked only once start and end are integers
        {"range(1.5, 3)", Expected::fails(type_prefix + "start argument must be an integer, got Float")},
        {"range(null, 'a')", Expected::fails(type_prefix + "end argument must be an integer, got String")},
        {"range('a', 1.5)", Expected::fails(type_prefix + "start argument must be an integer, got String")},
        {"range(1, 5, 1.0)", Expected::fails(type_prefix + "step argument must be an integer, got Float")},
        {"range(1, [5])", Expected::fails(type_prefix + "end argument must be an integer, got List")},
        {"range(1, 5, 0)",
         Expected::fails("ArgumentError(Other) at runtime: NumberOutOfRange: step argument to range() cannot be zero")},
        {"range(1, x.name)", Expected::fails(std::string(kPropertyOnInteger))},
        // The edges of the 64-bit range: the difference of the bounds needs 65 bits, and no step past the last
        // element is taken.
        {"range(9223372036854775806, 9223372036854775807, 5)", List{kMax - 1}},
        {"range($max - 2, $max, 2)", List{kMax - 2, kMax}},
        {"range($max, $max)", List{kMax}},
        {"range($min, $min, -1)", List{kMin}},
        {"range($min + 1, $min, -1)", List{kMin + 1, kMin}},
        {"range($min, $max, $max)", List{kMin, -1, kMax - 1}},
        {"range($max, $min, $min)", List{kMax, -1}},
        {"range($max, $min, $max)", List{}},
        {"range($min, $max, $min)", List{}},
    };
    expect_all(cases);
}

TEST_F(ListFunctionTest, RangeCap) {
    const std::string cap = "ArgumentError(NumberOutOfRange) at runtime: NumberOutOfRange: range(";
    const Case cases[] = {
        {"range(0, 10000000)", Expected::fails(cap + "0, 10000000, 1) would produce 10000001 elements, exceeding "
                                                     "the 10000000-element cap")},
        {"range(0, 20000000, 2)", Expected::fails(cap + "0, 20000000, 2) would produce 10000001 elements, "
                                                        "exceeding the 10000000-element cap")},
        {"range(0, -10000000, -1)", Expected::fails(cap + "0, -10000000, -1) would produce 10000001 elements, "
                                                          "exceeding the 10000000-element cap")},
        {"range($min, $max)", Expected::fails(cap + "-9223372036854775808, 9223372036854775807, 1) would produce "
                                                    "18446744073709551616 elements, exceeding the 10000000-element "
                                                    "cap")},
        {"range($max, $min, -1)", Expected::fails(cap + "9223372036854775807, -9223372036854775808, -1) would "
                                                        "produce 18446744073709551616 elements, exceeding the "
                                                        "10000000-element cap")},
    };
    expect_all(cases);
}

// A refused range allocates nothing of its size; an allowed one at the cap reserves its list in one block.
TEST_F(ListFunctionTest, RangeCapRefusesBeforeAllocating) {
    struct AllocationCase {
        std::string_view text;
        bool refused;
    };
    const AllocationCase cases[] = {
        {"range(0, 10000000)", true},
        {"range($min, $max)", true},
        {"range(1, 10000001)", true},
        {"range(0, 9999999)", false},  // exactly the cap
    };
    constexpr std::size_t kSmall = 64 * 1024;
    constexpr std::size_t kCap = 10'000'000;
    for (const AllocationCase& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedExpr parsed(c.text);
        cypher::eval::EvalContext context(&db_.conn(), &params_);
        t_largest = 0;
        t_watching = true;
        Result<Value> got = cypher::eval::eval_expr(parsed.expr(), row_, context);
        t_watching = false;
        if (c.refused) {
            ASSERT_FALSE(got.ok());
            EXPECT_LT(t_largest, kSmall);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_GE(t_largest, kCap * sizeof(Value));
        const List* list = got->if_list();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), kCap);
        EXPECT_EQ(list->front(), Value(0));
        EXPECT_EQ(list->back(), Value(static_cast<std::int64_t>(kCap - 1)));
        EXPECT_EQ(list->capacity(), kCap);  // reserved once, for the exact count
    }
}

}  // namespace
}  // namespace quillmere::testing
