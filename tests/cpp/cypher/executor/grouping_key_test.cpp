// The sameness of keys for DISTINCT, grouping and UNION: the two float zeros are one key wherever they sit in a
// value, nothing else is merged, and equal keys always hash alike.
#include "cypher/executor/grouping_key.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "types/text.h"
#include "types/value.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::Value;

Value with_zero(double zero) {
    types::Node node{types::NodeId(1), {"N"}, types::PropertyMap{{"z", zero}}};
    types::Edge edge{types::NodeId(1), types::NodeId(1), "R", types::PropertyMap{{"w", types::List{zero}}}};
    return Value(types::PathValue{{node, node}, {edge}});
}

TEST(GroupingKey, ZerosAreOneKeyAndNothingElseMerges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Value a;
        Value b;
        bool same;
    };
    const Case kCases[] = {
        {Value(0.0), Value(-0.0), true},
        {Value(types::List{Value(-0.0), Value(1)}), Value(types::List{Value(0.0), Value(1)}), true},
        {Value(types::PropertyMap{{"a", types::List{-0.0}}}), Value(types::PropertyMap{{"a", types::List{0.0}}}), true},
        {Value(types::Node{types::NodeId(3), {}, types::PropertyMap{{"k", -0.0}}}),
         Value(types::Node{types::NodeId(3), {}, types::PropertyMap{{"k", 0.0}}}), true},
        {with_zero(-0.0), with_zero(0.0), true},
        // Only the sign of zero is set aside.
        {Value(types::List{Value(-0.0), Value(1)}), Value(types::List{Value(0.0), Value(2)}), false},
        {Value(0), Value(-0.0), false},
        {Value(1), Value(1.0), false},
        {Value(nan), Value(nan), true},
        // Parallel relationships with equal maps are two keys; one stored relationship is one, zeros folded.
        {Value(types::Edge{types::NodeId(1), types::NodeId(2), "R", {}, 4}),
         Value(types::Edge{types::NodeId(1), types::NodeId(2), "R", {}, 5}), false},
        {Value(types::Edge{types::NodeId(1), types::NodeId(2), "R", types::PropertyMap{{"w", -0.0}}, 4}),
         Value(types::Edge{types::NodeId(1), types::NodeId(2), "R", types::PropertyMap{{"w", 0.0}}, 4}), true},
        {Value(nan), Value(-nan), false},
        {Value(-0.0), Value(), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(types::debug_string(c.a) + " / " + types::debug_string(c.b));
        EXPECT_EQ(grouping_key::equal(c.a, c.b), c.same);
        EXPECT_EQ(grouping_key::equal(c.b, c.a), c.same);
        if (c.same) {
            EXPECT_EQ(grouping_key::Hash{}(c.a), grouping_key::Hash{}(c.b));
            types::Hasher a_by_id;
            types::Hasher b_by_id;
            grouping_key::hash_entity_by_id(c.a, a_by_id);
            grouping_key::hash_entity_by_id(c.b, b_by_id);
            EXPECT_EQ(a_by_id.finish(), b_by_id.finish());
        }
    }
}

// A value without a negative zero hashes as the value itself does, so the keys of every other query keep their
// hashes.
TEST(GroupingKey, OtherValuesHashAsThemselves) {
    for (const Value& value : {Value(0.0), Value(types::List{Value(1), Value("a")}), with_zero(0.0)}) {
        SCOPED_TRACE(types::debug_string(value));
        EXPECT_EQ(grouping_key::Hash{}(value), types::ValueHash{}(value));
    }
}

// A string key given by its text alone is the string value's key: the same hash (texts around the hasher's
// eight-byte words, outside ASCII, empty) and the same sameness, which no other kind of value shares.
TEST(GroupingKey, TextsAreTheirStringValues) {
    for (const std::string_view text : {"", "Oslo", "8 bytes!", "sixteen bytes...", "seventeen bytes..", "Troms\xC3\xB8"}) {
        SCOPED_TRACE(text);
        types::Hasher by_text;
        grouping_key::hash_text(text, by_text);
        types::Hasher by_value;
        grouping_key::hash_entity_by_id(Value(text), by_value);
        EXPECT_EQ(by_text.finish(), by_value.finish());
        EXPECT_TRUE(grouping_key::equals_text(Value(text), text));
    }
    struct Case {
        Value held;
        std::string_view text;
    };
    const Case kOthers[] = {
        {Value(7), "7"}, {Value(7.0), "7"}, {Value(), ""}, {Value("Osl"), "Oslo"}, {Value("Oslo "), "Oslo"},
        {Value(types::List{Value("Oslo")}), "Oslo"}, {Value(types::PropertyMap{{"Oslo", Value("Oslo")}}), "Oslo"},
    };
    for (const Case& c : kOthers) {
        SCOPED_TRACE(types::debug_string(c.held) + " / " + std::string(c.text));
        EXPECT_FALSE(grouping_key::equals_text(c.held, c.text));
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
