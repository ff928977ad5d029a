// Descriptions of callable procedures: their parameters and output columns. The executor keeps the registry of a
// query's procedures and hands it to the planner entry; CALL planning reads signatures from it. Plain data, no
// behaviour, so both layers can include it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "types/value.h"

namespace quillmere::cypher::procedure {

// One parameter or output column: its name and a type text such as "STRING?" or "INTEGER?" (a trailing "?"
// marks a nullable type).
struct ProcParam {
    std::string name;
    std::string type;

    friend bool operator==(const ProcParam&, const ProcParam&) = default;
};

// A registered procedure: its name as CALL writes it (dotted, compared byte by byte), its parameters in call
// order, its output columns in YIELD order, and its stored result rows (column name to value).
struct ProcedureDef {
    using Row = std::map<std::string, types::Value, std::less<>>;

    std::string name;
    std::vector<ProcParam> params;
    std::vector<ProcParam> outputs;
    std::vector<Row> rows;

    friend bool operator==(const ProcedureDef&, const ProcedureDef&) = default;
};

// Procedure name to its definition. Ordered, with lookup by std::string_view without a copy.
using ProcedureRegistry = std::map<std::string, ProcedureDef, std::less<>>;

}  // namespace quillmere::cypher::procedure
