// Query equality and ordering of values, and the type names of the evaluator's messages. Query equality is
// three-valued and numeric across integers and floats; it is not the structural equality of types::Value
// (bit patterns, used for null tests and hashing) nor the executor's sort order. All functions are pure, never
// fail, and use the same stack at any nesting depth of lists and maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "types/value.h"

namespace quillmere::cypher::eval::comparison {

// The order of two values; `Unordered` (no order) is distinct from `Equal`.
enum class Ordering : std::uint8_t { Less, Equal, Greater, Unordered };

// `=`: the Boolean true or false, or null when either side is null or a nested comparison meets a null and
// none is false. Integers equal floats numerically; floats follow IEEE (NaN never equal, 0.0 equals -0.0);
// nodes are equal by id; relationships structurally, so two bound from storage are equal only when they are
// one stored relationship (its sequence number counts, see types::Edge); times and date-times by their fields,
// not their instant.
types::Value values_equal(const types::Value& left, const types::Value& right);

// The order behind < > <= >=: numbers (NaN unordered), strings by UTF-8 bytes, Booleans, lists element by
// element (a proper prefix first), and temporal values of one kind in time order, times and date-times by
// their UTC instant. Any null, mixed kinds and kinds without an order (maps, nodes, relationships, paths,
// durations) are `Unordered`.
Ordering compare_values(const types::Value& left, const types::Value& right);

// Same node ids in order, and relationships with the same ends, type and sequence number (or none) in order
// (properties not compared).
bool paths_equal(const types::PathValue& left, const types::PathValue& right);

// The order of two lists element by element, the walk both orders share: the first element pair that
// `compare_elements` does not find `equal` decides, a pair of nested lists being walked the same way on a heap
// work list; when every pair of the common length is equal, `order_lengths` of the two lengths decides (a proper
// prefix first).
template <class Order, class CompareElements, class OrderLengths>
Order compare_lists(const types::List& left, const types::List& right, Order equal,
                    CompareElements compare_elements, OrderLengths order_lengths) {
    // One frame per open list pair; the first element pair that is not equal decides every open level.
    struct Frame {
        const types::List* left;
        const types::List* right;
        std::size_t next = 0;
    };
    std::vector<Frame> open{Frame{&left, &right}};
    while (!open.empty()) {
        Frame& top = open.back();
        if (top.next == top.left->size() || top.next == top.right->size()) {
            const Order by_length = order_lengths(top.left->size(), top.right->size());
            if (by_length != equal) return by_length;
            open.pop_back();
            continue;
        }
        const types::Value& a = (*top.left)[top.next];
        const types::Value& b = (*top.right)[top.next];
        ++top.next;
        const types::List* a_list = a.if_list();
        const types::List* b_list = b.if_list();
        if (a_list && b_list) {
            open.push_back(Frame{a_list, b_list});  // may move `top`; it is not used again this round
            continue;
        }
        const Order element = compare_elements(a, b);
        if (element != equal) return element;
    }
    return equal;
}

// "Null", "Boolean", "Integer", "Float", "String", "List", "Node", "Relationship", "Path", "Map", "Date",
// "LocalTime", "Time", "LocalDateTime", "DateTime" or "Duration".
std::string_view value_type_name(const types::Value& value);

}  // namespace quillmere::cypher::eval::comparison
