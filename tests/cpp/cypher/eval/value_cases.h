// Shared helpers of the operator and comparison tests: short builders of values (temporal ones from their
// texts) and one text for an outcome, the value's debug text or the error's display text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "temporal/types.h"
#include "types/result.h"
#include "types/text.h"
#include "types/value.h"

namespace quillmere::cypher::eval::testing {

using types::List;
using types::PropertyMap;
using types::Value;

inline const Value kNull{};

// "I64(3)", "Null", or "error: " and the display text of the error.
inline std::string outcome(const Result<Value>& result) {
    if (result.ok()) return types::debug_string(result.value());
    const types::QueryError* query = result.error().query_error();
    return "error: " + (query ? query->display() : result.error().message());
}

template <class T>
T parsed(Result<T> result) {
    if (!result.ok()) throw std::invalid_argument("test value does not parse: " + result.error().message());
    return std::move(result).value();
}

inline Value time_of(std::string_view text) { return Value(parsed(temporal::CypherTime::from_iso_string(text))); }
inline Value date_time_of(std::string_view text) {
    return Value(parsed(temporal::CypherDateTime::from_iso_string(text)));
}
inline Value local_date_time_of(std::string_view text) {
    return Value(parsed(temporal::CypherLocalDateTime::from_iso_string(text)));
}
inline Value duration(std::int64_t months, std::int64_t days, std::int64_t seconds, std::int64_t nanos) {
    return Value(temporal::CypherDuration{months, days, seconds, nanos});
}

inline types::Node node(std::uint64_t id, PropertyMap properties = {}) {
    return types::Node{types::NodeId(id), {"Person"}, std::move(properties)};
}
inline types::Edge edge(std::uint64_t src, std::uint64_t dst, std::string type, PropertyMap properties = {}) {
    return types::Edge{types::NodeId(src), types::NodeId(dst), std::move(type), std::move(properties)};
}

// A list nested `depth` levels around the single element `inner`, built without recursion.
inline Value nested_list(std::size_t depth, Value inner) {
    Value out = std::move(inner);
    for (std::size_t level = 0; level < depth; ++level) {
        List wrapper;  // not List{...}: an initializer list would copy the whole nest at every level
        wrapper.push_back(std::move(out));
        out = Value(std::move(wrapper));
    }
    return out;
}

}  // namespace quillmere::cypher::eval::testing
