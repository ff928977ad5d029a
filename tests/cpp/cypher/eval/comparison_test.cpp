// Query equality and ordering of values: three-valued equality through lists and maps, numeric equality across
// integers and floats, identity of nodes, field equality but instant order of times and date-times, and the
// type names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/deep_input_support.h"
#include "cypher/eval/comparison.h"
#include "cypher/eval/value_cases.h"

namespace quillmere::cypher::eval::comparison {
namespace {

using namespace testing;

const double kNaN = std::nan("");

// `edge` as bound from storage under sequence number `seq`.
types::Edge stored(types::Edge edge, std::int64_t seq) {
    // The edge came in by value, so the number is set on a copy. Two alike edges given different
    // numbers stand for parallel relationships, and given the same number for one relationship
    // read twice.
    edge.seq = seq;
    return edge;
}

// Gives the checks a word to compare and print, so a failing row shows "Less" or "Unordered"
// instead of a bare enum value. The return after the switch is for a value that matches none of
// the cases.
std::string ordering_text(Ordering order) {
    switch (order) {
        case Ordering::Less: return "Less";
        case Ordering::Equal: return "Equal";
        case Ordering::Greater: return "Greater";
        case Ordering::Unordered: return "Unordered";
    }
    return "?";
}

// The wanted result is text because equality has three outcomes, true, false and Null, which a
// bool could not hold.
struct EqualCase {
    std::string_view name;
    Value left;
    Value right;
    std::string_view want;  // debug text of the three-valued result
};

// Within lists and maps a false anywhere decides the result, and a null counts only when no false
// is found. For [null, 2] against [1, 3] the first pair gives Null, but 2 against 3 gives false,
// so the whole is false. A walk that stopped at the first null would get this wrong.
TEST(ValuesEqual, ThreeValuedAcrossKinds) {
    // Different lengths or different keys are false even when the contents are null. Times are
    // equal by their fields: 12:00+01:00 and 11:00Z are one instant and yet not equal here, while
    // compare_values calls them Equal. Durations also go by field, so one day differs from 86400
    // seconds, which is 24 * 60 * 60.
    const EqualCase cases[] = {
        {"integer and float", Value(1), Value(1.0), "Bool(true)"},
        {"float and integer", Value(2.5), Value(2), "Bool(false)"},
        {"integer and string", Value(1), Value("1"), "Bool(false)"},
        {"null and null", kNull, kNull, "Null"},
        {"null and integer", kNull, Value(1), "Null"},
        {"NaN with itself", Value(kNaN), Value(kNaN), "Bool(false)"},
        {"zero and negative zero", Value(0.0), Value(-0.0), "Bool(true)"},
        {"Boolean and integer", Value(true), Value(1), "Bool(false)"},
        {"lists of different lengths", Value(List{1, 2}), Value(List{1, 2, 3}), "Bool(false)"},
        {"lists of nulls, different lengths", Value(List{kNull}), Value(List{kNull, kNull}), "Bool(false)"},
        {"null element", Value(List{kNull}), Value(List{1}), "Null"},
        {"empty lists", Value(List{}), Value(List{}), "Bool(true)"},
        {"null then equal", Value(List{1, kNull}), Value(List{1, kNull}), "Null"},
        {"false beats an earlier null", Value(List{kNull, 2}), Value(List{1, 3}), "Bool(false)"},
        {"false beats a later null", Value(List{1, kNull}), Value(List{2, kNull}), "Bool(false)"},
        {"numbers inside lists", Value(List{1, 2.0}), Value(List{1.0, 2}), "Bool(true)"},
        {"nested null", Value(List{Value(List{1, kNull})}), Value(List{Value(List{1, kNull})}), "Null"},
        {"nested false after a null", Value(List{kNull, List{1}}), Value(List{1, List{2}}), "Bool(false)"},
        {"nested lengths", Value(List{Value(List{1})}), Value(List{Value(List{1, 2})}), "Bool(false)"},
        {"list and map", Value(List{}), Value(PropertyMap{}), "Bool(false)"},
        {"different keys", Value(PropertyMap{{"a", 1}}), Value(PropertyMap{{"b", 1}}), "Bool(false)"},
        {"null entries", Value(PropertyMap{{"a", kNull}}), Value(PropertyMap{{"a", kNull}}), "Null"},
        {"empty maps", Value(PropertyMap{}), Value(PropertyMap{}), "Bool(true)"},
        {"numeric entries", Value(PropertyMap{{"a", 1}, {"b", List{2}}}),
         Value(PropertyMap{{"a", 1.0}, {"b", List{2.0}}}), "Bool(true)"},
        {"null entry and a false one", Value(PropertyMap{{"a", kNull}, {"b", 1}}),
         Value(PropertyMap{{"a", 1}, {"b", 2}}), "Bool(false)"},
        {"nodes by id only", Value(node(7, {{"age", 1}})), Value(node(7, {{"age", 2}})), "Bool(true)"},
        {"nodes of different ids", Value(node(7)), Value(node(8)), "Bool(false)"},
        {"relationships alike", Value(edge(1, 2, "KNOWS", {{"w", 1}})), Value(edge(1, 2, "KNOWS", {{"w", 1}})),
         "Bool(true)"},
        {"relationship properties", Value(edge(1, 2, "KNOWS", {{"w", 1}})), Value(edge(1, 2, "KNOWS", {{"w", 2}})),
         "Bool(false)"},
        {"relationship direction", Value(edge(1, 2, "KNOWS")), Value(edge(2, 1, "KNOWS")), "Bool(false)"},
        {"one stored relationship", Value(stored(edge(1, 2, "KNOWS", {{"w", 1}}), 3)),
         Value(stored(edge(1, 2, "KNOWS", {{"w", 1}}), 3)), "Bool(true)"},
        {"parallel relationships", Value(stored(edge(1, 2, "KNOWS", {{"w", 1}}), 3)),
         Value(stored(edge(1, 2, "KNOWS", {{"w", 1}}), 4)), "Bool(false)"},
        {"parallel relationships in lists", Value(List{Value(stored(edge(1, 2, "KNOWS"), 3))}),
         Value(List{Value(stored(edge(1, 2, "KNOWS"), 4))}), "Bool(false)"},
        {"parallel relationships in maps", Value(PropertyMap{{"r", Value(stored(edge(1, 1, "KNOWS"), 0))}}),
         Value(PropertyMap{{"r", Value(stored(edge(1, 1, "KNOWS"), 1))}}), "Bool(false)"},
        {"same time, different offsets", time_of("12:00+01:00"), time_of("11:00Z"), "Bool(false)"},
        {"same time, same offset", time_of("12:00+01:00"), time_of("12:00:00+01:00"), "Bool(true)"},
        {"same instant, different offsets", date_time_of("2020-01-01T12:00+01:00"),
         date_time_of("2020-01-01T11:00Z"), "Bool(false)"},
        {"same fields, zone named on one", date_time_of("2020-01-01T12:00+01:00[Europe/Paris]"),
         date_time_of("2020-01-01T12:00+01:00"), "Bool(false)"},
        {"local date-times", local_date_time_of("2020-01-01T12:00"), local_date_time_of("2020-01-01T12:00:00"),
         "Bool(true)"},
        {"a day is not 24 hours", duration(0, 1, 0, 0), duration(0, 0, 86400, 0), "Bool(false)"},
        {"equal durations", duration(1, 2, 3, 4), duration(1, 2, 3, 4), "Bool(true)"},
        {"time and local time", time_of("12:00Z"), Value(temporal::CypherLocalTime{43200, 0}), "Bool(false)"},
    };
    for (const EqualCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as debug text, so that Null and false cannot be taken for each other.
        EXPECT_EQ(types::debug_string(values_equal(c.left, c.right)), c.want);
        // Equality is symmetric, nulls and NaNs included.
        EXPECT_EQ(types::debug_string(values_equal(c.right, c.left)), c.want);
    }
}

// Inside a path, nodes count by id and relationships by type, direction and sequence number;
// properties play no part. This is looser than comparing two relationships as plain values, where
// a differing property gives false.
TEST(ValuesEqual, PathsByNodeIdsAndRelationshipIdentities) {
    const types::PathValue path{{node(1, {{"a", 1}}), node(2)}, {edge(1, 2, "KNOWS", {{"w", 1}})}};
    // Same ids, type and direction as `path`, but a different property on the first node and on
    // the relationship: still an equal path.
    const types::PathValue other_props{{node(1, {{"a", 9}}), node(2)}, {edge(1, 2, "KNOWS", {{"w", 9}})}};
    const types::PathValue other_type{{node(1), node(2)}, {edge(1, 2, "LIKES")}};
    const types::PathValue reversed{{node(1), node(2)}, {edge(2, 1, "KNOWS")}};
    // Begins with the same node ids and the same relationship as `path`, so only the extra step
    // can tell the two apart.
    const types::PathValue longer{{node(1), node(2), node(3)}, {edge(1, 2, "KNOWS"), edge(2, 3, "KNOWS")}};
    EXPECT_TRUE(paths_equal(path, other_props));
    EXPECT_FALSE(paths_equal(path, other_type));
    EXPECT_FALSE(paths_equal(path, reversed));
    EXPECT_FALSE(paths_equal(path, longer));
    // A path of a single node has no relationship to compare, so the node id alone decides.
    EXPECT_FALSE(paths_equal(types::PathValue::single(node(1)), types::PathValue::single(node(2))));
    // values_equal has to agree with paths_equal when both values hold paths, here and for the
    // parallel relationships below.
    EXPECT_EQ(types::debug_string(values_equal(Value(path), Value(other_props))), "Bool(true)");
    // Walks over parallel relationships are different paths; over one stored relationship, the same.
    const types::PathValue over_first{{node(1), node(2)}, {stored(edge(1, 2, "KNOWS"), 3)}};
    const types::PathValue over_second{{node(1), node(2)}, {stored(edge(1, 2, "KNOWS"), 4)}};
    EXPECT_FALSE(paths_equal(over_first, over_second));
    // Has the sequence number 3 of over_first but other properties, which shows that the number
    // identifies the relationship and the properties do not matter.
    EXPECT_TRUE(paths_equal(over_first, types::PathValue{{node(1, {{"a", 1}}), node(2)},
                                                          {stored(edge(1, 2, "KNOWS", {{"w", 1}}), 3)}}));
    EXPECT_EQ(types::debug_string(values_equal(Value(over_first), Value(over_second))), "Bool(false)");
}

struct OrderCase {
    std::string_view name;
    Value left;
    Value right;
    Ordering want;
};

// Unordered is a result of its own, not a kind of Equal: it comes back for nulls, NaN and values
// of different kinds, and for kinds without an order such as maps, nodes, relationships and
// durations, even when both sides are alike. Integers and floats count as one numeric kind.
TEST(CompareValues, OrderOrNoOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    // Times are moved to UTC and wrapped into one day: 00:30+01:00 becomes 23:30, later than
    // 23:00Z, and 23:30-01:00 becomes 00:30, earlier than 01:00Z. Strings go by unsigned bytes, so
    // 0xC3 (195) sorts after "z" (122); as a signed char it would be negative and sort first.
    // Lists are decided by the first differing element, so in [1, "a"] against [2, 2] the pair
    // that has no order is never reached.
    const OrderCase cases[] = {
        {"integers", Value(1), Value(2), Ordering::Less},
        {"integer and float", Value(2), Value(1.5), Ordering::Greater},
        {"float and integer", Value(2.0), Value(2), Ordering::Equal},
        {"NaN and integer", Value(kNaN), Value(1), Ordering::Unordered},
        {"integer and NaN", Value(1), Value(kNaN), Ordering::Unordered},
        {"infinity and the largest integer", Value(inf), Value(std::numeric_limits<std::int64_t>::max()),
         Ordering::Greater},
        {"Booleans", Value(true), Value(false), Ordering::Greater},
        {"strings by bytes, upper case first", Value("B"), Value("a"), Ordering::Less},
        {"strings by unsigned bytes", Value("\xC3\xA9"), Value("z"), Ordering::Greater},
        {"a proper prefix first", Value("ab"), Value("abc"), Ordering::Less},
        {"number and string", Value(1), Value("a"), Ordering::Unordered},
        {"null and null", kNull, kNull, Ordering::Unordered},
        {"Boolean and integer", Value(true), Value(1), Ordering::Unordered},
        {"list prefix first", Value(List{1}), Value(List{1, 0}), Ordering::Less},
        {"mixed list elements", Value(List{1, "a"}), Value(List{1, 2}), Ordering::Unordered},
        {"first difference decides", Value(List{1, "a"}), Value(List{2, 2}), Ordering::Less},
        {"null element", Value(List{kNull}), Value(List{kNull}), Ordering::Unordered},
        {"equal lists", Value(List{1, List{2.0}}), Value(List{1.0, List{2}}), Ordering::Equal},
        {"nested lists", Value(List{List{1}, List{2}}), Value(List{List{1}, List{1, 5}}), Ordering::Greater},
        {"nested prefix, then a later element", Value(List{List{1}, 9}), Value(List{List{1, 0}, 0}), Ordering::Less},
        {"list and integer", Value(List{1}), Value(1), Ordering::Unordered},
        {"dates", Value(temporal::CypherDate{2020, 2, 1}), Value(temporal::CypherDate{2020, 1, 31}),
         Ordering::Greater},
        {"dates before year zero", Value(temporal::CypherDate{-5, 12, 31}), Value(temporal::CypherDate{-4, 1, 1}),
         Ordering::Less},
        {"local times", Value(temporal::CypherLocalTime{60, 5}), Value(temporal::CypherLocalTime{60, 4}),
         Ordering::Greater},
        {"times at their UTC instant", time_of("12:00+01:00"), time_of("11:00Z"), Ordering::Equal},
        {"times wrap around midnight", time_of("00:30+01:00"), time_of("23:00Z"), Ordering::Greater},
        {"times wrap the other way", time_of("23:30-01:00"), time_of("01:00Z"), Ordering::Less},
        {"local date-times", local_date_time_of("2020-01-01T00:00"), local_date_time_of("2019-12-31T23:59:59.9"),
         Ordering::Greater},
        {"date-times at one instant", date_time_of("2020-01-01T12:00+01:00"), date_time_of("2020-01-01T11:00Z"),
         Ordering::Equal},
        {"date-times by instant, not reading", date_time_of("2020-01-01T12:00+02:00"),
         date_time_of("2020-01-01T11:00Z"), Ordering::Less},
        {"date-times by fraction", date_time_of("2020-01-01T11:00:00.000000002Z"),
         date_time_of("2020-01-01T12:00:00.000000001+01:00"), Ordering::Greater},
        {"date and local date-time", Value(temporal::CypherDate{2020, 1, 1}), local_date_time_of("2020-01-01T00:00"),
         Ordering::Unordered},
        {"durations", duration(1, 0, 0, 0), duration(2, 0, 0, 0), Ordering::Unordered},
        {"maps", Value(PropertyMap{{"a", 1}}), Value(PropertyMap{{"a", 1}}), Ordering::Unordered},
        {"nodes", Value(node(1)), Value(node(1)), Ordering::Unordered},
        {"relationships", Value(edge(1, 2, "R")), Value(edge(1, 2, "R")), Ordering::Unordered},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ordering_text(compare_values(c.left, c.right)), ordering_text(c.want));
    }
}

// The widest instants of the calendar at the widest offsets: moved to UTC they leave the calendar, yet they
// still compare, and in time order.
TEST(CompareValues, DateTimesAtTheCalendarEnds) {
    // The nanoseconds are the same in each value built here, so the order must come from the date,
    // the second and the offset.
    const auto at = [](std::int32_t year, std::uint8_t month, std::uint8_t day, std::uint32_t second,
                       std::int32_t offset) {
        return Value(temporal::CypherDateTime{{{year, month, day}, {second, 999999999}}, offset, std::nullopt});
    };
    // UTC is the local reading minus the offset: 86399 + 86399 = 172798 seconds, which is 23:59:58
    // on the day after the last one of the calendar. The earliest value goes the other way, to
    // 00:00:01 on the day before the first one. Code that built a calendar date from the shifted
    // instant would have none to use.
    const Value latest = at(262142, 12, 31, 86399, -86399);
    const Value earliest = at(-262143, 1, 1, 0, 86399);
    EXPECT_EQ(compare_values(latest, earliest), Ordering::Greater);
    EXPECT_EQ(compare_values(earliest, latest), Ordering::Less);
    EXPECT_EQ(compare_values(latest, latest), Ordering::Equal);
}

// Both walks keep their work on the heap: lists nested far deeper than any query text can write compare on a
// small stack.
TEST(ValuesEqual, DeeplyNestedListsOnASmallStack) {
    // 128 KiB of stack over 10000 levels leaves about 13 bytes a level, too little for a call
    // frame each, so a walk that recursed would overflow.
    constexpr std::size_t kDepth = 10000;
    const Value deep_one = nested_list(kDepth, Value(1));
    const Value deep_one_float = nested_list(kDepth, Value(1.0));
    const Value deep_two = nested_list(kDepth, Value(2));
    const Value deep_null = nested_list(kDepth, kNull);
    // Lists around a map around more lists, with the null at the very bottom: the walk has to pass
    // from lists to a map and back without recursing at the change, through twice the depth of the
    // other values.
    const Value deep_map = nested_list(kDepth, Value(PropertyMap{{"k", nested_list(kDepth, kNull)}}));
    test_support::run_with_stack(128 * 1024, [&] {
        // The leaves differ in kind, integer and float, so the numeric rule has to hold at the
        // bottom of the nesting too.
        EXPECT_EQ(types::debug_string(values_equal(deep_one, deep_one_float)), "Bool(true)");
        EXPECT_EQ(types::debug_string(values_equal(deep_one, deep_two)), "Bool(false)");
        EXPECT_EQ(types::debug_string(values_equal(deep_one, deep_null)), "Null");
        // Both sides are the same object, yet the result is Null because of the null at the
        // bottom. A shortcut that called identical objects equal would break this.
        EXPECT_EQ(types::debug_string(values_equal(deep_map, deep_map)), "Null");
        EXPECT_EQ(compare_values(deep_one, deep_two), Ordering::Less);
        EXPECT_EQ(compare_values(deep_one, deep_one_float), Ordering::Equal);
        // A single null at the bottom leaves the whole pair without an order, where equality of
        // the same two values gives Null.
        EXPECT_EQ(compare_values(deep_one, deep_null), Ordering::Unordered);
    });
}

TEST(ValueTypeName, OneNamePerVariant) {
    // The temporal rows may hold default or arbitrary readings, since the name depends on the kind
    // of the value and not on its content.
    const std::vector<std::pair<Value, std::string_view>> cases = {
        {kNull, "Null"},
        {Value(true), "Boolean"},
        {Value(1), "Integer"},
        {Value(1.5), "Float"},
        {Value("s"), "String"},
        {Value(List{}), "List"},
        {Value(node(1)), "Node"},
        {Value(edge(1, 2, "R")), "Relationship"},
        {Value(types::PathValue::single(node(1))), "Path"},
        {Value(PropertyMap{}), "Map"},
        {Value(temporal::CypherDate{}), "Date"},
        {Value(temporal::CypherLocalTime{}), "LocalTime"},
        {time_of("12:00Z"), "Time"},
        {local_date_time_of("2020-01-01T00:00"), "LocalDateTime"},
        {date_time_of("2020-01-01T00:00Z"), "DateTime"},
        {duration(0, 0, 0, 0), "Duration"},
    };
    // Ties the table to the enum: with Duration as the last kind and numbering from zero, its
    // value plus one is the number of kinds. A kind added before Duration raises that number, and
    // the test stops here until the table has a row for it. A kind added after Duration would need
    // this line changed as well.
    ASSERT_EQ(cases.size(), static_cast<std::size_t>(Value::Kind::Duration) + 1);
    for (const auto& [value, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(value_type_name(value), name);
    }
}

}  // namespace
}  // namespace quillmere::cypher::eval::comparison
