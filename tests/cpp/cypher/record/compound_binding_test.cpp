// Rebuilding node and relationship values from flattened row keys.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "common/result_rows.h"
#include "cypher/record/compound_binding.h"

namespace quillmere::cypher::record {
namespace {

using quillmere::testing::Row;
using types::List;
using types::PropertyMap;
using types::Value;

// One row to rebuild from: `fields` are its flattened keys, and an empty `want` means
// build_compound_binding must return no value at all, which is different from returning a null
// Value.
struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, Value>> fields;
    std::string_view variable;
    std::optional<Value> want;
};

// Names go in whole, so "n.__id" is stored as one flat key; splitting it into variable and field
// is left to the function under test.
Row row_of(const std::vector<std::pair<std::string, Value>>& fields) {
    Row row;
    for (const auto& [name, value] : fields) row.set(name, value);
    return row;
}

Value node(std::uint64_t id, std::vector<std::string> labels, PropertyMap properties) {
    return Value(types::Node{types::NodeId(id), std::move(labels), std::move(properties)});
}

// Leaves the edge's fifth member, seq, at its default, so a case that expects a sequence number
// has to spell out types::Edge itself.
Value edge(std::uint64_t src, std::uint64_t dst, std::string type, PropertyMap properties) {
    return Value(types::Edge{types::NodeId(src), types::NodeId(dst), std::move(type), std::move(properties)});
}

TEST(BuildCompoundBinding, Rules) {
    // Serves as both input and expected result. Its row also holds "e.__id" and an empty
    // "e.__label", enough to build a node without labels, so the case shows that the list under
    // the bare name wins.
    const List path_edges{edge(1, 2, "R", {})};
    // A node needs both its id and its label text: an empty "n.__label" gives a node without
    // labels, a missing one gives nothing. Property names are what follows "n.", so "n.a.b"
    // becomes "a.b" and "n." becomes the empty name, while "nn.x" and "m.n.x" do not start with
    // that prefix.
    const Case cases[] = {
        {"node with two labels",
         {{"n", 7}, {"n.__id", 7}, {"n.__label", "A:B"}, {"n.__labels", List{"A", "B"}}, {"n.name", "x"}},
         "n",
         node(7, {"A", "B"}, {{"name", "x"}})},
        {"empty label text gives no labels", {{"n.__id", 7}, {"n.__label", ""}}, "n", node(7, {}, {})},
        {"id without label text is not rebuilt", {{"n", 7}, {"n.__id", 7}}, "n", std::nullopt},
        {"relationship",
         {{"r", "T"}, {"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "T"}, {"r.__edge_seq", 9}, {"r.weight", 0.5}},
         "r",
         Value(types::Edge{types::NodeId(1), types::NodeId(2), "T", {{"weight", 0.5}}, 9})},
        {"relationship keys win over node keys",
         {{"r.__id", 5}, {"r.__label", "A"}, {"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "T"}},
         "r",
         edge(1, 2, "T", {})},
        {"null keys after OPTIONAL MATCH", {{"n", Value()}, {"n.__id", Value()}, {"n.__label", Value()}}, "n",
         std::nullopt},
        {"wrong kinds", {{"r.__src", "1"}, {"r.__dst", 2}, {"r.__type", "T"}}, "r", std::nullopt},
        {"variable-length list", {{"e", Value(path_edges)}, {"e.__id", 3}, {"e.__label", ""}}, "e", Value(path_edges)},
        {"path", {{"p", Value(types::PathValue::single(types::Node{}))}}, "p",
         Value(types::PathValue::single(types::Node{}))},
        {"double-underscore keys are not properties, short ones are",
         {{"n.__id", 1}, {"n.__label", ""}, {"n.__secret", 1}, {"n._", 2}, {"n.", 3}, {"n.__fts_score", 0.1},
          {"n.__deleted", true}},
         "n",
         node(1, {}, {{"_", 2}, {"", 3}})},
        {"other variables' keys are not properties",
         {{"n.__id", 1}, {"n.__label", "A"}, {"nn.x", 1}, {"m.n.x", 2}, {"n.a.b", 3}},
         "n",
         node(1, {"A"}, {{"a.b", 3}})},
        {"nothing at all", {{"x", 1}}, "n", std::nullopt},
        {"a plain value is not compound", {{"n", 1}}, "n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Row row = row_of(c.fields);
        std::optional<Value> got = build_compound_binding(row, c.variable);
        // Stops the whole test on a mismatch, so the comparison below dereferences `want` only
        // when both sides hold a value.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

// Reads seq straight from the rebuilt edge, so the result does not depend on whether Value
// equality looks at it.
TEST(BuildCompoundBinding, CarriesTheSequenceNumberOutsideTheValue) {
    struct SeqCase {
        std::string_view name;
        Value seq;
        // Empty means the edge is still built but has no number; 0 must stay a present 0.
        std::optional<std::int64_t> want;
    };
    // The smallest signed 64-bit integer has the same bits as unsigned 2^63, the first number past
    // the signed range, and must come through unchanged.
    const SeqCase cases[] = {
        {"integer", 9, 9},
        {"zero, an edge without a property row", 0, 0},
        {"past the signed range, same bits", std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::min()},
        {"null after OPTIONAL MATCH", Value(), std::nullopt},
        {"not an integer", "9", std::nullopt},
    };
    for (const SeqCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The other relationship keys stay valid in every case, so only the sequence value can
        // change the outcome.
        const Row row =
            row_of({{"r", "T"}, {"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "T"}, {"r.__edge_seq", c.seq}});
        const std::optional<Value> got = build_compound_binding(row, "r");
        ASSERT_TRUE(got.has_value());
        ASSERT_NE(got->if_edge(), nullptr);
        EXPECT_EQ(got->if_edge()->seq, c.want);
    }
    // A relationship list is returned as held, each edge keeping its own number.
    types::Edge stored{types::NodeId(1), types::NodeId(2), "R", {}, 5};
    // The row has no "e.__" keys, so the 5 can only come from the edge inside the list.
    const Row row = row_of({{"e", Value(List{Value(stored)})}});
    const std::optional<Value> list = build_compound_binding(row, "e");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->if_list()->front().if_edge()->seq, std::optional<std::int64_t>(5));
}

}  // namespace
}  // namespace quillmere::cypher::record
