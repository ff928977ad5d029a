// CREATE INDEX and DROP INDEX through the query entry: the storage refusals come back unchanged, a new index is
// filled from the label's nodes, and only a statement that succeeded raises the index generation.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "common/index_ids.h"
#include "storage/index/index.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::NodeId;
using types::Value;

TEST_F(EntryTest, IndexStatementsRaiseTheGenerationOnlyWhenTheySucceed) {
    struct Step {
        const char* statement;
        const char* error;  // "ok" when it succeeds
    };
    const Step kSteps[] = {
        {"CREATE INDEX ON :Person(name)", "ok"},
        {"CREATE INDEX ON :Person(name)", "index already exists: :Person(name)"},
        {"DROP INDEX ON :Person(nope)", "index not found: :Person(nope)"},
        {"CREATE INDEX ON :Person(age, name)", "ok"},
        {"CREATE INDEX ON :Person(name, age)", "ok"},  // another order, another index
        {"CREATE INDEX ON :Person(age, name)", "index already exists: :Person(age, name)"},
        {"CREATE INDEX ON :Person(age, age)",
         "invalid index definition: duplicate property in composite index: age"},
        {"DROP INDEX ON :Person(name)", "ok"},
        {"DROP INDEX ON :Person(name)", "index not found: :Person(name)"},
        {"CREATE INDEX ON :Person(name)", "ok"},  // refilled from the label's nodes
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.statement);
        const std::uint64_t before = db_.index_generation().current();
        Result<Rows> rows = run(step.statement);
        EXPECT_EQ(error_text(rows), step.error);
        if (rows.ok()) {
            EXPECT_TRUE(rows->empty());
            EXPECT_GT(db_.index_generation().current(), before);
        } else {
            EXPECT_EQ(db_.index_generation().current(), before);
        }
    }
    EXPECT_EQ(take(quillmere::testing::index_ids(conn(), "Person", "name", Value("Bob"))), std::vector<NodeId>{bob_});
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
