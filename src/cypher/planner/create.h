// CREATE planning: the create operators of one CREATE pattern (CreateNode and CreateEdge, every node named,
// written or generated), and a later CREATE clause folded into the one before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::pattern {

// The create operators of one pattern's elements, in execution order: each end node's CreateNode before the
// CreateEdge that uses it; an Incoming relationship runs from the later node to the earlier one. An anonymous
// node raises `counter` by one and is named "__anon_{counter}". A written node name goes into `created`; a name
// already there (or in `bound`, the variables the statement's MATCH binds) is a reused node: written bare, it
// builds nothing for a name in `created` and a CreateNode for a name only in `bound` (the executor uses the bound
// node); written with labels or properties it is refused, since those would be silently lost. Relationship
// variables and generated names never enter `created`. Errors: "variable `{}` already bound" (SyntaxError,
// VariableAlreadyBound, parse); "variable-length relationships are not allowed in CREATE" (SyntaxError,
// CreatingVarLength, parse); "relationship must be followed by a node" and "edge without source node"
// (SemanticError, Other, semantic analysis). On error the operators built are dropped; `created` and `counter`
// may have advanced.
[[nodiscard]] Result<std::vector<ir::OpPtr>> plan_create_pattern_with_counter(
    std::span<const ast::PatternElement> elements, validation::Scope& created, std::uint64_t& counter,
    const validation::Scope& bound = {});

}  // namespace quillmere::cypher::planner::pattern

namespace quillmere::cypher::planner::statement {

// True when `plan` is a Create over a SingleRow: it runs its elements once.
bool is_create_without_input(const ir::LogicalOp& plan);

// A later CREATE clause's elements `ops` appended to `first` (owned), a Create is_create_without_input accepts.
// Over its one row the later clause runs once, right after the earlier: the Create makes the same entities in the
// same order, and the values of `ops` see what the earlier clause made, as the later clause's would. So a chain of
// CREATE clauses plans as one operator, however long, instead of one Create per clause, each over the clauses
// before it. Never fails.
[[nodiscard]] ir::OpPtr append_creates(ir::OpPtr first, std::vector<ir::OpPtr> ops);

}  // namespace quillmere::cypher::planner::statement
