// VariableLayout: the slots of one variable found from a record layout, the names a layout is made under read back
// as the same fields, and the columns that name a field of some variable.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"

namespace quillmere::cypher::record {
namespace {

using Properties = std::vector<std::pair<std::string, SlotId>>;

RecordSchema schema_of(const std::vector<std::string>& names) {
    RecordSchema schema;
    for (const std::string& name : names) schema.add(name);
    return schema;
}

TEST(VariableLayout, EveryFieldMadeUnderItsNameIsReadBackAsThatField) {
    const std::string_view variable = "v";
    RecordSchema schema;
    schema.add("other");
    const Field fields[] = {Field::Id,  Field::Label, Field::Labels, Field::Src,    Field::Dst,
                            Field::Type, Field::Seq,  Field::Entity, Field::Deleted};
    for (const Field field : fields) schema.add(field_name(variable, field));
    const VariableLayout layout = variable_layout(schema, variable);
    const std::optional<SlotId> read[] = {layout.id,  layout.label,  layout.labels, layout.src,    layout.dst,
                                          layout.type, layout.seq,   layout.entity, layout.deleted};
    for (std::size_t at = 0; at < std::size(fields); ++at) {
        SCOPED_TRACE(field_name(variable, fields[at]));
        EXPECT_EQ(read[at], schema.find(field_name(variable, fields[at])));
        EXPECT_EQ(read[at], SlotId(at + 1));
    }
    EXPECT_EQ(layout.own, std::nullopt);
    EXPECT_TRUE(layout.properties.empty());
}

TEST(VariableLayout, PropertiesAreTheVariablesOwnColumnsButItsBookkeeping) {
    // "n.__deleted" and "n.__fts_score" are bookkeeping; "n.__secret" is a stored property a rebuilt entity hides;
    // "nn.x" and "m.x" belong to other variables.
    const RecordSchema schema =
        schema_of({"n", "nn.x", "n.name", "n.__id", "m.x", "n.age", "n.__secret", "n.__deleted", "n.__fts_score"});
    const VariableLayout layout = variable_layout(schema, "n");
    EXPECT_EQ(layout.name, "n");
    EXPECT_EQ(layout.own, SlotId(0));
    EXPECT_EQ(layout.id, SlotId(3));
    EXPECT_EQ(layout.deleted, SlotId(7));
    EXPECT_EQ(layout.src, std::nullopt);
    EXPECT_EQ(layout.properties, (Properties{{"__secret", 6}, {"age", 5}, {"name", 2}}));
    EXPECT_EQ(layout.property("age"), SlotId(5));
    EXPECT_EQ(layout.property("x"), std::nullopt);
    EXPECT_EQ(layout.property("__id"), std::nullopt);
    EXPECT_TRUE(layout.has_entity_fields());

    const VariableLayout absent = variable_layout(schema, "q");
    EXPECT_EQ(absent.own, std::nullopt);
    EXPECT_FALSE(absent.has_entity_fields());
    EXPECT_TRUE(absent.properties.empty());
    EXPECT_TRUE(variable_layout(RecordSchema(), "n").properties.empty());
}

TEST(VariableLayout, ALayoutSeesOnlyItsOwnSchemasColumns) {
    // Both schemas share one store of names; the longer one's added columns are not the shorter one's.
    const RecordSchema shorter = schema_of({"n", "n.x"});
    RecordSchema longer = shorter;
    longer.add("n.y");
    longer.add(field_name("n", Field::Entity));
    const VariableLayout layout = variable_layout(shorter, "n");
    EXPECT_EQ(layout.properties, (Properties{{"x", 1}}));
    EXPECT_EQ(layout.entity, std::nullopt);
    EXPECT_EQ(variable_layout(longer, "n").properties, (Properties{{"x", 1}, {"y", 2}}));
}

TEST(VariableLayout, TheVariableAFieldColumnBelongsTo) {
    struct Case {
        std::string_view name;
        Field field;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {"r.__src", Field::Src, "r"},
        {"a.b.__src", Field::Src, "a.b"},
        {"r.__dst", Field::Src, std::nullopt},
        {"r.__srcx", Field::Src, std::nullopt},
        {"r__src", Field::Src, std::nullopt},
        {".__src", Field::Src, ""},
        {"__src", Field::Src, std::nullopt},
        {"n.__entity", Field::Entity, "n"},
        {"n.__id", Field::Entity, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(variable_of_field(c.name, c.field), c.want);
    }
}

// The layouts a plan works out together for a schema are each what variable_layout gives for that name, for every
// name asked: a variable, one whose own name holds a dot, a column's whole name, the empty name, one the schema
// holds nothing of.
TEST(VariableLayouts, EachIsTheLayoutOfItsNameAlone) {
    const RecordSchema schema =
        schema_of({"n", "n.__id", "n.__labels", "n.x", "n.__ghost", "a.b", "a.b.__src", "a.b.__dst", "a.b.__type", "r",
                   "r.__src", "r.__dst", "r.w", ".__src", "p.name", "c"});
    const VariableLayouts layouts(schema);
    const std::string_view kNames[] = {"n", "a", "a.b", "r", "", "p", "p.name", "n.x", "c", "q", "a.b.__src"};
    for (const std::string_view name : kNames) {
        SCOPED_TRACE(name);
        const VariableLayout want = variable_layout(schema, name);
        const VariableLayout& got = layouts.of(name);
        EXPECT_EQ(got.own, want.own);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.label, want.label);
        EXPECT_EQ(got.labels, want.labels);
        EXPECT_EQ(got.src, want.src);
        EXPECT_EQ(got.dst, want.dst);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.seq, want.seq);
        EXPECT_EQ(got.entity, want.entity);
        EXPECT_EQ(got.deleted, want.deleted);
        EXPECT_EQ(got.properties, want.properties);
    }
    EXPECT_EQ(layouts.of("a.b").src, SlotId(6));
    EXPECT_EQ(layouts.of("p.name").own, SlotId(14));
    EXPECT_EQ(layouts.of("n").properties, (Properties{{"__ghost", 4}, {"x", 3}}));
    EXPECT_EQ(VariableLayouts().of("n").own, std::nullopt);
}

}  // namespace
}  // namespace quillmere::cypher::record
