// QueryClock: the instants a statement's clock functions read. date(), datetime() and the other temporal
// constructors called without a value give "now": the plain names and their .statement forms the statement's
// start, the .transaction forms its transaction's start, so every row and every call of one statement agrees.
#pragma once

#include "temporal/instant.h"

namespace quillmere::cypher::eval {

struct QueryClock {
    temporal::Instant statement;    // when the query entry took the statement up
    temporal::Instant transaction;  // when the statement's transaction began (its own: the statement's start)
};

}  // namespace quillmere::cypher::eval
