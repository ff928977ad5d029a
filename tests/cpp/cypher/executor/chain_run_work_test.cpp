// The work of running a statement of many clauses grows with the number of clauses, not with its square: told by
// counts of work (argument records copied, layout names written, nodes read again after a write), never by a clock.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "cypher/executor/sources/seeded_source.h"
#include "cypher/executor/writes/row_refresh.h"
#include "cypher/record/name_store.h"
#include "db/database.h"

namespace quillmere::cypher::executor {
namespace {

using types::Value;

using ClauseText = std::string (*)(int k);

std::string str(int k) { return std::to_string(k); }

struct ChainCase {
    const char* shape;
    ClauseText clause;
};

// Every chain keeps one row through every clause.
const ChainCase kChains[] = {
    {"match", [](int k) { return "MATCH (a" + str(k) + ":L)"; }},
    // No index on :D(i): each MATCH scans every :D node and filters all but one.
    {"match by a scanned key and delete",
     [](int k) { return k % 2 == 0 ? "MATCH (d" + str(k) + ":D {i: " + str(k) + "})" : "DELETE d" + str(k - 1); }},
    // Every variable binds the one :L node, which each SET changes.
    {"match and set",
     [](int k) { return k % 2 == 0 ? "MATCH (a" + str(k) + ":L)" : "SET a" + str(k - 1) + ".v = " + str(k); }},
    {"optional match and set",
     [](int k) {
         return k % 2 == 0 ? "OPTIONAL MATCH (a" + str(k) + ":L)" : "SET a" + str(k - 1) + ".v = " + str(k);
     }},
};

std::string chain_text(const ChainCase& chain, int clauses) {
    std::string text;
    for (int k = 0; k < clauses; ++k) text += chain.clause(k) + " ";
    return text + "RETURN count(*) AS rows";
}

// One :L node, and a :D node for every clause number a chain may match one by.
db::Database chain_graph(int clauses) {
    db::Database db = testing::take(db::Database::open_memory());
    testing::take(db.execute_with_params("CREATE (:L {i: 0})", nullptr));
    testing::take(db.execute_with_params("UNWIND range(0, " + str(clauses) + ") AS k CREATE (:D {i: k})", nullptr));
    return db;
}

struct Work {
    std::uint64_t argument_copies;
    std::uint64_t names_written;
    std::uint64_t nodes_reread;
};

// The work of running `chain` at `clauses` clauses on a fresh graph; the statement must give its one row.
Work running_work(const ChainCase& chain, int clauses) {
    db::Database db = chain_graph(clauses);
    const std::uint64_t copies = sources::seeded_argument_copies();
    const std::uint64_t names = record::layout_names_written();
    const std::uint64_t reads = writes::refresh_node_reads();
    const Result<record::ResultTable> rows = db.execute_with_params(chain_text(chain, clauses), nullptr);
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    if (rows.ok()) {
        const std::optional<std::size_t> column = rows.value().column_index("rows");
        EXPECT_TRUE(column.has_value() && rows.value().size() == 1 &&
                    rows.value().row(0)[*column] == Value(std::int64_t{1}));
    }
    return {sources::seeded_argument_copies() - copies, record::layout_names_written() - names,
            writes::refresh_node_reads() - reads};
}

// Four times the clauses cost about four times the work; quadratic work would be sixteen times. A seeded source
// used to copy its argument for every row a filter above it dropped and to copy the names of its records' layout
// at every build; a write's refresh read the changed node again for every variable bound to it.
TEST(ChainRunWorkTest, RunningWorkGrowsLinearlyWithTheClauses) {
    for (const ChainCase& chain : kChains) {
        SCOPED_TRACE(chain.shape);
        const Work fewer = running_work(chain, 40);
        const Work more = running_work(chain, 160);
        EXPECT_LE(more.argument_copies, 5 * fewer.argument_copies);
        EXPECT_LE(more.names_written, 5 * fewer.names_written);
        EXPECT_LE(more.nodes_reread, 5 * fewer.nodes_reread);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
