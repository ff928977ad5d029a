// Counting a query's held memory, and the size estimate of values.
#include "types/memory_budget.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace quillmere::types {

namespace {

std::uint64_t text_bytes(const std::string& text) {
    // Short strings live inside the object; longer ones own a buffer of at least their length and a terminator.
    constexpr std::size_t kInline = 15;
    return text.size() > kInline ? text.capacity() + 1 : 0;
}

// The heap bytes of the text `value` holds (0 for any other kind): its buffer's, or a borrowed text's length.
std::uint64_t value_text_bytes(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value.repr())) return text_bytes(*text);
    const auto* shared = std::get_if<Value::LongText>(&value.repr());
    if (shared == nullptr) return 0;
    const SharedText& payload = **shared;
    return payload.is_borrowed() ? types::text_bytes(payload.size()) : text_bytes(payload.str());
}

// The heap bytes of a property map's entries beyond their values, each of which is handed to `take`.
template <class Take>
std::uint64_t map_bytes(const PropertyMap& map, const Take& take) {
    std::uint64_t bytes = map.size() * sizeof(PropertyMap::Entry);
    for (const auto& [key, value] : map) {
        bytes += text_bytes(key);
        take(value);
    }
    return bytes;
}

template <class Take>
std::uint64_t node_bytes(const Node& node, const Take& take) {
    std::uint64_t bytes = node.labels.size() * sizeof(std::string);
    for (const std::string& label : node.labels) bytes += text_bytes(label);
    return bytes + map_bytes(node.properties, take);
}

template <class Take>
std::uint64_t edge_bytes(const Edge& edge, const Take& take) {
    return text_bytes(edge.label) + map_bytes(edge.properties, take);
}

// A path's node and relationship copies with their heap bytes.
template <class Take>
std::uint64_t path_bytes(const PathValue& path, const Take& take) {
    std::uint64_t bytes = sizeof(PathValue) + path.nodes.size() * sizeof(Node) + path.edges.size() * sizeof(Edge);
    for (const Node& node : path.nodes) bytes += node_bytes(node, take);
    for (const Edge& edge : path.edges) bytes += edge_bytes(edge, take);
    return bytes;
}

}  // namespace

GraphError query_memory_exceeded(std::uint64_t bytes, std::uint64_t max_bytes) {
    return GraphError::limit_exceeded_bytes(
        "query memory", bytes, max_bytes,
        "collect, sort, group or keep distinct fewer or smaller values, or open the database with a larger "
        "`Database(path, max_query_memory_mb=...)` (0: no cap)");
}

std::uint64_t text_bytes(std::size_t length) {
    constexpr std::size_t kInline = 15;
    return length > kInline ? length + 1 : 0;
}

Status MemoryBudget::check(std::uint64_t bytes) const {
    const std::uint64_t wanted = held_ + bytes;
    if (max_bytes_ != 0 && (wanted < held_ || wanted > max_bytes_)) {
        return query_memory_exceeded(wanted < held_ ? std::numeric_limits<std::uint64_t>::max() : wanted, max_bytes_);
    }
    return ok_status();
}

Status MemoryBudget::charge(std::uint64_t bytes) {
    QM_TRY(check(bytes));
    held_ += bytes;
    return ok_status();
}

void MemoryBudget::release(std::uint64_t bytes) { held_ -= std::min(bytes, held_); }

HeldMemory& HeldMemory::operator=(HeldMemory&& other) noexcept {
    if (this != &other) {
        reset();
        budget_ = other.budget_;
        held_ = other.held_;
        other.held_ = 0;
        shared_ = std::move(other.shared_);
        other.shared_.clear();
    }
    return *this;
}

Status HeldMemory::grow(std::uint64_t bytes) {
    if (budget_ == nullptr) return ok_status();
    QM_TRY(budget_->charge(bytes));
    held_ += bytes;
    return ok_status();
}

void HeldMemory::shrink(std::uint64_t bytes) {
    const std::uint64_t given = std::min(bytes, held_);
    if (budget_ != nullptr) budget_->release(given);
    held_ -= given;
}

namespace {

// Whether `value` holds a payload on the heap that copies share (Value::payload_id).
bool has_payload(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::String: return value.if_text()->size() >= Value::kSharedTextFrom;
        case Value::Kind::List:
        case Value::Kind::Map:
        case Value::Kind::Node:
        case Value::Kind::Edge:
        case Value::Kind::Path:
        case Value::Kind::DateTime: return true;
        default: return false;
    }
}

// A walk that never stops early.
struct NoPoll {
    Status operator()() const { return ok_status(); }
};

// The bytes of `roots` and of everything they hold, walked on a heap work list so that any depth is fine. A value
// with a shared payload is counted as a Value, and its payload only when `count_payload(value)` says so; a value
// whose payload is not counted is not walked into. `poll()` is asked every kWalkPollEvery list elements and
// nested values, and its error ends the walk.
template <class CountPayload, class Poll = NoPoll>
Result<std::uint64_t> walk_bytes(std::span<const Value> roots, CountPayload&& count_payload, const Poll& poll = {}) {
    std::uint64_t bytes = 0;
    std::uint64_t walked = 0;
    const auto count_step = [&]() -> Status { return ++walked % kWalkPollEvery == 0 ? poll() : ok_status(); };
    std::vector<const Value*> pending;
    // Counts a value whose payload (if any) is not walked: text inline, or a value with no heap part.
    const auto inline_bytes = [](const Value& value) -> std::uint64_t {
        return sizeof(Value) + value_text_bytes(value);
    };
    const auto take = [&](const Value& value) {
        if (!has_payload(value)) {
            bytes += inline_bytes(value);
        } else if (!count_payload(value)) {
            bytes += sizeof(Value);
        } else {
            pending.push_back(&value);
        }
    };
    for (const Value& root : roots) take(root);
    while (!pending.empty()) {
        QM_TRY(count_step());
        const Value& next = *pending.back();
        pending.pop_back();
        bytes += sizeof(Value);
        switch (next.kind()) {
            case Value::Kind::String: bytes += value_text_bytes(next); break;
            case Value::Kind::List:
                for (const Value& element : *next.if_list()) {
                    QM_TRY(count_step());
                    take(element);
                }
                break;
            case Value::Kind::Map: bytes += map_bytes(*next.if_map(), take); break;
            case Value::Kind::Node: bytes += sizeof(Node) + node_bytes(*next.if_node(), take); break;
            case Value::Kind::Edge: bytes += sizeof(Edge) + edge_bytes(*next.if_edge(), take); break;
            case Value::Kind::Path: bytes += path_bytes(*next.if_path(), take); break;
            case Value::Kind::DateTime: bytes += sizeof(temporal::CypherDateTime); break;
            default: break;
        }
    }
    return bytes;
}

}  // namespace

std::uint64_t value_bytes(const Value& value) {
    return walk_bytes(std::span<const Value>(&value, 1), [](const Value&) { return true; }).value();
}

Result<std::uint64_t> value_bytes(const Value& value, const WalkPoll& poll) {
    return walk_bytes(std::span<const Value>(&value, 1), [](const Value&) { return true; },
                      [&poll] { return poll.poll(); });
}

std::uint64_t properties_bytes(const PropertyMap& map) {
    std::uint64_t values = 0;
    const std::uint64_t entries = map_bytes(map, [&values](const Value& value) { values += value_bytes(value); });
    return entries + values;
}

std::uint64_t values_bytes(std::span<const Value> values) {
    return sizeof(std::vector<Value>) + walk_bytes(values, [](const Value&) { return true; }).value();
}

Status HeldMemory::grow_walked(std::span<const Value> values, std::uint64_t extra, std::uint64_t counted) {
    if (budget_ == nullptr) return ok_status();
    std::uint64_t entries = 0;
    // A payload already counted here is not counted again; one that other values share when it comes is entered
    // in the table, so that the holder's later values that share it are not counted either.
    const auto count_payload = [&](const Value& value) {
        const void* payload = value.payload_id();
        if (const auto found = shared_.find(payload); found != shared_.end()) {
            ++found->second;
            return false;
        }
        if (value.payload_owners() > 1) {
            shared_.emplace(payload, 1);
            ++entries;
        }
        return true;
    };
    const std::uint64_t bytes =
        walk_bytes(values, count_payload).value() - counted + entries * kSharedEntryBytes + extra;
    if (Status charged = budget_->charge(bytes); !charged.ok()) {
        // Nothing was charged: the values leave the table with nothing given back.
        forget_values(values);
        return charged;
    }
    held_ += bytes;
    return ok_status();
}

void HeldMemory::shrink_walked(std::span<const Value> values, std::uint64_t extra) {
    if (budget_ == nullptr) return;
    shrink(forget_values(values) + extra);
}

std::uint64_t HeldMemory::forget_values(std::span<const Value> values) {
    std::uint64_t entries = 0;
    // The mirror of grow_values: a payload in the table is given back with the last of the holder's values that
    // holds it; one that was not entered was counted with its value.
    const auto count_payload = [&](const Value& value) {
        const auto found = shared_.find(value.payload_id());
        if (found == shared_.end()) return true;
        if (--found->second > 0) return false;
        shared_.erase(found);
        ++entries;
        return true;
    };
    return walk_bytes(values, count_payload).value() + entries * kSharedEntryBytes;
}

}  // namespace quillmere::types
