// The sameness of values that DISTINCT, grouping keys, count(DISTINCT), collect(DISTINCT) and UNION use. It is
// the structural equality of types::Value with one change: a float zero is one value whatever its sign, as
// `0.0 = -0.0` holds, also inside lists, maps and entities' properties. Everything else stays structural: 1 and
// 1.0 differ, a NaN equals only a NaN with the same bits, and relationships bound from storage are one key only
// when they are one stored relationship (parallel ones with equal maps are two; see types::Edge).
#pragma once

#include <cstddef>
#include <string_view>

#include "types/hash.h"
#include "types/value.h"

namespace quillmere::cypher::executor::grouping_key {

// True when `a` and `b` are one key. An equivalence relation, coarser than types::Value equality.
bool equal(const types::Value& a, const types::Value& b);

// Feeds `value` to `hasher` so that values `equal` accepts feed identical bytes. Values without a negative
// zero feed exactly what types::Value::hash feeds.
void hash(const types::Value& value, types::Hasher& hasher);

// Like hash, but a node feeds only its id and a relationship only its ends, type and sequence number: coarser, so
// it still agrees with `equal`, and cheap for entities whose properties are many. Values of one statement's read
// with equal ids are equal entities, so it separates them as well as hash does.
void hash_entity_by_id(const types::Value& value, types::Hasher& hasher);

// A string key given as its text alone (a view into a stored record, say), so that no value is made for it:
// hash_text feeds what hash feeds for the string value of `text`, and equals_text holds exactly when `held` and
// that string value are one key.
void hash_text(std::string_view text, types::Hasher& hasher);
bool equals_text(const types::Value& held, std::string_view text);

// The two as function objects, for hash containers keyed by values.
struct Hash {
    std::size_t operator()(const types::Value& value) const {
        types::Hasher hasher;
        hash(value, hasher);
        return static_cast<std::size_t>(hasher.finish());
    }
};
struct Equal {
    bool operator()(const types::Value& a, const types::Value& b) const { return equal(a, b); }
};

}  // namespace quillmere::cypher::executor::grouping_key
