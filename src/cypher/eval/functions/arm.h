// The arms of the built-in functions: one per name, grouped in one file per family (entity, list, string, math,
// conversion, temporal). An arm gets the call's argument expressions unevaluated and
// evaluates only those it reads, left to right.
#pragma once

#include <span>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/record/record_view.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval::functions {

using Arm = Result<types::Value> (*)(std::span<const ast::Expr> args, const record::RecordView& row,
                                     EvalContext& context);

// A lower-case function name and its arm.
struct NamedArm {
    std::string_view name;
    Arm arm;
};

// Each family's arms, defined beside them; the views point at static tables.
std::span<const NamedArm> entity_arms();
std::span<const NamedArm> list_arms();
std::span<const NamedArm> string_arms();
std::span<const NamedArm> math_arms();
std::span<const NamedArm> conversion_arms();
std::span<const NamedArm> temporal_arms();

// The arm of a lowered function name, or nullptr when no family has one (aggregates and names whose arm is not
// built).
Arm find_arm(std::string_view lowered);

}  // namespace quillmere::cypher::eval::functions
