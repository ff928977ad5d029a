// Plan texts with create operators for the statement-planning tests.
#include "statement_support.h"

#include <vector>

#include <fmt/format.h>

#include "pattern_support.h"

namespace quillmere::cypher::planner::testing {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// The leading space belongs to the suffix, so callers append it straight after a label or type,
// and an empty map leaves no trace. One entry gives " {name: $name}".
std::string map_suffix(const ast::PropertyMap& map) {
    if (map.empty()) return "";
    std::vector<std::string> parts;
    for (const auto& [key, value] : map) parts.push_back(key + ": " + expr_text(value));
    return " {" + joined(parts, ", ") + "}";
}

// The line of one operator: create and index operators here, every other kind as plan_text prints it.
std::string line_of(const ir::LogicalOp& op) {
    if (const auto* x = op.get_if<ir::CreateNode>()) {
        std::string line = "CreateNode " + x->variable.value_or("?");
        // The first label is told by its address, which is why the loop binds by reference; labels
        // P and Q give " :P:Q".
        for (const std::string& label : x->labels) line += (&label == &x->labels.front() ? " :" : ":") + label;
        return line + map_suffix(x->properties);
    }
    if (const auto* x = op.get_if<ir::CreateEdge>()) {
        return "CreateEdge (" + x->src + ")-[" + x->variable.value_or("") + ":" + x->rel_type +
               map_suffix(x->properties) + "]->(" + x->dst + ")";
    }
    if (const auto* x = op.get_if<ir::CreateIndex>()) return "CreateIndex :" + x->label + "(" + joined(x->properties, ",") + ")";
    if (const auto* x = op.get_if<ir::DropIndex>()) return "DropIndex :" + x->label + "(" + joined(x->properties, ",") + ")";
    if (const auto* x = op.get_if<ir::Union>()) return x->all ? "Union all" : "Union";
    std::string text = plan_text(op);
    // plan_text renders the whole subtree, but statement_plan_text visits the inputs itself, so
    // only the first line is kept. A text of one line has no newline, and substr up to npos
    // returns it whole.
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string statement_plan_text(const ir::LogicalOp& plan) {
    struct Entry {
        const ir::LogicalOp* op;  // null: the "ops:" heading of a Create
        std::size_t depth;
    };
    std::vector<std::string> lines;
    std::vector<Entry> pending{{&plan, 0}};
    while (!pending.empty()) {
        Entry entry = pending.back();
        pending.pop_back();
        if (entry.op == nullptr) {
            lines.push_back(std::string(entry.depth * 2, ' ') + "ops:");
            continue;
        }
        lines.push_back(std::string(entry.depth * 2, ' ') + line_of(*entry.op));
        std::vector<const ir::LogicalOp*> inputs = entry.op->inputs();
        for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) pending.push_back({*input, entry.depth + 1});
        if (const auto* create = entry.op->get_if<ir::Create>()) {
            for (auto op = create->ops.rbegin(); op != create->ops.rend(); ++op) pending.push_back({op->get(), entry.depth + 2});
            pending.push_back({nullptr, entry.depth + 1});
        }
    }
    return joined(lines, "\n");
}

}  // namespace quillmere::cypher::planner::testing
