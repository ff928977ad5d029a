// A single hop's read, chosen per seek from the plan's choice and the type's facts (hop_reader.h).
#include "cypher/executor/expansion/hop_reader.h"

#include <utility>

#include "stats/stats.h"
#include "storage/edge/out_edges.h"

namespace quillmere::cypher::executor::expansion {

using physical::HopRead;
using storage::edge::AdjacentEdge;
using storage::edge::RelDirection;
using storage::edge::TypeFacts;

HopReader::HopReader(storage::sqlite::Connection& conn, HopRead read, storage::edge::EdgeListing listing)
    : conn_(&conn), read_(read), cursor_(conn, listing), entries_(conn, storage::edge::EdgeListing::Neighbours) {}

void HopReader::keep_rows() {
    is_keeping_ = true;
    cursor_.keep_rows();
    entries_.keep_rows();
}

Result<const TypeFacts*> HopReader::facts_of(std::string_view type) {
    const storage::sqlite::WriteMark now = storage::sqlite::WriteMark::of(*conn_);
    if (!has_asked_ || facts_type_ != type || now != facts_mark_) {
        has_asked_ = true;
        facts_type_.assign(type);
        facts_mark_ = now;
        facts_ = storage::edge::known_type_facts(*conn_, type);
    }
    if (!facts_ && !has_learned_ && listed_count_ >= learn_check_at_) {
        // Learning reads every relationship of the graph once: worth it only once this hop has read a good share of
        // the type itself, so that the pass costs a few times what was read at most.
        QM_ASSIGN_OR_RETURN(const std::uint64_t stored, stats::get_edge_type_count(*conn_, type));
        if (listed_count_ >= stored / kLearnShare) {
            has_learned_ = true;
            QM_ASSIGN_OR_RETURN(facts_, storage::edge::type_facts(*conn_, type));
        } else {
            learn_check_at_ = stored / kLearnShare;
        }
    }
    return facts_ ? &*facts_ : nullptr;
}

Result<HopReader::Used> HopReader::choose(std::span<const std::string> types, RelDirection direction,
                                          bool tells_apart) {
    if (read_ == HopRead::Cursor || types.size() != 1) return Used::Cursor;
    const bool is_out = direction == RelDirection::Outgoing;
    if (!is_out && direction != RelDirection::Incoming) return Used::Cursor;
    if (read_ == HopRead::SourceRange && !is_out) return Used::Cursor;
    // Every neighbour the entries list has a relationship an expansion lists, and no other has one.
    if (read_ == HopRead::Neighbours) return tells_apart ? Used::Cursor : Used::Adjacency;
    QM_ASSIGN_OR_RETURN(const TypeFacts* facts, facts_of(types.front()));
    if (facts == nullptr) return Used::Cursor;
    // Without parallel relationships each listed pair is one relationship. An incoming hop reads the
    // destination's `adj_in` row, which the facts did not read: it may list a pair whose property rows no `adj_out`
    // row lists, and there only the facts' unlisted rows would show parallel ones.
    if (read_ == HopRead::Adjacency && !tells_apart && !facts->has_parallel &&
        (is_out || !facts->has_unlisted_rows)) {
        return Used::Adjacency;
    }
    if (is_out && facts->rows_are_relationships()) return Used::KeyRange;
    return Used::Cursor;
}

void HopReader::seek(types::NodeId node, std::span<const std::string> types, RelDirection direction,
                     bool tells_apart) {
    status_ = ok_status();
    listed_.clear();
    listed_properties_.clear();
    listed_at_ = 0;
    Result<Used> used = choose(types, direction, tells_apart);
    if (!used.ok()) {
        used_ = Used::KeyRange;  // an empty range holding the failure
        active_ = nullptr;
        status_ = Status(used.error());
        return;
    }
    used_ = used.value();
    active_ = used_ == Used::Cursor ? &cursor_ : used_ == Used::Adjacency ? &entries_ : nullptr;
    if (active_ != nullptr) {
        active_->seek(node, types, direction);
    } else if (Status read = read_range(node, types.front()); !read.ok()) {
        listed_.clear();
        status_ = std::move(read);
    }
}

Status HopReader::read_range(types::NodeId node, const std::string& type) {
    listed_type_.assign(type);
    const bool keeps = is_keeping_ && !carries_properties_;
    if (keeps) {
        // Any write or rollback since may have changed what a source lists.
        const storage::sqlite::WriteMark now = storage::sqlite::WriteMark::of(*conn_);
        if (now != kept_mark_ || type != kept_type_ || kept_bytes_ > storage::edge::AdjacencyCursor::kMaxKeptBytes) {
            kept_.clear();
            kept_bytes_ = 0;
            kept_mark_ = now;
            kept_type_.assign(type);
        }
        if (const auto found = kept_.find(node.value); found != kept_.end()) {
            listed_ = found->second;
            return ok_status();
        }
    }
    Status failed = ok_status();
    QM_TRY(storage::edge::visit_out_edges(
        *conn_, node, std::string_view(listed_type_), carries_properties_,
        [&](const storage::edge::OutEdge& edge) {
            listed_.push_back(AdjacentEdge{edge.dst, node, edge.dst, edge.seq});
            if (!carries_properties_) return true;
            Result<types::PropertyMap> properties = storage::edge::out_edge_properties(edge);
            if (!properties.ok()) {
                failed = Status(properties.error());
                return false;
            }
            listed_properties_.push_back(std::move(properties).value());
            return true;
        }));
    QM_TRY(failed);
    if (keeps) {
        kept_.emplace(node.value, listed_);
        // The map's node and the vector beside the edges.
        kept_bytes_ += 64 + listed_.size() * sizeof(AdjacentEdge);
    }
    return ok_status();
}

bool HopReader::valid() const { return active_ != nullptr ? active_->valid() : listed_at_ < listed_.size(); }

void HopReader::next() {
    ++listed_count_;
    if (active_ != nullptr) {
        active_->next();
    } else {
        ++listed_at_;
    }
}

const Status& HopReader::status() const { return active_ != nullptr ? active_->status() : status_; }

const AdjacentEdge& HopReader::edge() const { return active_ != nullptr ? active_->edge() : listed_[listed_at_]; }

std::string_view HopReader::type() const { return active_ != nullptr ? active_->type() : listed_type_; }

const types::PropertyMap* HopReader::properties() const {
    if (used_ != Used::KeyRange || listed_properties_.size() <= listed_at_) return nullptr;
    return &listed_properties_[listed_at_];
}

}  // namespace quillmere::cypher::executor::expansion
