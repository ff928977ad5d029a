// Full-text indexes: stored statements, refusals and their hints, multi-property numbering, the catalogue
// read back from the schema table, upkeep of rows (the label-add case included) and BM25 lookups.
#include <functional>

#include <gtest/gtest.h>

#include "storage/index/index_test_util.h"
#include "storage/fts/fts_catalogue.h"

namespace quillmere::testing {
namespace {

using storage::fts::FtsIndexInfo;
using storage::fts::FtsTokenizerKind;
using types::ErrorKind;

// Checks full-text indexes kept in SQLite FTS5 tables: how the tables are named and declared, what
// creation and dropping refuse, how rows follow the nodes, and what searches return. The fixture
// adds helpers that create an index or count its rows; nodes are mostly written through inherited
// helpers that keep the indexes up to date as well. Label, properties and tokenizer are read back
// from a table's name and its stored CREATE statement, so changing either text affects existing
// databases. A row has its node's id as rowid, and a node has at most one row in an index.
class FullText : public IndexTest {
  protected:
    void create_fts(const std::string& label, const std::string& property,
                    FtsTokenizerKind kind = FtsTokenizerKind::Trigram) {
        must(storage::fts::create_fulltext_index_impl(conn(), label, property, kind));
    }
    void create_multi(const std::string& label, const Names& properties) {
        must(storage::fts::create_fulltext_index_word_multi(conn(), label, properties));
    }
    // rows() takes the text that follows FROM, so the name is quoted here; a double quote inside a
    // name would have to be doubled by the caller.
    std::int64_t fts_rows(const std::string& table) { return rows("\"" + table + "\""); }
};

TEST_F(FullText, TablesAreStoredWithTheirExactStatements) {
    create_fts("Doc", "title");
    create_fts("Doc", "body", FtsTokenizerKind::TrigramCi);
    create_fts("Doc", "tags", FtsTokenizerKind::Word);
    create_multi("Note", {"title", "body"});
    // Compared character by character, because the tokenizer kind is later read back from this
    // text: case_sensitive 1 or 0 is what tells Trigram from TrigramCi.
    EXPECT_EQ(stored_sql("node_fts$Doc$title"),
              "CREATE VIRTUAL TABLE \"node_fts$Doc$title\" USING fts5(content, tokenize='trigram case_sensitive 1')");
    EXPECT_EQ(stored_sql("node_fts$Doc$body"),
              "CREATE VIRTUAL TABLE \"node_fts$Doc$body\" USING fts5(content, tokenize='trigram case_sensitive 0')");
    EXPECT_EQ(stored_sql("node_fts$Doc$tags"),
              "CREATE VIRTUAL TABLE \"node_fts$Doc$tags\" USING fts5(content, tokenize='unicode61')");
    EXPECT_EQ(stored_sql("node_fts_multi_Note_1"),
              "CREATE VIRTUAL TABLE \"node_fts_multi_Note_1\" USING fts5(\"title\", \"body\", tokenize='unicode61')");
    // The expected order is that of creation, not of names: title stands before body.
    EXPECT_EQ(take(storage::fts::list_all_fulltext_indexes(conn())),
              (std::vector<FtsIndexInfo>{
                  {"Doc", {"title"}, "node_fts$Doc$title", FtsTokenizerKind::Trigram},
                  {"Doc", {"body"}, "node_fts$Doc$body", FtsTokenizerKind::TrigramCi},
                  {"Doc", {"tags"}, "node_fts$Doc$tags", FtsTokenizerKind::Word},
                  {"Note", {"title", "body"}, "node_fts_multi_Note_1", FtsTokenizerKind::Word},
              }));
    EXPECT_EQ(take(storage::fts::fts_tokenizer_kind(conn(), "Note", "body")), FtsTokenizerKind::Word);
    // Doc has an index on tags, but coverage goes by label and property together, so Note is
    // refused.
    expect_error(storage::fts::fts_tokenizer_kind(conn(), "Note", "tags"), ErrorKind::IndexNotFound,
                 "index not found: :Note(tags)\n  hint: no fulltext index covers this (label, property)");
}

TEST_F(FullText, CatalogueRowsParseNamesAndColumns) {
    struct Case {
        std::string table;
        std::string sql;
        // Empty when the row must not be taken for an index.
        std::optional<FtsIndexInfo> want;
    };
    // The older form splits at the first underscore, so my_label_title gives label my and property
    // label_title; the form with $ splits at the first $ after the label, so b$c stays whole. In a
    // multi name the last underscore sets off the number, which keeps my_label together, and the
    // properties come from the column list, where blanks, either kind of quote and empty items are
    // dropped. Without a tokenize option the kind is Trigram. The last four names lack a part or
    // the separator.
    const Case cases[] = {
        {"node_fts_my_label_title", "CREATE VIRTUAL TABLE x USING fts5(content, tokenize='trigram')",
         FtsIndexInfo{"my", {"label_title"}, "node_fts_my_label_title", FtsTokenizerKind::Trigram}},
        {"node_fts$A$b$c", "CREATE VIRTUAL TABLE x USING fts5(content, tokenize='trigram case_sensitive 0')",
         FtsIndexInfo{"A", {"b$c"}, "node_fts$A$b$c", FtsTokenizerKind::TrigramCi}},
        {"node_fts_multi_my_label_7", "CREATE VIRTUAL TABLE x USING fts5( \"a\" , 'b',, tokenize='unicode61')",
         FtsIndexInfo{"my_label", {"a", "b"}, "node_fts_multi_my_label_7", FtsTokenizerKind::Word}},
        {"node_fts_multi_L_2", "CREATE VIRTUAL TABLE x USING fts5(\"a\", \"b\")",
         FtsIndexInfo{"L", {"a", "b"}, "node_fts_multi_L_2", FtsTokenizerKind::Trigram}},
        {"node_fts_multi_", "CREATE VIRTUAL TABLE x USING fts5(a)", std::nullopt},
        {"node_fts$Lonely", "CREATE VIRTUAL TABLE x USING fts5(content)", std::nullopt},
        {"node_fts_plain", "CREATE VIRTUAL TABLE x USING fts5(content)", std::nullopt},
        {"node_ftsX", "CREATE VIRTUAL TABLE x USING fts5(content)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // Works from the two texts alone, without a database; the name x inside the statements
        // plays no part in the result.
        EXPECT_EQ(storage::fts::parse_catalogue_row(c.table, c.sql), c.want);
    }
}

struct Refusal {
    std::string what;
    // Gets the connection only when called, so the whole table of cases can be built before the
    // first one runs.
    std::function<Status(storage::sqlite::Connection&)> run;
    ErrorKind kind;
    std::string text;
};

TEST_F(FullText, CreationAndDropRefusalsCarryTheirHints) {
    create_fts("Doc", "title", FtsTokenizerKind::TrigramCi);
    create_multi("Doc", {"summary", "body"});
    // Made with raw SQL because the creation function gives single-property tables the name form
    // with $. The older form must still count as an index on its pair.
    raw("CREATE VIRTUAL TABLE \"node_fts_Old_text\" USING fts5(content, tokenize='trigram case_sensitive 1')");
    using storage::fts::create_fulltext_index_impl;
    using storage::fts::create_fulltext_index_word_multi;
    // The inner lambda captures by copy, since label and properties are parameters of the outer
    // one and are gone when the case runs.
    const auto multi = [](std::string label, Names properties) {
        return [=](storage::sqlite::Connection& c) { return create_fulltext_index_word_multi(c, label, properties); };
    };
    const auto single = [](std::string label, std::string property) {
        return [=](storage::sqlite::Connection& c) {
            return create_fulltext_index_impl(c, label, property, FtsTokenizerKind::Trigram);
        };
    };
    // Some cases break several rules at once and so fix the order of the checks. Label Do-c with
    // na-me given twice reports the duplicate, not a bad name, and body given twice reports the
    // duplicate although Doc already covers body. Label Do-c with property y z names the property,
    // so properties are checked before the label.
    const Refusal cases[] = {
        {"same pair again", single("Doc", "title"), ErrorKind::IndexExists,
         "index already exists: :Doc(title)\n  hint: a fulltext index on this (label, property) already exists"},
        {"older form present", single("Old", "text"), ErrorKind::IndexExists,
         "index already exists: :Old(text)\n  hint: a fulltext index on this (label, property) already exists"},
        {"covered by multi", single("Doc", "body"), ErrorKind::IndexExists,
         "index already exists: :Doc(body)\n  hint: a multi-property fulltext index already covers this (label, "
         "property)"},
        {"invalid property", single("Doc", "ti tle"), ErrorKind::InvalidName,
         "invalid name 'ti tle': must contain only ASCII letters, digits, or underscores"},
        {"multi empty", multi("Doc", {}), ErrorKind::InvalidIndex,
         "invalid index definition: a full-text index needs at least one property; the property list is empty"},
        {"multi empty on a label with none", multi("Fresh", {}), ErrorKind::InvalidIndex,
         "invalid index definition: a full-text index needs at least one property; the property list is empty"},
        {"multi duplicate", multi("Doc", {"a", "b", "a"}), ErrorKind::InvalidIndex,
         "invalid index definition: duplicate property in full-text index: a"},
        {"multi duplicate of a covered property", multi("Doc", {"body", "body"}), ErrorKind::InvalidIndex,
         "invalid index definition: duplicate property in full-text index: body"},
        {"multi duplicate before names", multi("Do-c", {"na-me", "na-me"}), ErrorKind::InvalidIndex,
         "invalid index definition: duplicate property in full-text index: na-me"},
        {"multi covered", multi("Doc", {"x", "body"}), ErrorKind::IndexExists,
         "index already exists: :Doc(body)\n  hint: another fulltext index already covers (label, property)"},
        {"multi covered by single", multi("Doc", {"title"}), ErrorKind::IndexExists,
         "index already exists: :Doc(title)\n  hint: another fulltext index already covers (label, property)"},
        {"multi property name", multi("Do-c", {"x", "y z"}), ErrorKind::InvalidName,
         "invalid name 'y z': must contain only ASCII letters, digits, or underscores"},
        {"multi label name", multi("Do-c", {"x"}), ErrorKind::InvalidName,
         "invalid name 'Do-c': must contain only ASCII letters, digits, or underscores"},
        {"drop pair covered only by multi",
         [](storage::sqlite::Connection& c) { return storage::fts::drop_fulltext_index(c, "Doc", "body"); },
         ErrorKind::IndexNotFound,
         "index not found: :Doc(body)\n  hint: no fulltext index on this (label, property)"},
        {"drop invalid label",
         [](storage::sqlite::Connection& c) { return storage::fts::drop_fulltext_index(c, "", "body"); },
         ErrorKind::InvalidName, "invalid name '': must contain only ASCII letters, digits, or underscores"},
    };
    // Counts the shadow tables of FTS5 too, so a refused call that left anything behind is
    // noticed. The cases share one database and rely on this.
    const std::int64_t tables = rows("sqlite_master");
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        expect_error(c.run(conn()), c.kind, c.text);
        EXPECT_EQ(rows("sqlite_master"), tables);
    }
}

TEST_F(FullText, MultiPropertyTablesTakeTheLowestFreeNumber) {
    create_multi("Doc", {"a"});
    create_multi("Doc", {"b"});
    create_multi("Doc", {"c"});
    // Docs begins with the same letters as Doc, but its numbering is its own and starts at 1.
    create_multi("Docs", {"a"});
    EXPECT_EQ(rows("sqlite_master WHERE name = 'node_fts_multi_Doc_3'"), 1);
    EXPECT_EQ(rows("sqlite_master WHERE name = 'node_fts_multi_Docs_1'"), 1);
    raw("DROP TABLE \"node_fts_multi_Doc_2\"");
    // Tables 1 and 3 and their shadow tables (node_fts_multi_Doc_1_data, ...) are present: 2 is next.
    create_multi("Doc", {"d"});
    // With 1 and 3 taken the new table gets 2. Counting the tables and adding one would give 3,
    // which is in use.
    EXPECT_EQ(stored_sql("node_fts_multi_Doc_2"),
              "CREATE VIRTUAL TABLE \"node_fts_multi_Doc_2\" USING fts5(\"d\", tokenize='unicode61')");
    create_multi("Doc", {"e"});
    EXPECT_EQ(rows("sqlite_master WHERE name = 'node_fts_multi_Doc_4'"), 1);
}

TEST_F(FullText, BackfillIndexesOnlyStrings) {
    const NodeId text = create({"Doc"}, {{"title", "graph databases"}, {"body", "edges"}});
    create({"Doc"}, {{"title", 42}});
    const NodeId only_body = create({"Doc"}, {{"body", "nodes and edges"}});
    create({"Doc"}, {{"other", "graph"}});
    create({"Memo"}, {{"title", "graph databases"}});
    create_fts("Doc", "title");
    create_multi("Doc", {"body", "summary"});
    // Only the first node counts: 42 is not a string, two Doc nodes have no title, and Memo is
    // another label.
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 1);
    EXPECT_EQ(search("Doc", "title", "graph"), ids({text}));
    // One covered property with text is enough for a row, so the two nodes with a body get one and
    // the Doc nodes with neither property do not.
    EXPECT_EQ(fts_rows("node_fts_multi_Doc_1"), 2);
    // A covered property that the node lacks is stored as NULL, not as an empty text.
    EXPECT_EQ(query_int(conn(), "SELECT count(*) FROM \"node_fts_multi_Doc_1\" WHERE summary IS NULL"), 2);
    EXPECT_EQ(query_text(conn(), "SELECT body FROM \"node_fts_multi_Doc_1\" WHERE rowid = " +
                                     std::to_string(only_body.value)),
              "nodes and edges");
}

// A text long enough to be held shared by its value is indexed as a short one is, when the index is built over
// it and when it is written later (before, only texts under 64 bytes reached the index).
TEST_F(FullText, TextsOfEveryLengthAreIndexed) {
    const std::string padding(200, '.');
    // This node exists before the index and is picked up by the backfill; the next one is indexed
    // by the upkeep on creation. The dots bring both titles to 206 bytes.
    const NodeId before = create({"Doc"}, {{"title", "graph " + padding}});
    create_fts("Doc", "title");
    const NodeId after = create({"Doc"}, {{"title", "graph " + padding}});
    const NodeId short_text = create({"Doc"}, {{"title", "graph"}});
    EXPECT_EQ(search("Doc", "title", "graph"), ids({before, after, short_text}));
    set(short_text, "title", Value("theory " + padding));
    // Covers the third way in: an indexed short text replaced by a long one.
    EXPECT_EQ(search("Doc", "title", "theory"), ids({short_text}));
}

TEST_F(FullText, UpkeepFollowsStringValuesAndSkipsUnchangedTexts) {
    create_fts("Doc", "title");
    create_multi("Doc", {"body", "note"});
    const NodeId n = create({"Doc"}, {{"title", 42}});
    // A number gives no row, although the node has both the label and the property.
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 0);
    EXPECT_EQ(fts_rows("node_fts_multi_Doc_1"), 0);
    set(n, "title", Value("graph theory"));
    EXPECT_EQ(search("Doc", "title", "theory"), ids({n}));
    set(n, "body", Value("first"));
    EXPECT_EQ(fts_rows("node_fts_multi_Doc_1"), 1);

    // A write that leaves the indexed texts alone runs no DELETE and no INSERT.
    {
        const types::Node node = get(n);
        PropertyMap changed = node.properties;
        changed.insert_or_assign("unrelated", Value(1));
        // Assigns an equal text anew, so the upkeep has to compare contents and cannot take an
        // assigned property for a changed one.
        changed.insert_or_assign("title", Value("graph theory"));
        // Created after the node is read, so that the log covers only the upkeep call. The changed
        // map goes to that call alone and is not stored.
        StatementLog log(conn());
        must(storage::fts::update_fts_for_node(conn(), n, node.labels, &node.properties, changed));
        EXPECT_EQ(log.count_starting("DELETE") + log.count_starting("INSERT"), 0u);
    }

    set(n, "title", Value("graph rewriting"));
    // The old text must leave the index with the change, or its words would still find the node.
    EXPECT_EQ(search("Doc", "title", "theory"), ids({}));
    EXPECT_EQ(search("Doc", "title", "rewriting"), ids({n}));
    set(n, "title", Value(7));
    // Replacing the string by a number removes the row, just as removing the property would.
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 0);
    set(n, "note", Value("second"));
    EXPECT_EQ(query_text(conn(), "SELECT note FROM \"node_fts_multi_Doc_1\""), "second");
    remove_property(n, "body");
    remove_property(n, "note");
    // The row is gone once neither covered property holds text.
    EXPECT_EQ(fts_rows("node_fts_multi_Doc_1"), 0);
}

// Adding a label re-runs the upkeep without an old map for every label of the node, so an index the node is
// already in must not get a second row (FTS5 would refuse it with "constraint failed").
TEST_F(FullText, AddingALabelKeepsOneRowPerIndex) {
    create_fts("Doc", "title");
    create_multi("Doc", {"body"});
    create_fts("Extra", "title", FtsTokenizerKind::Word);
    // The node has rows in two Doc indexes before the next label is added, so the repeated upkeep
    // meets rows that already exist.
    const NodeId n = create({"Doc"}, {{"title", "graph theory"}, {"body", "edges"}});
    add_label(n, "Extra");
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 1);
    EXPECT_EQ(fts_rows("node_fts_multi_Doc_1"), 1);
    // The title was stored before the label came, so joining the label must index texts the node
    // already holds.
    EXPECT_EQ(fts_rows("node_fts$Extra$title"), 1);
    EXPECT_EQ(search("Doc", "title", "theory"), ids({n}));
    EXPECT_EQ(search("Extra", "title", "theory"), ids({n}));
    add_label(n, "Other");
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 1);
    remove_label(n, "Extra");
    // Only the rows in the removed label's indexes go; the same title stays indexed under Doc.
    EXPECT_EQ(fts_rows("node_fts$Extra$title"), 0);
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 1);
    remove(n);
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 0);
    EXPECT_EQ(fts_rows("node_fts_multi_Doc_1"), 0);
}

// A node may carry a label twice; its indexes are still written once per change, so a text that appears
// in a changed property does not get two rows.
TEST_F(FullText, RepeatedLabelKeepsOneRowPerIndex) {
    create_fts("Doc", "title");
    create_multi("Doc", {"body"});
    const NodeId n = create({"Doc", "Doc"}, {{"title", "graph theory"}});
    // Guards the setup: if the second Doc were dropped on storing, the checks below would pass
    // without testing a repeated label.
    ASSERT_EQ(get(n).labels, (Names{"Doc", "Doc"}));
    set(n, "body", Value("edges"));
    set(n, "title", Value("graph rewriting"));
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 1);
    EXPECT_EQ(fts_rows("node_fts_multi_Doc_1"), 1);
    EXPECT_EQ(search("Doc", "title", "rewriting"), ids({n}));
    remove_property(n, "title");
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 0);
    set(n, "title", Value("graph theory"));
    // Taking the row out must leave the way open for a new one when the property returns.
    EXPECT_EQ(search("Doc", "title", "theory"), ids({n}));
    remove(n);
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 0);
    EXPECT_EQ(fts_rows("node_fts_multi_Doc_1"), 0);
}

TEST_F(FullText, LabelRemovalDeletesOnlyWhereTheNodeHoldsText) {
    create_fts("Doc", "title");
    create_fts("Doc", "body");
    const NodeId a = create({"Doc"}, {{"title", "alpha"}, {"body", "beta"}});
    // A row in "body" that the node's map no longer explains (its body is a number) is left alone.
    must(storage::node::set_node_property(conn(), a, "body", Value(5)));
    // The map passed in decides what is deleted: title is a string there, so its row goes, while
    // body is 5 and its row is not touched.
    must(storage::fts::remove_fts_for_label(conn(), a, "Doc", get(a).properties));
    EXPECT_EQ(fts_rows("node_fts$Doc$title"), 0);
    EXPECT_EQ(fts_rows("node_fts$Doc$body"), 1);
    // An empty map holds no text, so nothing is deleted, even though a row for this node is still
    // there.
    must(storage::fts::remove_fts_for_label(conn(), a, "Doc", PropertyMap{}));
    EXPECT_EQ(fts_rows("node_fts$Doc$body"), 1);
}

TEST_F(FullText, LookupsMatchSubstringsWordsAndQuotes) {
    create_fts("Doc", "cs");
    create_fts("Doc", "ci", FtsTokenizerKind::TrigramCi);
    create_fts("Doc", "words", FtsTokenizerKind::Word);
    const NodeId a = create({"Doc"}, {{"cs", "Graph Theory"}, {"ci", "Graph Theory"},
                                      {"words", "graph graph graph theory"}});
    const NodeId b = create({"Doc"}, {{"cs", "say \"hi\" now"}, {"ci", "subgraphs"}, {"words", "graph of words"}});
    EXPECT_EQ(search("Doc", "cs", "Theo"), ids({a}));
    EXPECT_EQ(search("Doc", "cs", "theo"), ids({}));
    // Case is folded on both sides, so the needle finds Graph in one text and the middle of
    // subgraphs in the other.
    EXPECT_EQ(search("Doc", "ci", "GRAPH"), ids({a, b}));
    // A double quote delimits strings in FTS5 query syntax, so the lookup has to escape those in
    // the needle; otherwise the query would fail or mean something else.
    EXPECT_EQ(search("Doc", "cs", "\"hi\""), ids({b}));
    EXPECT_EQ(search("Doc", "words", "graph"), ids({a, b}));
    // This tokenizer indexes whole words, so the beginning of a word finds nothing, unlike on the
    // trigram tables.
    EXPECT_EQ(search("Doc", "words", "grap"), ids({}));
    // BM25: lower is better; the text repeating the word ranks first.
    const auto hits = *take(storage::fts::fulltext_lookup(conn(), "Doc", "words", "graph"));
    ASSERT_EQ(hits.size(), 2u);
    const auto best = std::min_element(hits.begin(), hits.end(),
                                       [](const auto& x, const auto& y) { return x.second < y.second; });
    // Hits carry signed 64-bit rowids while node ids are unsigned, hence the cast.
    EXPECT_EQ(best->first, static_cast<std::int64_t>(a.value));
}

TEST_F(FullText, ShortNeedlesAndMissingIndexes) {
    struct Case {
        std::string label;
        std::string property;
        std::string needle;
        std::optional<ErrorKind> kind;  // none: no list and no error
        std::string text;
    };
    // Needles under three characters end the lookup before anything else is examined: the second
    // case has an invalid label and property and still gives no error. Length is counted in
    // characters, so four bytes that make two characters are too short. With longer needles the
    // names are checked before the index is looked for, as the last case shows.
    const Case cases[] = {
        {"Doc", "title", "ab", std::nullopt, ""},
        {"Bad label", "bad property", "ab", std::nullopt, ""},
        {"Doc", "title", "\xC3\xA9\xC3\xA9", std::nullopt, ""},  // two characters, four bytes
        {"Doc", "title", "abc", ErrorKind::IndexNotFound,
         "index not found: :Doc(title)\n  hint: no fulltext index on this (label, property)"},
        {"Doc", "ti tle", "abc", ErrorKind::InvalidName,
         "invalid name 'ti tle': must contain only ASCII letters, digits, or underscores"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + "/" + c.property + "/" + c.needle);
        StatementLog log(conn());
        const auto got = storage::fts::fulltext_lookup(conn(), c.label, c.property, c.needle);
        if (c.kind) {
            expect_error(got, *c.kind, c.text);
        } else {
            ASSERT_TRUE(got.ok()) << got.error().message();
            // No list is different from an empty list: the first means the index cannot answer for
            // this needle, the second that nothing matches.
            EXPECT_FALSE(got->has_value());
            // The short needle must be turned away before a single statement runs.
            EXPECT_EQ(log.texts(), std::vector<std::string>{});
        }
    }
}

// Candidate ids without ranks: the index's matching (case-folded on the case-insensitive table; only needles of
// three characters or more without a NUL byte), or the kept texts holding the needle byte for byte (any needle);
// no list once there are more than asked for.
TEST_F(FullText, CandidateIdsFromMatchingOrTheKeptTexts) {
    using storage::fts::CandidateSource;
    create_fts("Doc", "cs");
    create_fts("Doc", "ci", FtsTokenizerKind::TrigramCi);
    const NodeId a = create({"Doc"}, {{"cs", "Graph Theory"}, {"ci", "Graph Theory"}});
    const NodeId b = create({"Doc"}, {{"cs", "subgraphs"}, {"ci", "subgraphs"}});
    // The length is given because a string built from the literal alone would end at the NUL.
    const NodeId c = create({"Doc"}, {{"cs", std::string("ab\0cd", 5)}});
    struct Case {
        std::string property;
        std::string needle;
        CandidateSource source;
        std::size_t most;
        std::optional<std::vector<NodeId>> want;
    };
    // raph occurs in two texts: a limit of 2 gives both, while a limit of 1 gives no list rather
    // than a shortened one, so part of the matches cannot be mistaken for all of them. GRAPH
    // matches through the case-folding index but not in the kept texts, which hold their original
    // case. The empty needle is in all three texts of cs, which is over its limit of 1.
    const Case cases[] = {
        {"cs", "raph", CandidateSource::Match, 10, ids({a, b})},
        {"cs", "raph", CandidateSource::Match, 1, std::nullopt},
        {"cs", "raph", CandidateSource::Match, 2, ids({a, b})},
        {"ci", "GRAPH", CandidateSource::Match, 10, ids({a, b})},
        {"ci", "GRAPH", CandidateSource::TextScan, 10, ids({})},
        {"cs", "Gr", CandidateSource::Match, 10, std::nullopt},
        {"cs", "Gr", CandidateSource::TextScan, 10, ids({a})},
        {"cs", std::string("b\0c", 3), CandidateSource::Match, 10, std::nullopt},
        {"cs", std::string("b\0c", 3), CandidateSource::TextScan, 10, ids({c})},
        {"cs", "", CandidateSource::TextScan, 1, std::nullopt},
        {"cs", "\"", CandidateSource::TextScan, 10, ids({})},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.property + " / " + each.needle + " / " + std::to_string(each.most));
        const auto got = take(
            storage::fts::fulltext_candidate_ids(conn(), "Doc", each.property, each.needle, each.source, each.most));
        ASSERT_EQ(got.has_value(), each.want.has_value());
        if (!got) continue;
        std::vector<NodeId> found;
        for (const std::int64_t id : *got) found.push_back(NodeId(static_cast<std::uint64_t>(id)));
        // Compared as lists, so the order of the ids counts too.
        EXPECT_EQ(found, *each.want);
    }
    // A property without an index is an error, not an absent list, so the two outcomes stay
    // distinct for the caller.
    expect_error(storage::fts::fulltext_candidate_ids(conn(), "Doc", "none", "abc", CandidateSource::Match, 10),
                 ErrorKind::IndexNotFound,
                 "index not found: :Doc(none)\n  hint: no fulltext index on this (label, property)");
}

// Names read back from the file are quoted soundly in the upkeep statements, whatever they hold.
TEST_F(FullText, UpkeepQuotesNamesFromTheFile) {
    // Inside a quoted SQL name a doubled quote stands for one, so the property in the first
    // table's name is p"q. A statement that pasted the name in without doubling the quote again
    // would break.
    raw("CREATE VIRTUAL TABLE \"node_fts_A_p\"\"q\" USING fts5(content, tokenize='trigram case_sensitive 1');"
        "CREATE VIRTUAL TABLE \"node_fts_multi_A_1\" USING fts5(\"x\"\"y\", tokenize='unicode61')");
    EXPECT_EQ(take(storage::fts::list_all_fulltext_indexes(conn())),
              (std::vector<FtsIndexInfo>{
                  {"A", {"p\"q"}, "node_fts_A_p\"q", FtsTokenizerKind::Trigram},
                  {"A", {"x\"\"y"}, "node_fts_multi_A_1", FtsTokenizerKind::Word},
              }));
    const PropertyMap props{{"p\"q", "quoted name"}};
    // Node 9 is never created: the upkeep works from the id, labels and map it is given. The null
    // pointer means there is no earlier map to compare with.
    must(storage::fts::update_fts_for_node(conn(), NodeId(9), Names{"A"}, nullptr, props));
    EXPECT_EQ(query_text(conn(), "SELECT content FROM \"node_fts_A_p\"\"q\" WHERE rowid = 9"), "quoted name");
    must(storage::fts::remove_fts_for_label(conn(), NodeId(9), "A", props));
    EXPECT_EQ(rows("\"node_fts_A_p\"\"q\""), 0);
}

TEST_F(FullText, OlderTablesAndDropThenRecreate) {
    raw("CREATE VIRTUAL TABLE \"node_fts_Doc_title\" USING fts5(content, tokenize='trigram case_sensitive 1')");
    const NodeId n = create({"Doc"}, {{"title", "older form"}});
    // No creation function has run, so the upkeep must have recognised the older table by its
    // name.
    EXPECT_EQ(fts_rows("node_fts_Doc_title"), 1);
    EXPECT_EQ(search("Doc", "title", "older"), ids({n}));
    must(storage::fts::drop_fulltext_index(conn(), "Doc", "title"));
    EXPECT_EQ(rows("sqlite_master WHERE name LIKE 'node_fts%'"), 0);  // shadow tables went with it
    create_fts("Doc", "title");
    // The node has not been written since the index was made again, so it is found only if
    // creation filled the new table from the stored nodes.
    EXPECT_EQ(search("Doc", "title", "form"), ids({n}));
    must(storage::fts::drop_fulltext_index(conn(), "Doc", "title"));
    // A second drop is refused rather than ignored, so a caller must be ready for this error.
    expect_error(storage::fts::drop_fulltext_index(conn(), "Doc", "title"), ErrorKind::IndexNotFound,
                 "index not found: :Doc(title)\n  hint: no fulltext index on this (label, property)");
}

}  // namespace
}  // namespace quillmere::testing
