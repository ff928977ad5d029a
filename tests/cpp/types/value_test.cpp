// Structural equality and hashing of values: equal values hash alike, and the distinctions users rely on hold.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "types/text.h"
#include "types/value.h"

namespace quillmere::types {
namespace {

using temporal::CypherDate;
using temporal::CypherDateTime;
using temporal::CypherLocalDateTime;
using temporal::CypherLocalTime;

std::size_t hash_of(const Value& v) { return ValueHash{}(v); }

Node make_node(std::uint64_t id, std::vector<std::string> labels, PropertyMap props) {
    return Node{NodeId(id), std::move(labels), std::move(props)};
}

CypherDateTime date_time(std::uint32_t hour, std::int32_t offset, std::optional<std::string> zone) {
    return CypherDateTime{CypherLocalDateTime{CypherDate{2024, 1, 1}, CypherLocalTime{hour * 3600, 0}}, offset,
                          std::move(zone)};
}

double nan_with_payload(std::uint64_t payload) {
    return std::bit_cast<double>(0x7FF8000000000000ULL | payload);
}

struct PairCase {
    const char* name;
    Value a;
    Value b;
    bool equal;
};

TEST(ValueEquality, PairsAndHashesAgree) {
    const PairCase cases[] = {
        {"nan same bits", nan_with_payload(1), nan_with_payload(1), true},
        {"nan other payload", nan_with_payload(1), nan_with_payload(2), false},
        {"zero vs negative zero", 0.0, -0.0, false},
        {"i64 vs f64", 1, 1.0, false},
        {"string vs i64", "1", 1, false},
        {"string vs f64", "1", 1.0, false},
        {"empty list vs empty map", List{}, PropertyMap{}, false},
        {"empty list vs null", List{}, Value(), false},
        {"empty map vs null", PropertyMap{}, Value(), false},
        {"null vs null", Value(), Value(), true},
        {"nested lists", List{1, List{2.5, "x"}}, List{1, List{2.5, "x"}}, true},
        {"list order matters", List{1, 2}, List{2, 1}, false},
        {"map insertion order ignored", PropertyMap{{"a", 1}, {"b", 2}}, PropertyMap{{"b", 2}, {"a", 1}}, true},
        {"map values differ", PropertyMap{{"a", 1}}, PropertyMap{{"a", 2}}, false},
        {"node property order ignored", make_node(1, {"A"}, {{"x", 1}, {"y", "s"}}),
         make_node(1, {"A"}, {{"y", "s"}, {"x", 1}}), true},
        {"node same id other property", make_node(1, {"A"}, {{"x", 1}}), make_node(1, {"A"}, {{"x", 2}}), false},
        {"node label order matters", make_node(1, {"A", "B"}, {}), make_node(1, {"B", "A"}, {}), false},
        {"edge", Edge{NodeId(1), NodeId(2), "T", {{"w", 1}}}, Edge{NodeId(1), NodeId(2), "T", {{"w", 1}}}, true},
        {"edge direction", Edge{NodeId(1), NodeId(2), "T", {}}, Edge{NodeId(2), NodeId(1), "T", {}}, false},
        {"one stored edge", Edge{NodeId(1), NodeId(2), "T", {{"w", 1}}, 4},
         Edge{NodeId(1), NodeId(2), "T", {{"w", 1}}, 4}, true},
        {"parallel edges: sequence numbers tell them apart", Edge{NodeId(1), NodeId(2), "T", {{"w", 1}}, 4},
         Edge{NodeId(1), NodeId(2), "T", {{"w", 1}}, 9}, false},
        {"parallel self-loops", Edge{NodeId(2), NodeId(2), "T", {}, 0}, Edge{NodeId(2), NodeId(2), "T", {}, 1}, false},
        // Were a numberless edge equal to both, the two parallel ones above would be one through it.
        {"sequence number against none", Edge{NodeId(1), NodeId(2), "T", {}, 4}, Edge{NodeId(1), NodeId(2), "T", {}},
         false},
        {"parallel edges in lists", List{Edge{NodeId(1), NodeId(2), "T", {}, 4}},
         List{Edge{NodeId(1), NodeId(2), "T", {}, 9}}, false},
        {"date time instants are not compared", date_time(10, 3600, std::nullopt), date_time(9, 0, std::nullopt),
         false},
        {"date time zone name counts", date_time(10, 3600, "Europe/Berlin"), date_time(10, 3600, std::nullopt),
         false},
        {"date time same", date_time(10, 3600, "Europe/Berlin"), date_time(10, 3600, "Europe/Berlin"), true},
        {"duration", temporal::CypherDuration{1, 2, 3, 4}, temporal::CypherDuration{1, 2, 3, 4}, true},
        {"duration parts are independent", temporal::CypherDuration{0, 1, 0, 0},
         temporal::CypherDuration{0, 0, 86400, 0}, false},
        {"date vs local date time", CypherDate{2024, 1, 1},
         CypherLocalDateTime{CypherDate{2024, 1, 1}, CypherLocalTime{}}, false},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_TRUE(c.a == c.a) << "reflexive";
        if (c.equal) EXPECT_EQ(hash_of(c.a), hash_of(c.b));
        else EXPECT_NE(hash_of(c.a), hash_of(c.b)) << "distinct values this close should not collide";
    }
}

TEST(ValueEquality, CopiesAreDeepAndEqual) {
    Value original = List{make_node(7, {"A"}, {{"k", List{1, 2}}}), PropertyMap{{"m", "text"}}};
    Value copy = original.clone();
    EXPECT_EQ(copy, original);
    EXPECT_EQ(hash_of(copy), hash_of(original));
    // Changing the copy leaves the original alone.
    (*copy.mutable_list())[1] = Value(3);
    EXPECT_NE(copy, original);
    EXPECT_EQ(debug_string(original),
              "List([Node(Node { id: NodeId(7), labels: [\"A\"], properties: {\"k\": List([I64(1), I64(2)])} }), "
              "Map({\"m\": String(\"text\")})])");
}

TEST(ValueEquality, SequenceNumbersStayOutOfTexts) {
    // Two parallel edges with equal maps print alike in both forms, inside paths too, yet are different values;
    // copies keep the number.
    const Edge first{NodeId(1), NodeId(2), "T", {{"w", 1}}, 4};
    const Edge second{NodeId(1), NodeId(2), "T", {{"w", 1}}, 9};
    EXPECT_EQ(to_string(Value(first)), to_string(Value(second)));
    EXPECT_EQ(debug_string(Value(first)), debug_string(Value(second)));
    EXPECT_EQ(debug_string(first), "Edge { src: NodeId(1), dst: NodeId(2), label: \"T\", properties: {\"w\": I64(1)} }");
    const PathValue path{{make_node(1, {}, {}), make_node(2, {}, {})}, {first}};
    const PathValue other{{make_node(1, {}, {}), make_node(2, {}, {})}, {second}};
    EXPECT_NE(Value(path), Value(other));
    EXPECT_EQ(to_string(Value(path)), to_string(Value(other)));
    const Value copy = Value(List{Value(first)}).clone();
    EXPECT_EQ(copy.if_list()->front().if_edge()->seq, std::optional<std::int64_t>(4));
}

TEST(PropertyMap, KeepsKeysSortedAndUnique) {
    PropertyMap map{{"b", 1}, {"a", 2}, {"b", 3}};  // a later entry replaces an earlier one
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0].first, "a");
    EXPECT_EQ(*map.find("b"), Value(3));
    EXPECT_TRUE(map.insert_or_assign("\xC3\xA9", 4));  // non-ASCII keys sort after ASCII by unsigned bytes
    EXPECT_TRUE(map.insert_or_assign("B", 5));
    EXPECT_FALSE(map.insert_or_assign("a", 6));
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
    EXPECT_TRUE(map.erase("b"));
    EXPECT_FALSE(map.erase("b"));
    EXPECT_EQ(map.find("b"), nullptr);
}

TEST(PathValue, SingleHoldsOneNodeAndNoEdges) {
    PathValue path = PathValue::single(make_node(3, {"A"}, {}));
    ASSERT_EQ(path.nodes.size(), 1u);
    EXPECT_EQ(path.nodes[0].id, NodeId(3));
    EXPECT_TRUE(path.edges.empty());
}


// Copies share a heap payload; a change through one copy gives it a payload of its own and leaves the others as
// they were.
TEST(ValueSharing, CopiesShareAPayloadUntilOneOfThemChanges) {
    struct Case {
        const char* name;
        Value value;
        void (*change)(Value&);  // null: the kind has no changing access
    };
    const std::string long_text(Value::kSharedTextFrom, 'x');
    const Case cases[] = {
        {"list", List{1, List{2}}, [](Value& v) { v.mutable_list()->push_back(Value(3)); }},
        {"map", PropertyMap{{"a", 1}}, [](Value& v) { v.mutable_map()->insert_or_assign("b", Value(2)); }},
        {"node", make_node(1, {"A"}, {{"k", 1}}), [](Value& v) { v.mutable_node()->labels.push_back("B"); }},
        {"edge", Edge{NodeId(1), NodeId(2), "T", {}}, [](Value& v) { v.mutable_edge()->label = "U"; }},
        {"path", PathValue::single(make_node(1, {}, {})), [](Value& v) { v.mutable_path()->nodes.clear(); }},
        {"long text", Value(long_text), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = debug_string(c.value);
        Value copy = c.value;
        ASSERT_NE(copy.payload_id(), nullptr);
        EXPECT_EQ(copy.payload_id(), c.value.payload_id());
        EXPECT_EQ(copy.payload_owners(), 2);
        if (c.change == nullptr) continue;
        c.change(copy);
        EXPECT_NE(copy.payload_id(), c.value.payload_id());
        EXPECT_NE(copy, c.value);
        EXPECT_EQ(debug_string(c.value), before);
        EXPECT_EQ(c.value.payload_owners(), 1);
        // The sole holder changes its payload in place.
        const void* own = copy.payload_id();
        c.change(copy);
        EXPECT_EQ(copy.payload_id(), own);
    }
    // Short text sits inside the value; a text is held alike whichever way it was made, so equality holds.
    EXPECT_EQ(Value(std::string(Value::kSharedTextFrom - 1, 'x')).payload_id(), nullptr);
    EXPECT_EQ(Value(long_text), Value(std::string_view(long_text)));
    EXPECT_EQ(hash_of(Value(long_text)), hash_of(Value(long_text.c_str())));
    EXPECT_EQ(Value(long_text).kind(), Value::Kind::String);
}

// A text borrowed from its owner's buffer is the same value as that text owned: it reads in place, equals,
// hashes and prints alike, and keeps its owner exactly as long as some copy of the value lives.
TEST(BorrowedText, IsTheSameValueAsTheOwnedTextAndKeepsItsOwner) {
    const std::string bytes = "borrowed " + std::string(Value::kSharedTextFrom, 'b');
    auto keeper = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = keeper;
    std::optional<Value> borrowed = Value::borrowed_text(bytes, std::move(keeper));
    const Value owned(bytes);
    EXPECT_EQ(borrowed->if_text()->data(), bytes.data());  // read in place
    EXPECT_EQ(*borrowed, owned);
    EXPECT_EQ(owned, *borrowed);
    EXPECT_EQ(hash_of(*borrowed), hash_of(owned));
    EXPECT_EQ(debug_string(*borrowed), debug_string(owned));
    std::string borrowed_display;
    std::string owned_display;
    append_display(*borrowed, borrowed_display);
    append_display(owned, owned_display);
    EXPECT_EQ(borrowed_display, owned_display);
    EXPECT_EQ(borrowed->kind(), Value::Kind::String);
    // A reader that needs a std::string gets one copy, made once and kept with the payload.
    const std::string* copy = borrowed->if_string();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*copy, bytes);
    EXPECT_NE(copy->data(), bytes.data());
    EXPECT_EQ(borrowed->if_string(), copy);

    std::optional<Value> shared = *borrowed;
    EXPECT_EQ(shared->payload_id(), borrowed->payload_id());
    borrowed.reset();
    EXPECT_FALSE(watch.expired());
    shared.reset();
    EXPECT_TRUE(watch.expired());

    // A short text is copied into the value, which never holds the keeper.
    auto short_keeper = std::make_shared<int>(0);
    const std::weak_ptr<int> short_watch = short_keeper;
    const Value short_text = Value::borrowed_text(std::string_view(bytes).substr(0, 8), std::move(short_keeper));
    EXPECT_TRUE(short_watch.expired());
    EXPECT_EQ(short_text, Value("borrowed"));
    EXPECT_EQ(short_text.payload_id(), nullptr);
}

}  // namespace
}  // namespace quillmere::types
