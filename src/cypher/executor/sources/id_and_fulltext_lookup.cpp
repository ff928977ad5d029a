// IdLookup and FullTextLookup as slot sources. The full-text lookup reads the index's candidates by key, or scans
// the label when that costs less, and tests each stored record's one property in place.
#include "cypher/executor/sources/id_and_fulltext_lookup.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/node_record.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/run.h"
#include "cypher/executor/sources/node_search.h"
#include "cypher/executor/sources/precomputed_rows.h"
#include "cypher/executor/streaming/filter.h"
#include "cypher/executor/streaming/interrupt_poll.h"
#include "stats/stats.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/encoding/reader.h"
#include "storage/encoding/value_codec.h"
#include "storage/fts/fts.h"
#include "storage/fts/substring_match.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "types/internal_error.h"
#include "types/text_case.h"

namespace quillmere::cypher::executor::sources {

using record::Record;
using record::RecordSchema;

namespace {

namespace enc = storage::encoding;

// How many stored rows a label scan reads in the time one candidate costs the index path: a lookup of the row
// by key where the scan steps on to its next row (the label scan itself finds each row through the label
// index). Measured on a warm file of 20,000 short records: a lookup costs about as much as two scanned rows.
// The index path is taken while the index lists at most the label's count over this many candidates.
constexpr std::uint64_t kScannedRowsPerLookup = 2;

// The filter the lookup stands for, tested on a stored node record read in place: the property must be a string
// holding the needle (at its start or end for modes 1 and 2; both sides lower-cased when `lowered`). Only the
// labels (when asked for) and the one property are read; every other value is skipped undecoded.
class TextProbe {
  public:
    TextProbe(const ir::FullTextLookup& lookup, std::string needle)
        : property_(lookup.property), needle_(std::move(needle)), mode_(lookup.mode), lowered_(lookup.lowered) {}

    // The property's text (a view into `bytes`) when the record passes; none when it does not. With a
    // `required_label`, a record without it does not pass. A record the reader cannot take fails with the
    // reader's Serialization error.
    Result<std::optional<std::string_view>> passing_text(std::span<const std::uint8_t> bytes,
                                                         std::string_view required_label) const {
        using Text = std::optional<std::string_view>;
        QM_ASSIGN_OR_RETURN(const Text text, read_text(bytes, required_label));
        if (!text) return Text();
        QM_ASSIGN_OR_RETURN(const bool passes, passes_text(*text));
        return passes ? text : Text();
    }

    // Whether the property's text passes: it holds the needle, compared lower-cased when the lookup is lowered.
    Result<bool> passes_text(std::string_view text) const {
        if (!lowered_) return matches(text);
        QM_ASSIGN_OR_RETURN(const std::string lowered_text, types::text_case::lower(text));
        return matches(lowered_text);
    }

    const std::string& needle() const { return needle_; }
    std::string_view property() const { return property_; }

  private:
    bool matches(std::string_view text) const {
        switch (mode_) {
            case 1: return text.starts_with(needle_);
            case 2: return text.ends_with(needle_);
            default: return text.find(needle_) != std::string_view::npos;
        }
    }

    // The property's text (its last entry when the record holds the key twice, as a decoded record keeps);
    // none when it is absent or not a string, or the record lacks the required label.
    Result<std::optional<std::string_view>> read_text(std::span<const std::uint8_t> bytes,
                                                      std::string_view required_label) const {
        std::optional<std::string_view> text;
        bool has_label = required_label.empty();
        const auto on_labels = [&](enc::Reader& reader) -> Status {
            if (has_label) return reader.skip_item();
            QM_ASSIGN_OR_RETURN(const std::vector<std::string> labels, enc::read_labels(reader));
            has_label = std::find(labels.begin(), labels.end(), required_label) != labels.end();
            return ok_status();
        };
        const auto on_property = [&](std::string_view key, enc::Reader& reader) -> Status {
            return key == property_ ? read_entry(reader, text) : reader.skip_item();
        };
        QM_TRY(walk_node_record(bytes, on_labels, on_property));
        if (!has_label) return std::optional<std::string_view>();
        return text;
    }

    // Reads the value of the property's entry: its text when it is a string, else none.
    static Status read_entry(enc::Reader& reader, std::optional<std::string_view>& text) {
        QM_ASSIGN_OR_RETURN(const enc::VariantTag tag, enc::read_variant_tag(reader));
        text.reset();
        if (!tag.has_payload) return ok_status();
        if (tag.kind != types::Value::Kind::String) return reader.skip_item();
        QM_ASSIGN_OR_RETURN(text, reader.read_text());
        return ok_status();
    }

    std::string_view property_;
    std::string needle_;
    std::uint8_t mode_;
    bool lowered_;
};

// Writes a passing node into `record`: from the probed text alone when that is all the schema reads of the
// stored record, else from the record's bytes.
Status fill(const NodeSlots& slots, const TextProbe& probe, types::NodeId id, std::span<const std::uint8_t> bytes,
            std::string_view text, Record& record) {
    if (!slots.reads_record() || slots.reads_only_property(probe.property())) {
        slots.fill_id(id, record);
        if (const std::optional<record::SlotId> slot = slots.property_slot(probe.property())) {
            record[*slot] = types::Value(text);
        }
        return ok_status();
    }
    QM_TRY(slots.fill_from_bytes(id, bytes, record));
    return ok_status();
}

// The text the lookup tests every node with, worked out once: its term evaluated against `outer`, lowered when
// the comparison is. None for a null term, which matches nothing.
Result<std::optional<std::string>> lookup_needle(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                                 const executor::ExecContext& ctx, executor::QueryState& state,
                                                 const record::RecordView& outer) {
    eval::EvalContext ectx = executor::make_eval_context(conn, ctx, state);
    QM_ASSIGN_OR_RETURN(const types::Value term, eval::eval_expr(lookup.query, outer, ectx));
    if (term.is_null()) return std::optional<std::string>();
    const std::string* text = term.if_string();
    if (text == nullptr) {
        return executor::messages::fulltext_term_not_string(lookup.property, eval::comparison::value_type_name(term));
    }
    if (!lookup.lowered) return std::optional<std::string>(*text);
    QM_ASSIGN_OR_RETURN(std::string lowered, types::text_case::lower(*text));
    return std::optional<std::string>(std::move(lowered));
}

// The index's candidates for the needle, ascending by id with their scores: with ranks wanted and a needle the
// index can search, every match with its negated rank; otherwise the matches of a searchable needle, or for any
// other needle the indexed texts holding it byte for byte (which a lowered comparison cannot use), each scored
// 0, while there are at most as many as a scan of the label costs in lookups. None when the label's scan is the
// source.
Result<std::optional<storage::fts::FtsHits>> index_candidates(storage::sqlite::Connection& conn,
                                                              const ir::FullTextLookup& lookup,
                                                              std::string_view needle, bool wants_ranks) {
    using Hits = std::optional<storage::fts::FtsHits>;
    const bool is_searchable = storage::fts::is_trigram_searchable(needle);
    if (wants_ranks && is_searchable) {
        QM_ASSIGN_OR_RETURN(Hits hits, storage::fts::fulltext_lookup(conn, lookup.label, lookup.property, needle));
        if (hits) {
            for (auto& [id, rank] : *hits) rank = -rank;
        }
        return hits;
    }
    if (!is_searchable && lookup.lowered) return Hits();
    QM_ASSIGN_OR_RETURN(const std::uint64_t label_count, stats::get_label_count(conn, lookup.label));
    QM_ASSIGN_OR_RETURN(
        const std::optional<std::vector<std::int64_t>> ids,
        storage::fts::fulltext_candidate_ids(
            conn, lookup.label, lookup.property, needle,
            is_searchable ? storage::fts::CandidateSource::Match : storage::fts::CandidateSource::TextScan,
            label_count / kScannedRowsPerLookup));
    if (!ids) return Hits();
    storage::fts::FtsHits hits;
    hits.reserve(ids->size());
    for (const std::int64_t id : *ids) hits.emplace_back(id, 0.0);
    return Hits(std::move(hits));
}

// The label's nodes passing the probe, in id order, each scored 0, pulled one at a time from a label cursor.
class FullTextScanIter final : public Operator {
  public:
    FullTextScanIter(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup, TextProbe probe,
                     std::optional<record::SlotId> score_slot, RecordSchema schema,
                     const record::VariableLayouts& layouts)
        : nodes_(conn, lookup.label), probe_(std::move(probe)), score_slot_(score_slot),
          slots_(layouts.of(lookup.variable)), schema_(std::move(schema)) {}

    RowStep next() override {
        while (true) {
            QM_ASSIGN_OR_RETURN(const bool has_node, nodes_.next());
            if (!has_node) return std::optional<Record>();
            QM_ASSIGN_OR_RETURN(const std::optional<std::string_view> text, probe_.passing_text(nodes_.row(), {}));
            if (!text) continue;
            Record record = schema_.fresh_record();
            QM_TRY(fill(slots_, probe_, nodes_.id(), nodes_.row(), *text, record));
            if (score_slot_) record[*score_slot_] = types::Value(0.0);
            return std::optional<Record>(std::move(record));
        }
    }
    const RecordSchema& schema() const override { return schema_; }
    // The next pull seeks the first node again.
    void rewind() override { nodes_.restart(); }

  private:
    LabelNodeStream nodes_;
    TextProbe probe_;
    std::optional<record::SlotId> score_slot_;
    NodeSlots slots_;
    RecordSchema schema_;
};

// The held lists of FullTextCandidatesIter and FullTextIdsIter are the index's answer at the lookup's start, so
// neither starts over by itself: their one owner, BuiltAgain, builds them again instead of rewinding them.
[[noreturn]] void rewound_held_list() {
    throw InternalError("a full-text lookup's held candidates rewound rather than asked for again");
}

// The index's candidates (node id, score), read by key one per pull and tested; the score goes to the score slot
// when the schema names it.
class FullTextCandidatesIter final : public Operator {
  public:
    FullTextCandidatesIter(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup, TextProbe probe,
                           storage::fts::FtsHits candidates, types::HeldMemory held,
                           std::optional<record::SlotId> score_slot, RecordSchema schema,
                           const record::VariableLayouts& layouts)
        : conn_(conn),
          label_(lookup.label),
          probe_(std::move(probe)),
          candidates_(std::move(candidates)),
          held_(std::move(held)),
          score_slot_(score_slot),
          slots_(layouts.of(lookup.variable)),
          schema_(std::move(schema)) {}

    RowStep next() override {
        while (next_ < candidates_.size()) {
            const auto [rowid, score] = candidates_[next_++];
            const types::NodeId id(static_cast<std::uint64_t>(rowid));
            const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
            QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> value,
                                storage::kv::get_in_place(conn_, storage::kv::FixedTable::Nodes, key));
            if (!value) return types::GraphError::node_not_found(id);
            // An index row of a node without the label (which upkeep never leaves) is passed over.
            QM_ASSIGN_OR_RETURN(const std::optional<std::string_view> text, probe_.passing_text(value->bytes, label_));
            if (!text) continue;
            Record record = schema_.fresh_record();
            QM_TRY(fill(slots_, probe_, id, value->bytes, *text, record));
            if (score_slot_) record[*score_slot_] = types::Value(score);
            return std::optional<Record>(std::move(record));
        }
        return std::optional<Record>();
    }
    const RecordSchema& schema() const override { return schema_; }
    void rewind() override { rewound_held_list(); }

  private:
    storage::sqlite::Connection& conn_;
    std::string_view label_;
    TextProbe probe_;
    storage::fts::FtsHits candidates_;
    types::HeldMemory held_;  // the candidates' charge
    std::optional<record::SlotId> score_slot_;
    NodeSlots slots_;
    RecordSchema schema_;
    std::size_t next_ = 0;
};

// The index table that alone answers the lookup for `needle`, if any: a CONTAINS of the property itself with no
// residual, on a table whose matches are exactly the texts holding the needle (storage::fts::exact_substring_table).
Result<std::optional<std::string>> answering_table(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                                   std::string_view needle) {
    if (lookup.mode != 0 || lookup.lowered || lookup.residual) return std::optional<std::string>();
    return storage::fts::exact_substring_table(conn, lookup.label, lookup.property, needle);
}

// The nodes the index alone answers for (answering_table), as records holding only their ids (and a score of 0 where
// the schema names one): no node is read. The ids are held from the build on, charged to the budget.
class FullTextIdsIter final : public Operator {
  public:
    FullTextIdsIter(const ir::FullTextLookup& lookup, std::vector<std::int64_t> ids, types::HeldMemory held,
                    std::optional<record::SlotId> score_slot, RecordSchema schema,
                    const record::VariableLayouts& layouts)
        : ids_(std::move(ids)), held_(std::move(held)), score_slot_(score_slot), slots_(layouts.of(lookup.variable)),
          schema_(std::move(schema)) {}

    RowStep next() override {
        if (next_ == ids_.size()) return std::optional<Record>();
        Record record = schema_.fresh_record();
        slots_.fill_id(types::NodeId(static_cast<std::uint64_t>(ids_[next_++])), record);
        if (score_slot_) record[*score_slot_] = types::Value(0.0);
        return std::optional<Record>(std::move(record));
    }
    const RecordSchema& schema() const override { return schema_; }
    void rewind() override { rewound_held_list(); }

  private:
    std::vector<std::int64_t> ids_;
    types::HeldMemory held_;  // the ids' charge
    std::optional<record::SlotId> score_slot_;  // scored 0, as an unranked candidate is
    NodeSlots slots_;
    RecordSchema schema_;
    std::size_t next_ = 0;
};

// The lookup's iterator for its evaluated needle (none: a null term), before the residual.
Result<OperatorPtr> lookup_rows(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                RecordSchema schema, const record::VariableLayouts& layouts,
                                std::optional<std::string> needle, types::MemoryBudget* budget, bool takes_ids) {
    const std::optional<record::SlotId> score_slot =
        schema.find(lookup.variable + std::string(executor::kFtsScoreSuffix));
    if (!needle) return OperatorPtr(std::make_unique<PrecomputedRows>(std::move(schema), std::vector<Record>()));
    const bool wants_ranks = score_slot && lookup.ranked;
    if (takes_ids && !wants_ranks) {
        QM_ASSIGN_OR_RETURN(std::optional<std::string> table, answering_table(conn, lookup, *needle));
        if (table) {
            QM_ASSIGN_OR_RETURN(std::vector<std::int64_t> ids, storage::fts::phrase_match_ids(conn, *table, *needle));
            types::HeldMemory held(budget);
            QM_TRY(held.grow(ids.size() * sizeof(std::int64_t)));
            return OperatorPtr(std::make_unique<FullTextIdsIter>(lookup, std::move(ids), std::move(held), score_slot,
                                                                 std::move(schema), layouts));
        }
    }
    TextProbe probe(lookup, std::move(*needle));
    QM_ASSIGN_OR_RETURN(std::optional<storage::fts::FtsHits> candidates,
                        index_candidates(conn, lookup, probe.needle(), wants_ranks));
    if (!candidates) {
        return OperatorPtr(std::make_unique<FullTextScanIter>(conn, lookup, std::move(probe), score_slot,
                                                              std::move(schema), layouts));
    }
    types::HeldMemory held(budget);
    QM_TRY(held.grow(candidates->size() * sizeof(candidates->front())));
    return OperatorPtr(std::make_unique<FullTextCandidatesIter>(conn, lookup, std::move(probe), std::move(*candidates),
                                                                std::move(held), score_slot, std::move(schema),
                                                                layouts));
}

// Rows built again at the first pull after a rewind, by the call that built the first ones: a lookup's rows are
// what the store held at their start, and a write may have changed it since (between two runs of a cross
// product's right side), and with it, for a full-text lookup, what answers.
class BuiltAgain final : public Operator {
  public:
    using Build = std::function<Result<OperatorPtr>()>;
    BuiltAgain(OperatorPtr rows, Build build)
        : rows_(std::move(rows)), schema_(rows_->schema()), build_(std::move(build)) {}

    RowStep next() override {
        if (rows_ == nullptr) {
            QM_ASSIGN_OR_RETURN(rows_, build_());
        }
        return rows_->next();
    }
    const RecordSchema& schema() const override { return schema_; }
    // What the rows hold goes at once.
    void rewind() override { rows_.reset(); }

  private:
    OperatorPtr rows_;  // null after a rewind, until the next pull
    RecordSchema schema_;
    Build build_;
};

// The lookup's rows for its evaluated needle, filtered by the residual.
Result<OperatorPtr> filtered_rows(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                  RecordSchema schema, const record::VariableLayouts& layouts,
                                  const executor::ExecContext& ctx, executor::QueryState& state,
                                  std::optional<std::string> needle, types::MemoryBudget* budget, bool takes_ids) {
    BuiltAgain::Build build = [&conn, &lookup, schema = std::move(schema), &layouts, needle = std::move(needle),
                               budget, takes_ids]() {
        return lookup_rows(conn, lookup, schema, layouts, needle, budget, takes_ids);
    };
    QM_ASSIGN_OR_RETURN(OperatorPtr rows, build());
    OperatorPtr iter = std::make_unique<BuiltAgain>(std::move(rows), std::move(build));
    if (lookup.residual) {
        iter = std::make_unique<streaming::Filter>(std::move(iter), *lookup.residual, layouts, conn, ctx, state);
    }
    return iter;
}

}  // namespace

Result<OperatorPtr> build_id_lookup(storage::sqlite::Connection& conn, const ir::IdLookup& lookup,
                                    RecordSchema schema, const record::VariableLayout& node,
                                    const executor::ExecContext& ctx, executor::QueryState& state,
                                    const record::RecordView& outer) {
    eval::EvalContext ectx = executor::make_eval_context(conn, ctx, state);
    QM_ASSIGN_OR_RETURN(types::Value id, eval::eval_expr(lookup.id_expr, outer, ectx));
    // The nodes are read again after a rewind (a cross product runs its right side once per left record), so that
    // what a statement wrote between two runs shows.
    BuiltAgain::Build build = [&conn, id = std::move(id), slots = NodeSlots(node),
                               schema = std::move(schema)]() -> Result<OperatorPtr> {
        QM_ASSIGN_OR_RETURN(const std::vector<types::Node> nodes, id_lookup_nodes(conn, id));
        std::vector<Record> records;
        records.reserve(nodes.size());
        for (const types::Node& found : nodes) {
            Record record = schema.fresh_record();
            slots.fill_from_node(found, record);
            records.push_back(std::move(record));
        }
        return OperatorPtr(std::make_unique<PrecomputedRows>(schema, std::move(records)));
    };
    QM_ASSIGN_OR_RETURN(OperatorPtr rows, build());
    return OperatorPtr(std::make_unique<BuiltAgain>(std::move(rows), std::move(build)));
}

Result<OperatorPtr> build_fulltext_lookup(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                          RecordSchema schema, const record::VariableLayouts& layouts,
                                          const executor::ExecContext& ctx, executor::QueryState& state,
                                          types::MemoryBudget* budget, const record::RecordView& outer,
                                          bool takes_ids) {
    QM_ASSIGN_OR_RETURN(std::optional<std::string> needle, lookup_needle(conn, lookup, ctx, state, outer));
    return filtered_rows(conn, lookup, std::move(schema), layouts, ctx, state, std::move(needle), budget, takes_ids);
}

Result<std::uint64_t> count_fulltext_lookup(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                            RecordSchema schema, const record::VariableLayouts& layouts,
                                            const executor::ExecContext& ctx, executor::QueryState& state,
                                            types::MemoryBudget* budget) {
    QM_ASSIGN_OR_RETURN(std::optional<std::string> needle, lookup_needle(conn, lookup, ctx, state, no_bindings()));
    if (!needle) return std::uint64_t{0};
    QM_ASSIGN_OR_RETURN(const std::optional<std::string> table, answering_table(conn, lookup, *needle));
    if (table) return storage::fts::count_phrase_matches(conn, *table, *needle);
    QM_ASSIGN_OR_RETURN(OperatorPtr rows,
                        filtered_rows(conn, lookup, std::move(schema), layouts, ctx, state, std::move(needle), budget,
                                      false));
    if (ctx.interrupt != nullptr) rows = streaming::with_interrupt_poll(std::move(rows), conn);
    std::uint64_t count = 0;
    while (true) {
        QM_ASSIGN_OR_RETURN(const std::optional<Record> row, rows->next());
        if (!row) return count;
        ++count;
    }
}

Result<bool> fulltext_finds_node(storage::sqlite::Connection& conn, const ir::FullTextLookup& lookup,
                                 const types::Node& node, const executor::ExecContext& ctx, executor::QueryState& state,
                                 const record::RecordView& outer) {
    if (!lookup.label.empty() && std::find(node.labels.begin(), node.labels.end(), lookup.label) == node.labels.end()) {
        return false;
    }
    QM_ASSIGN_OR_RETURN(std::optional<std::string> needle, lookup_needle(conn, lookup, ctx, state, outer));
    if (!needle) return false;
    const types::Value* value = node.properties.find(lookup.property);
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    if (text == nullptr) return false;
    return TextProbe(lookup, std::move(*needle)).passes_text(*text);
}

}  // namespace quillmere::cypher::executor::sources
