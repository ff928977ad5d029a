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

// The bytes of a value holding no other values; 0 for one that does (a list, map, node, relationship or path),
// which the work list walks.
std::uint64_t flat_bytes(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::String: return sizeof(Value) + text_bytes(*value.if_string());
        case Value::Kind::DateTime: return sizeof(Value) + sizeof(temporal::CypherDateTime);
        case Value::Kind::List:
        case Value::Kind::Map:
        case Value::Kind::Node:
        case Value::Kind::Edge:
        case Value::Kind::Path: return 0;
        default: return sizeof(Value);
    }
}

// The heap bytes of a property map's entries, their flat values included; the other values are pushed on
// `pending`.
std::uint64_t map_bytes(const PropertyMap& map, std::vector<const Value*>& pending) {
    std::uint64_t bytes = map.size() * sizeof(PropertyMap::Entry);
    for (const auto& [key, value] : map) {
        bytes += text_bytes(key);
        if (const std::uint64_t flat = flat_bytes(value); flat != 0) {
            bytes += flat;
        } else {
            pending.push_back(&value);
        }
    }
    return bytes;
}

std::uint64_t node_bytes(const Node& node, std::vector<const Value*>& pending) {
    std::uint64_t bytes = node.labels.size() * sizeof(std::string);
    for (const std::string& label : node.labels) bytes += text_bytes(label);
    return bytes + map_bytes(node.properties, pending);
}

std::uint64_t edge_bytes(const Edge& edge, std::vector<const Value*>& pending) {
    return text_bytes(edge.label) + map_bytes(edge.properties, pending);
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

// Adds to `bytes` the estimate of every value on `pending` and of the values they hold, emptying it.
std::uint64_t walk_bytes(std::vector<const Value*>& pending, std::uint64_t bytes) {
    while (!pending.empty()) {
        const Value& next = *pending.back();
        pending.pop_back();
        bytes += sizeof(Value);
        switch (next.kind()) {
            case Value::Kind::String: bytes += text_bytes(*next.if_string()); break;
            case Value::Kind::List:
                // Flat elements are counted here; the others when they are taken off the work list.
                for (const Value& element : *next.if_list()) {
                    const std::uint64_t flat = flat_bytes(element);
                    if (flat != 0) {
                        bytes += flat;
                    } else {
                        pending.push_back(&element);
                    }
                }
                break;
            case Value::Kind::Map: bytes += map_bytes(*next.if_map(), pending); break;
            case Value::Kind::Node: bytes += sizeof(Node) + node_bytes(*next.if_node(), pending); break;
            case Value::Kind::Edge: bytes += sizeof(Edge) + edge_bytes(*next.if_edge(), pending); break;
            case Value::Kind::Path: {
                const PathValue& path = *next.if_path();
                bytes += sizeof(PathValue) + path.nodes.size() * sizeof(Node) +
                         path.edges.size() * sizeof(Edge);
                for (const Node& node : path.nodes) bytes += node_bytes(node, pending);
                for (const Edge& edge : path.edges) bytes += edge_bytes(edge, pending);
                break;
            }
            case Value::Kind::DateTime: bytes += sizeof(temporal::CypherDateTime); break;
            default: break;
        }
    }
    return bytes;
}

}  // namespace

std::uint64_t value_bytes(const Value& value) {
    // A value holding no other values needs no work list.
    if (const std::uint64_t flat = flat_bytes(value); flat != 0) return flat;
    std::vector<const Value*> pending{&value};
    return walk_bytes(pending, 0);
}

std::uint64_t properties_bytes(const PropertyMap& map) {
    std::vector<const Value*> pending;
    const std::uint64_t entries = map_bytes(map, pending);
    return walk_bytes(pending, entries);
}

std::uint64_t values_bytes(std::span<const Value> values) {
    std::uint64_t bytes = sizeof(std::vector<Value>);
    for (const Value& value : values) bytes += value_bytes(value);
    return bytes;
}

}  // namespace quillmere::types
