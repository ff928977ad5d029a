// Shared pieces of the index tests: a database whose node writes run the index and full-text upkeep the way
// the query executor does (after a creation or change, before a deletion or the removal of a label).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/graph_test_util.h"
#include "common/index_ids.h"
#include "storage/encoding/entity_codec.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/node/node.h"

namespace quillmere::testing {

using Names = std::vector<std::string>;
using types::NodeId;
using types::PropertyMap;
using types::Value;

// Node storage and index upkeep are separate calls, and the write helpers here join them in the
// right order. A test that calls storage::node directly has to see to the property and fulltext
// entries itself.
class IndexTest : public GraphTest {
  protected:
    NodeId create(const Names& labels, PropertyMap properties) {
        const NodeId id = take(storage::node::create_node(conn(), labels, std::move(properties)));
        // The properties were moved into create_node, so the stored node is read back for the
        // upkeep. The null pointer stands for the old property map: a new node has no earlier
        // entries to take out.
        const types::Node node = get(id);
        must(storage::index::update_indexes_for_node(conn(), id, node.labels, nullptr, node.properties));
        must(storage::fts::update_fts_for_node(conn(), id, node.labels, nullptr, node.properties));
        return id;
    }

    void set(NodeId id, const std::string& key, Value value) {
        // The old values must be read before the write, since after_change needs them to find the
        // entries that no longer hold.
        const types::Node before = get(id);
        must(storage::node::set_node_property(conn(), id, key, std::move(value)));
        after_change(before);
    }

    void remove_property(NodeId id, const std::string& key) {
        const types::Node before = get(id);
        must(storage::node::remove_node_property(conn(), id, key));
        after_change(before);
    }

    void add_label(NodeId id, const std::string& label) {
        must(storage::node::add_node_label(conn(), id, label));
        const types::Node node = get(id);
        // The full label list is passed, not just the new label, and there is no old map. Entries
        // under labels the node already had are written again under the same keys, which leaves
        // their number unchanged.
        must(storage::index::update_indexes_for_node(conn(), id, node.labels, nullptr, node.properties));
        must(storage::fts::update_fts_for_node(conn(), id, node.labels, nullptr, node.properties));
    }

    void remove_label(NodeId id, const std::string& label) {
        types::Node node = get(id);
        must(storage::index::remove_indexes_for_label(conn(), id, label, node.properties));
        must(storage::fts::remove_fts_for_label(conn(), id, label, node.properties));
        node.labels.erase(std::remove(node.labels.begin(), node.labels.end(), label), node.labels.end());
        // The labels are stored twice, in a text column joined by colons and inside the encoded
        // record, so both are built from the shortened list. Labels A and B give "A:B", and a
        // single label has no colon.
        std::string column;
        for (const std::string& kept : node.labels) column += (column.empty() ? "" : ":") + kept;
        std::vector<std::uint8_t> record;
        must(storage::encoding::encode_node_record(types::NodeRecord{node.labels, node.properties}, record));
        const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
        must(storage::node::put_node(conn(), key, column, record));
    }

    void remove(NodeId id) {
        // The entries are found through the node's properties, so the node is read before anything
        // is deleted. A node with two labels has its entries removed in two rounds, one for each
        // label.
        const types::Node node = get(id);
        for (const std::string& label : node.labels) {
            must(storage::index::remove_indexes_for_label(conn(), id, label, node.properties));
            must(storage::fts::remove_fts_for_label(conn(), id, label, node.properties));
        }
        must(storage::node::delete_node(conn(), id));
    }

    types::Node get(NodeId id) { return take(storage::node::get_node(conn(), id)); }

    std::vector<NodeId> lookup(const std::string& label, const std::string& property, const Value& value) {
        return take(quillmere::testing::index_ids(conn(), label, property, value));
    }

    // Node ids of the full-text hits, sorted.
    std::vector<NodeId> search(const std::string& label, const std::string& property, const std::string& needle) {
        const auto hits = take(storage::fts::fulltext_lookup(conn(), label, property, needle));
        // A missing hit list is not the same as a list without hits; it stops the test instead of
        // passing for "no match".
        if (!hits) throw std::runtime_error("no hit list for: " + needle);
        std::vector<NodeId> ids;
        for (const auto& [rowid, rank] : *hits) ids.push_back(NodeId(static_cast<std::uint64_t>(rowid)));
        std::sort(ids.begin(), ids.end());
        return ids;
    }


    std::string stored_sql(const std::string& table) {
        return query_text(conn(), "SELECT sql FROM sqlite_master WHERE name = '" + table + "'");
    }

  private:
    void after_change(const types::Node& before) {
        const types::Node after = get(before.id);
        must(storage::index::update_indexes_for_node(conn(), before.id, after.labels, &before.properties,
                                                     after.properties));
        must(storage::fts::update_fts_for_node(conn(), before.id, after.labels, &before.properties,
                                               after.properties));
    }
};

// Records the text of every statement the connection starts while the log lives.
class StatementLog {
  public:
    // SQLite keeps one trace callback per connection, so a second log on the same connection would
    // replace this one. The callback holds this object's address, which is why copying is deleted,
    // and the connection must outlive the log because the destructor unregisters on it.
    explicit StatementLog(storage::sqlite::Connection& conn) : db_(conn.handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
    }
    ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    const std::vector<std::string>& texts() const { return texts_; }
    std::size_t count_starting(std::string_view head) const {
        return static_cast<std::size_t>(std::count_if(texts_.begin(), texts_.end(),
                                                      [&](const std::string& text) { return text.starts_with(head); }));
    }

  private:
    // sqlite3_sql returns the text as it was prepared, with placeholders instead of bound values,
    // so expected texts have to be written that way too.
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        static_cast<StatementLog*>(self)->texts_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
    }
    sqlite3* db_;
    std::vector<std::string> texts_;
};

// This lets a test write a list of ids inside EXPECT_EQ; the macro would split a bare braced list
// at its commas.
inline std::vector<NodeId> ids(std::initializer_list<NodeId> list) { return std::vector<NodeId>(list); }

}  // namespace quillmere::testing
