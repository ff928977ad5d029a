// Slot schemas, the name view of a slot record and the conversions from nodes to slot records.
#include "cypher/record/slot_record.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/node_cache.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/test_bytes.h"
#include "types/internal_error.h"

namespace quillmere::cypher {
namespace {

// The schema's names as a list, to compare with an expected one.
std::vector<std::string> names_of(const record::RecordSchema& schema) {
    return {schema.names().begin(), schema.names().end()};
}

using record::Record;
using record::RecordSchema;
using types::Value;

RecordSchema schema_of(std::initializer_list<std::string_view> names) {
    RecordSchema schema;
    for (std::string_view name : names) schema.add(name);
    return schema;
}

// Every (name, value) the view shows, in its order.
std::vector<std::pair<std::string, Value>> fields_of(const record::RecordView& view) {
    std::vector<std::pair<std::string, Value>> fields;
    view.for_each_field([&fields](std::string_view name, const Value& value) { fields.emplace_back(name, value); });
    return fields;
}

TEST(RecordSchema, AddKeepsFirstSlotOfEachName) {
    RecordSchema schema;
    std::string owned = "a";
    const std::vector<record::SlotId> slots = {schema.add(std::string_view("a")), schema.add(std::string("b")),
                                                  schema.add(std::move(owned)), schema.add("c")};
    EXPECT_EQ(slots, (std::vector<record::SlotId>{0, 1, 0, 2}));
    EXPECT_EQ(names_of(schema), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(schema.find("b"), std::optional<record::SlotId>(1));
    EXPECT_EQ(schema.find("d"), std::nullopt);
}

// Copies share their names, yet each is a value: what one adds the others neither show nor find, whichever adds
// first, also past the point where the shared names are moved to a larger store.
TEST(RecordSchema, CopiesAreValuesThatShareTheirNames) {
    const RecordSchema base = schema_of({"n", "n.__id"});
    RecordSchema left = base;
    RecordSchema right = base;
    EXPECT_EQ(left.add("l"), 2u);
    EXPECT_EQ(right.add("r"), 2u);  // the slot the left copy took in the shared names is free in this one
    EXPECT_EQ(right.add("l"), 3u);
    for (int at = 0; at < 40; ++at) left.add("l" + std::to_string(at));
    EXPECT_EQ(names_of(base), (std::vector<std::string>{"n", "n.__id"}));
    EXPECT_EQ(names_of(right), (std::vector<std::string>{"n", "n.__id", "r", "l"}));
    ASSERT_EQ(left.size(), 43u);
    EXPECT_EQ(left.names()[2], "l");
    EXPECT_EQ(left.names()[42], "l39");
    EXPECT_EQ(base.find("l"), std::nullopt);
    EXPECT_EQ(right.find("l0"), std::nullopt);
    EXPECT_EQ(left.find("r"), std::nullopt);
    EXPECT_EQ(left.find("l39"), std::optional<record::SlotId>(42));
    EXPECT_EQ(right.find("l"), std::optional<record::SlotId>(3));

    // Equal names in equal order, whether shared or built apart.
    EXPECT_TRUE(left.starts_with(base));
    EXPECT_FALSE(base.starts_with(left));
    EXPECT_FALSE(right.starts_with(schema_of({"n", "r"})));
    EXPECT_EQ(right, schema_of({"n", "n.__id", "r", "l"}));
    EXPECT_NE(right, schema_of({"n", "n.__id", "l", "r"}));
    EXPECT_NE(right, base);
    EXPECT_EQ(RecordSchema(), RecordSchema());

    // A moved-from schema is empty, and finds nothing.
    const RecordSchema taken = std::move(left);
    EXPECT_EQ(taken.size(), 43u);
    EXPECT_TRUE(left.empty());  // NOLINT(bugprone-use-after-move): the state after a move is what is checked
    EXPECT_EQ(left.find("l"), std::nullopt);
}

// Copies of one schema grown on several threads at once: one thread appends to the shared names, the others find
// them taken and move to names of their own; each copy ends with exactly what it added.
TEST(RecordSchema, CopiesGrownOnThreadsKeepTheirOwnNames) {
    const RecordSchema base = schema_of({"n", "n.__id"});
    constexpr int kThreads = 4;
    constexpr int kNames = 200;
    std::vector<RecordSchema> grown(kThreads, base);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&grown, thread] {
            for (int at = 0; at < kNames; ++at) {
                grown[thread].add("t" + std::to_string(thread) + "." + std::to_string(at));
                // A name of its own is found at once, another thread's never.
                (void)grown[thread].find("t" + std::to_string((thread + 1) % kThreads) + ".0");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int thread = 0; thread < kThreads; ++thread) {
        SCOPED_TRACE(thread);
        const RecordSchema& schema = grown[thread];
        ASSERT_EQ(schema.size(), 2u + kNames);
        EXPECT_TRUE(schema.starts_with(base));
        const std::string own = "t" + std::to_string(thread);
        EXPECT_EQ(schema.find(own + ".199"), std::optional<record::SlotId>(201));
        EXPECT_EQ(schema.find("t" + std::to_string((thread + 1) % kThreads) + ".0"), std::nullopt);
        EXPECT_EQ(schema.field_slots(own).size(), std::size_t{kNames});
        EXPECT_EQ(schema.field_slots("n"), (std::vector<record::SlotId>{1}));
    }
    EXPECT_EQ(names_of(base), (std::vector<std::string>{"n", "n.__id"}));
}

// The fields of a variable, the variable a field belongs to and the whole-entity slots, from the names alone.
TEST(RecordSchema, FieldsOwnersAndEntities) {
    // "m.k" comes before m; `a.b` is a variable named with a dot; "x.y" has no variable x. The prefix shares the
    // names of the whole.
    const RecordSchema prefix = schema_of({"n", "n.__id", "m.k", "n.__entity"});
    RecordSchema schema = prefix;
    for (std::string_view name : {"m", "a.b", "a.b.c", "x.y", "n.name", "m.__entity", "nn.k"}) schema.add(name);
    EXPECT_EQ(schema.field_slots("n"), (std::vector<record::SlotId>{1, 3, 8}));
    EXPECT_EQ(schema.field_slots("m"), (std::vector<record::SlotId>{2, 9}));
    EXPECT_EQ(schema.field_slots("a.b"), (std::vector<record::SlotId>{6}));
    EXPECT_EQ(schema.field_slots("a"), (std::vector<record::SlotId>{5, 6}));
    EXPECT_EQ(schema.field_slots("z"), (std::vector<record::SlotId>{}));
    EXPECT_EQ(RecordSchema().field_slots("n"), (std::vector<record::SlotId>{}));
    struct Case {
        record::SlotId slot;
        std::optional<record::SlotId> owner;
    };
    const Case kCases[] = {
        {0, std::nullopt}, {1, 0}, {2, 4}, {3, 0}, {5, std::nullopt}, {6, std::nullopt}, {7, std::nullopt},
        {10, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(schema.owner(c.slot), c.owner);
    }
    EXPECT_EQ(schema.entity_slots(), (std::vector<record::SlotId>{3, 9}));
    // The prefix shows what it holds: no m, so "m.k" has no owner there, two fields of n and one entity slot.
    EXPECT_EQ(prefix.owner(2), std::nullopt);
    EXPECT_EQ(prefix.field_slots("n"), (std::vector<record::SlotId>{1, 3}));
    EXPECT_EQ(prefix.entity_slots(), (std::vector<record::SlotId>{3}));
    try {
        (void)prefix.owner(4);
        ADD_FAILURE() << "no fault";
    } catch (const InternalError& fault) {
        EXPECT_STREQ(fault.what(), "owner asked of a slot past the schema");
    }
}

TEST(RecordSchema, SlotIdRange) {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(record::to_slot_id(kMax), kMax);
    try {
        (void)record::to_slot_id(kMax + 1);
        ADD_FAILURE() << "no fault";
    } catch (const InternalError& fault) {
        EXPECT_STREQ(fault.what(), "SlotId overflow");
    }
}

TEST(SlotView, EmptySchemaShowsNothing) {
    const RecordSchema schema;
    const Record record;
    const record::SlotView view(schema, record);
    EXPECT_EQ(view.get("n"), nullptr);
    EXPECT_EQ(view.get(""), nullptr);
    int calls = 0;
    view.for_each_field([&](std::string_view, const Value&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// A Null slot is present with the value Null; only a name outside the schema is absent.
TEST(SlotView, NullSlotIsPresent) {
    const RecordSchema schema = schema_of({"n", "n.name"});
    const Record record = {Value(std::int64_t{7}), Value()};
    const record::SlotView view(schema, record);
    ASSERT_NE(view.get("n.name"), nullptr);
    EXPECT_TRUE(view.get("n.name")->is_null());
    EXPECT_EQ(view.get("n.age"), nullptr);
    EXPECT_EQ(view.get("m"), nullptr);
    EXPECT_EQ(fields_of(view),
              (std::vector<std::pair<std::string, Value>>{{"n", Value(std::int64_t{7})}, {"n.name", Value()}}));
}

TEST(SlotView, RecordShorterThanSchemaIsAFault) {
    const RecordSchema schema = schema_of({"a", "b"});
    const Record record = {Value(std::int64_t{1})};
    const record::SlotView view(schema, record);
    EXPECT_THROW((void)view.get("b"), InternalError);
    EXPECT_THROW(view.for_each_field([](std::string_view, const Value&) {}), InternalError);
}

// A record kept for reuse is given back holding Null only, and no room past its width (what the memory count of
// held records reads is its width); one of another width or with more room, or a second one, is left to the caller.
TEST(SpareRecord, GivesBackOnlyRecordsAsFreshAsNewOnes) {
    const auto spent = [] {
        Record record;
        record.reserve(3);
        record.emplace_back(Value("a text too long to sit inside its value"));
        record.emplace_back();
        record.emplace_back(Value(types::List{Value(std::int64_t{1})}));
        return record;
    };
    record::SpareRecord spare;
    Record kept = spent();
    spare.keep(kept, 3, nullptr);
    EXPECT_TRUE(kept.empty());
    // A second one, while one is kept, stays with the caller as it was.
    Record second = spent();
    spare.keep(second, 3, nullptr);
    EXPECT_EQ(second, spent());
    Record given = spare.take(3);
    EXPECT_EQ(given, Record(3));
    EXPECT_EQ(given.capacity(), 3u);
    // None is kept now: a new one.
    EXPECT_EQ(spare.take(3), Record(3));

    Record roomy = spent();
    roomy.reserve(8);
    Record narrow = spent();
    narrow.pop_back();
    const std::pair<std::string_view, Record*> kRefused[] = {{"room past its width", &roomy}, {"narrower", &narrow}};
    for (const auto& [name, record] : kRefused) {
        SCOPED_TRACE(name);
        const Record before = *record;
        spare.keep(*record, 3, nullptr);
        EXPECT_EQ(*record, before);
        EXPECT_EQ(spare.take(3).capacity(), 3u);
    }
}

types::Node sample_node() {
    types::PropertyMap properties;
    properties.insert_or_assign("name", Value("x"));
    return types::Node{types::NodeId(5), {"A", "B"}, std::move(properties)};
}

TEST(SlotConversions, NodeToSlotRecordFillsOnlyItsSchema) {
    const RecordSchema schema = schema_of({"n", "n.__label", "n.__labels", "n.name", "n.age"});
    EXPECT_EQ(executor::node_to_slot_record(sample_node(), "n", schema),
              (Record{Value(std::int64_t{5}), Value("A:B"), Value(types::List{Value("A"), Value("B")}), Value("x"),
                      Value()}));
    // Another variable's slots stay Null; an empty schema gives an empty record.
    EXPECT_EQ(executor::node_to_slot_record(sample_node(), "m", schema), Record(5));
    EXPECT_TRUE(executor::node_to_slot_record(sample_node(), "n", RecordSchema()).empty());
}

// A property is found among few properties (scanned) and among many (searched), beside keys of the same length;
// the slots are written over whatever the record held, and a property the node lacks leaves its slot alone.
TEST(SlotConversions, NodePropertiesAreFoundAmongFewAndMany) {
    const RecordSchema schema = schema_of({"n", "n.__id", "n.ab", "n.k07", "n.zz"});
    const executor::NodeSlots slots(schema, "n");
    const std::size_t kCounts[] = {0, 1, 15, 16, 40};
    for (const std::size_t count : kCounts) {
        SCOPED_TRACE(count);
        types::Node node{types::NodeId(9), {"A"}, {}};
        // "k00", "k01", ...: every key of one length, and "ab" among them.
        for (std::size_t at = 0; at < count; ++at) {
            const std::string key = std::string(at < 10 ? "k0" : "k") + std::to_string(at);
            node.properties.insert_or_assign(key, Value(static_cast<std::int64_t>(at)));
        }
        if (count != 0) node.properties.insert_or_assign("ab", Value("here"));
        Record record = {Value("old"), Value(2.5), Value(std::int64_t{4}), Value(), Value("kept")};
        slots.fill_from_node(node, record);
        const Value seventh = count > 7 ? Value(std::int64_t{7}) : Value();
        EXPECT_EQ(record, (Record{Value(std::int64_t{9}), Value(std::int64_t{9}),
                                  count != 0 ? Value("here") : Value(std::int64_t{4}), seventh, Value("kept")}));
    }
}

// A stored property named like the row's own bookkeeping does not overwrite it.
TEST(SlotConversions, ReservedPropertyNamesDoNotPassForBookkeeping) {
    types::Node node = sample_node();
    node.properties.insert_or_assign("__id", Value(std::int64_t{99}));
    node.properties.insert_or_assign("__label", Value("Fake"));
    const RecordSchema schema = schema_of({"n.__id", "n.__label"});
    EXPECT_EQ(executor::node_to_slot_record(node, "n", schema), (Record{Value(std::int64_t{5}), Value("A:B")}));
}

// A fill that writes none of the labels reads past the label field without keeping it; a damaged field still
// fails it with the error a fill writing the labels gives.
TEST(SlotConversions, LabelFieldIsCheckedWhetherOrNotItIsWritten) {
    struct Case {
        std::string_view name;
        std::string_view row;
        std::string_view error;  // empty: the fill succeeds
    };
    const Case kCases[] = {
        {"one label as a string", "92 A6 'Person' 81 A2 'id' 81 A3 'I64' 07", ""},
        {"a list of labels", "92 92 A1 'A' A1 'B' 81 A2 'id' 81 A3 'I64' 07", ""},
        {"labels as an integer", "92 05 81 A2 'id' 81 A3 'I64' 07",
         "serialization error (): invalid type: integer `5`, expected a string or list of strings"},
        {"labels as bytes", "92 C4 01 'A' 80",
         "serialization error (): invalid type: byte array, expected a string or list of strings"},
        {"a label that is no string", "92 91 05 80",
         "serialization error (): invalid type: integer `5`, expected a string"},
        {"a list of labels cut short", "92 92 A1 'A'",
         "serialization error (): IO error while reading marker: failed to fill whole buffer"},
    };
    const RecordSchema with_labels = schema_of({"n", "n.__labels", "n.id"});
    const RecordSchema without_labels = schema_of({"n", "n.id"});
    const executor::NodeSlots writes_labels(with_labels, "n");
    const executor::NodeSlots skips_labels(without_labels, "n");
    const types::NodeId id(3);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const storage::encoding::Bytes bytes = storage::encoding::testing::bytes_of(c.row);
        Record labelled = with_labels.fresh_record();
        Record plain = without_labels.fresh_record();
        const Result<bool> with = writes_labels.fill_from_bytes(id, bytes, labelled);
        const Result<bool> without = skips_labels.fill_from_bytes(id, bytes, plain);
        if (c.error.empty()) {
            ASSERT_TRUE(with.ok() && without.ok());
            EXPECT_EQ(plain, (Record{Value(std::int64_t{3}), Value(std::int64_t{7})}));
            continue;
        }
        ASSERT_FALSE(with.ok());
        ASSERT_FALSE(without.ok());
        EXPECT_EQ(without.error().kind(), with.error().kind());
        EXPECT_EQ(without.error().message(), with.error().message());
        EXPECT_EQ(without.error().message(), c.error);
    }
}

// A required label is looked for in the label field whether or not a slot keeps the labels (the field read in
// place, or by the record reader): both find it, or fail, as the whole decoding does.
TEST(SlotConversions, RequiredLabelIsFoundWhetherOrNotTheLabelsAreKept) {
    const std::string_view kRows[] = {
        "92 A6 'Person' 81 A2 'id' 81 A3 'I64' 07",
        "92 D9 01 'B' 81 A2 'id' 81 A3 'I64' 07",
        "92 A0 81 A2 'id' 81 A3 'I64' 07",
        "92 90 81 A2 'id' 81 A3 'I64' 07",
        "92 92 A1 'A' A1 'B' 81 A2 'id' 81 A3 'I64' 07",
        "92 92 A1 'A' A0 81 A2 'id' 81 A3 'I64' 07",
        "92 DC 00 02 A1 'A' A1 'B' 81 A2 'id' 81 A3 'I64' 07",
        "DC 00 02 A1 'B' 81 A2 'id' 81 A3 'I64' 07",
        "92 A2 C3 28 81 A2 'id' 81 A3 'I64' 07",
        "92 92 A1 'B' A2 C3 28 81 A2 'id' 81 A3 'I64' 07",
        "92 92 A1 'B' 05 81 A2 'id' 81 A3 'I64' 07",
        "92 A3 'B'",
        "92 91",
    };
    const std::string_view kLabels[] = {"", "B", "Person", "C"};
    const RecordSchema with_labels = schema_of({"n", "n.__labels", "n.id"});
    const RecordSchema without_labels = schema_of({"n", "n.id"});
    const executor::NodeSlots writes_labels(with_labels, "n");
    const executor::NodeSlots skips_labels(without_labels, "n");
    const types::NodeId id(3);
    for (const std::string_view row : kRows) {
        const storage::encoding::Bytes bytes = storage::encoding::testing::bytes_of(row);
        const Result<types::Node> whole = executor::decode_whole_node(id, bytes);
        for (const std::string_view label : kLabels) {
            SCOPED_TRACE(std::string(row) + " / " + std::string(label));
            Record labelled = with_labels.fresh_record();
            Record plain = without_labels.fresh_record();
            const Result<bool> with = writes_labels.fill_from_bytes(id, bytes, labelled, label);
            const Result<bool> without = skips_labels.fill_from_bytes(id, bytes, plain, label);
            ASSERT_EQ(without.ok(), whole.ok());
            ASSERT_EQ(with.ok(), whole.ok());
            if (!whole.ok()) {
                EXPECT_EQ(without.error().kind(), whole.error().kind());
                EXPECT_EQ(with.error().kind(), whole.error().kind());
                EXPECT_EQ(without.error().message(), whole.error().message());
                EXPECT_EQ(with.error().message(), whole.error().message());
                continue;
            }
            const std::vector<std::string>& labels = whole.value().labels;
            const bool has_label = label.empty() || std::find(labels.begin(), labels.end(), label) != labels.end();
            EXPECT_EQ(without.value(), has_label);
            EXPECT_EQ(with.value(), has_label);
            if (has_label) {
                EXPECT_EQ(plain, (Record{Value(std::int64_t{3}), Value(std::int64_t{7})}));
            }
        }
    }
}

// A node read that names some properties decodes those and skips the rest undecoded: whatever the skipped ones
// hold (every kind of value, lists and maps nested deeper than the reader keeps in place), the named ones come as
// the whole decoding gives them, an absent one stays Null, and a key stored twice gives its later value.
TEST(SlotConversions, ReadingSomePropertiesGivesTheWholeDecodingsValues) {
    using temporal::CypherDate;
    using temporal::CypherLocalDateTime;
    using temporal::CypherLocalTime;
    Value nested_list(std::int64_t{1});
    Value nested_map("deep");
    for (int depth = 0; depth < 20; ++depth) {
        nested_list = Value(types::List{Value(depth), std::move(nested_list), Value("x")});
        types::PropertyMap map;
        map.insert_or_assign("k", std::move(nested_map));
        map.insert_or_assign("n", Value(depth));
        nested_map = Value(std::move(map));
    }
    const Value kValues[] = {
        Value(true),
        Value(std::int64_t{-7}),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(2.5),
        Value(""),
        Value("a longer text than fits in place, with ü"),
        Value(types::List{}),
        Value(types::List{Value(1), Value("two"), Value(types::List{Value(3.0)})}),
        nested_list,
        Value(types::PropertyMap{}),
        nested_map,
        Value(CypherDate{2024, 2, 29}),
        Value(CypherLocalTime{3600, 5}),
        Value(temporal::CypherTime{CypherLocalTime{7200, 0}, -3600}),
        Value(CypherLocalDateTime{CypherDate{1999, 12, 31}, CypherLocalTime{86399, 1}}),
        Value(temporal::CypherDateTime{CypherLocalDateTime{CypherDate{2024, 1, 1}, CypherLocalTime{0, 0}}, 3600,
                                       std::string("Europe/Paris")}),
        Value(temporal::CypherDuration{1, 2, 3, 4}),
    };
    const RecordSchema reads_b = schema_of({"n", "n.b"});
    const RecordSchema reads_a_z = schema_of({"n", "n.a", "n.z"});
    const RecordSchema reads_absent = schema_of({"n", "n.absent", "n.b"});
    const types::NodeId id(9);
    for (const Value& value : kValues) {
        SCOPED_TRACE(types::name_of(value.kind()));
        // "a" before and "z" after the one property read alone.
        types::PropertyMap properties;
        properties.insert_or_assign("a", value);
        properties.insert_or_assign("b", Value(std::int64_t{42}));
        properties.insert_or_assign("z", value);
        storage::encoding::Bytes bytes;
        ASSERT_TRUE(storage::encoding::encode_node_record({"L"}, properties, bytes).ok());
        const types::Node whole = testing::take(executor::decode_whole_node(id, bytes));
        ASSERT_EQ(*whole.properties.find("a"), value);
        const auto read = [&](const RecordSchema& schema) {
            Record record = schema.fresh_record();
            const Result<bool> filled = executor::NodeSlots(schema, "n").fill_from_bytes(id, bytes, record);
            EXPECT_TRUE(filled.ok() && filled.value());
            return record;
        };
        EXPECT_EQ(read(reads_b), (Record{Value(std::int64_t{9}), Value(std::int64_t{42})}));
        EXPECT_EQ(read(reads_a_z), (Record{Value(std::int64_t{9}), value, value}));
        EXPECT_EQ(read(reads_absent), (Record{Value(std::int64_t{9}), Value(), Value(std::int64_t{42})}));
    }
    // A key stored twice: the later value, whether the first is skipped or read; a damaged value skipped on the
    // way fails the read.
    struct Case {
        std::string_view name;
        std::string_view row;
        Value b;                 // the value read for "b"
        std::string_view error;  // empty: the read succeeds
    };
    const Case kCases[] = {
        {"b twice", "92 A1 'L' 83 A1 'b' 81 A3 'I64' 01 A1 'c' 81 A3 'I64' 02 A1 'b' 81 A3 'I64' 03",
         Value(std::int64_t{3}), ""},
        {"b twice, a list first",
         "92 A1 'L' 82 A1 'b' 81 A4 'List' 91 81 A3 'I64' 01 A1 'b' 81 A6 'String' A1 'x'", Value("x"), ""},
        {"a skipped list cut short", "92 A1 'L' 82 A1 'c' 81 A4 'List' 92 81 A3 'I64' 01",
         Value(), "serialization error (): IO error while reading marker: failed to fill whole buffer"},
        // Every form of an integer payload, read in place or by the reader, and the ones the reader refuses.
        {"a negative fixint", "92 A1 'L' 81 A1 'b' 81 A3 'I64' E0", Value(std::int64_t{-32}), ""},
        {"a positive int 8", "92 A1 'L' 81 A1 'b' 81 A3 'I64' D0 05", Value(std::int64_t{5}), ""},
        {"an int 8", "92 A1 'L' 81 A1 'b' 81 A3 'I64' D0 80", Value(std::int64_t{-128}), ""},
        {"an int 16", "92 A1 'L' 81 A1 'b' 81 A3 'I64' D1 FF 7F", Value(std::int64_t{-129}), ""},
        {"an int 32", "92 A1 'L' 81 A1 'b' 81 A3 'I64' D2 80 00 00 00",
         Value(std::int64_t{std::numeric_limits<std::int32_t>::min()}), ""},
        {"an int 64", "92 A1 'L' 81 A1 'b' 81 A3 'I64' D3 80 00 00 00 00 00 00 00",
         Value(std::numeric_limits<std::int64_t>::min()), ""},
        {"a uint 8", "92 A1 'L' 81 A1 'b' 81 A3 'I64' CC FF", Value(std::int64_t{255}), ""},
        {"a uint 32", "92 A1 'L' 81 A1 'b' 81 A3 'I64' CE FF FF FF FF", Value(std::int64_t{4294967295}), ""},
        {"a uint 64 at the signed top", "92 A1 'L' 81 A1 'b' 81 A3 'I64' CF 7F FF FF FF FF FF FF FF",
         Value(std::numeric_limits<std::int64_t>::max()), ""},
        {"an int 16 then a later b", "92 A1 'L' 82 A1 'b' 81 A3 'I64' D1 01 00 A1 'b' 81 A3 'I64' 07",
         Value(std::int64_t{7}), ""},
        {"a uint 64 past the signed top", "92 A1 'L' 81 A1 'b' 81 A3 'I64' CF 80 00 00 00 00 00 00 00", Value(),
         "serialization error (): invalid value: integer `9223372036854775808`, expected i64"},
        {"an int 32 cut short", "92 A1 'L' 81 A1 'b' 81 A3 'I64' D2 00 00", Value(),
         "serialization error (): IO error while reading data: failed to fill whole buffer"},
        {"an I64 holding a float", "92 A1 'L' 81 A1 'b' 81 A3 'I64' CB 3F F0 00 00 00 00 00 00", Value(),
         "serialization error (): invalid type: floating point `1.0`, expected i64"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const storage::encoding::Bytes bytes = storage::encoding::testing::bytes_of(c.row);
        Record record = reads_b.fresh_record();
        const Result<bool> filled = executor::NodeSlots(reads_b, "n").fill_from_bytes(id, bytes, record);
        if (c.error.empty()) {
            ASSERT_TRUE(filled.ok()) << filled.error().message();
            EXPECT_EQ(record, (Record{Value(std::int64_t{9}), c.b}));
            EXPECT_EQ(*testing::take(executor::decode_whole_node(id, bytes)).properties.find("b"), c.b);
            continue;
        }
        ASSERT_FALSE(filled.ok());
        EXPECT_EQ(filled.error().kind(), types::ErrorKind::Serialization);
        EXPECT_EQ(filled.error().message(), c.error);
    }
}

}  // namespace
}  // namespace quillmere::cypher
