// The executor's error texts, one named builder each; executor modules append their own here so every text lives
// in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "types/error.h"

namespace quillmere::cypher::executor::messages {

// A query error with an explicit kind, code and phase, no hint and no position.
inline types::GraphError query_error(types::QueryErrorKind kind, types::QueryErrorCode code, types::QueryPhase phase,
                                     std::string message) {
    return types::GraphError::query_error(
        types::QueryError{kind, code, phase, std::move(message), std::nullopt, std::nullopt});
}

// An operator whose execution a later piece of work brings. The query fails; nothing is made up.
inline types::GraphError not_built(std::string_view what) {
    return types::GraphError::query(types::QueryPhase::Runtime, types::QueryErrorCode::Other,
                                    fmt::format("internal error: execution of {} is not built yet", what));
}

// CREATE: a relationship end that neither the input row nor an earlier element of the pattern binds.
inline types::GraphError unbound_variable(std::string_view name) {
    return types::GraphError::semantic(fmt::format("unbound variable: {}", name));
}

}  // namespace quillmere::cypher::executor::messages
