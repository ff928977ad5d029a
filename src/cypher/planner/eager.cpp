// The placement of Eager operators under writes and the rows a writing statement's root drops.
#include "cypher/planner/eager.h"

#include <algorithm>
#include <utility>

#include "cypher/planner/input_reads.h"

namespace quillmere::cypher::planner::eager {

namespace {

Result<ir::OpPtr> held(ir::OpPtr input) { return ir::LogicalOp::make(ir::Eager{std::move(input)}); }

// True when one of `ops` creates a node: a CreateNode whose variable the input does not bind.
bool creates_nodes(std::span<const ir::OpPtr> ops, const validation::Scope& bound) {
    return std::any_of(ops.begin(), ops.end(), [&bound](const ir::OpPtr& op) {
        const auto* node = op->get_if<ir::CreateNode>();
        return node != nullptr && !(node->variable && bound.contains(*node->variable));
    });
}

}  // namespace

Result<ir::OpPtr> update_input(ir::OpPtr input) {
    if (input_reads(*input) == InputReads::Nothing) return input;
    return held(std::move(input));
}

Result<ir::OpPtr> create_input(ir::OpPtr input, std::span<const ir::OpPtr> ops, const validation::Scope& bound) {
    const InputReads reads = input_reads(*input);
    if (reads == InputReads::Nothing || (reads == InputReads::Nodes && !creates_nodes(ops, bound))) return input;
    return held(std::move(input));
}

void drop_root_rows(ir::LogicalOp& plan) {
    std::visit(
        [](auto& payload) {
            if constexpr (requires { payload.rows_dropped; }) payload.rows_dropped = true;
        },
        plan.payload());
}

}  // namespace quillmere::cypher::planner::eager
