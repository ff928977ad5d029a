// The argument layout of a subquery (subplan_argument.h).
#include "cypher/physical/subplan_argument.h"

#include <algorithm>
#include <set>
#include <vector>

#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"

namespace quillmere::cypher::physical {

namespace {

// The size test comes first so that the index of the dot cannot wrap, and it asks for at least one
// character before the dot: "n.__entity" passes, ".__entity" and "__entity" do not.
bool is_entity_column(std::string_view column) {
    return column.size() > record::kEntityKey.size() + 1 && column.ends_with(record::kEntityKey) &&
           column[column.size() - record::kEntityKey.size() - 1] == '.';
}

// Has static lifetime because properties_read returns a reference to it when there is nothing to
// look up.
const std::set<std::string> kNoProperties;

const std::set<std::string>& properties_read(const SubplanReads& reads, std::string_view variable) {
    if (reads.refs == nullptr) return kNoProperties;
    const auto found = reads.refs->find(variable);
    return found != reads.refs->end() ? found->second : kNoProperties;
}

}  // namespace

bool takes_column(const SubplanReads& reads, std::string_view column) {
    if (reads.is_comprehension && column.starts_with("_anon_")) return false;
    // The search relies on `arguments` being sorted; out of order, a variable that is read could
    // be missed and its columns dropped.
    return std::binary_search(reads.arguments.begin(), reads.arguments.end(), variable_of(column));
}

record::RecordSchema subplan_argument(const SubplanReads& reads, const record::RecordSchema& base,
                                      std::span<const std::string> elements) {
    record::RecordSchema schema;
    // Views of the row's names rather than of `schema`, which grows while the loops below read
    // them.
    std::vector<std::string_view> taken;
    for (const std::string& name : base.names()) {
        const std::string_view variable = variable_of(name);
        // An element hides a row variable of the same name: with element "x", the row's "x" and
        // "x.age" are both left out and "x" is added once, after the loop.
        if (std::find(elements.begin(), elements.end(), variable) != elements.end()) continue;
        if (!takes_column(reads, name)) continue;
        schema.add(name);
        taken.push_back(name);
    }
    for (const std::string& element : elements) schema.add(element);
    record::KeyBuffer key;
    for (const std::string_view name : taken) {
        if (!is_entity_column(name)) continue;
        const std::string_view variable = variable_of(name);
        for (const std::string& property : properties_read(reads, variable)) {
            if (record::is_reserved_property(property)) continue;
            const std::string_view column = key.set(variable, property);
            // The row may already have brought the column: with "n.__entity" and "n.name" taken
            // and `name` and `age` read, only "n.age" is added.
            if (!schema.contains(column)) schema.add(column);
        }
    }
    if (!reads.is_comprehension) return schema;
    for (const std::string_view name : taken) {
        if (name.find('.') != std::string_view::npos) continue;
        const auto has_key = [&](std::string_view suffix) { return schema.contains(key.set(name, suffix)); };
        // One key already in `schema` is enough to leave the variable as the row laid it out.
        if (has_key("__id") || has_key("__label") || has_key("__labels") || has_key(record::kEntityKey) ||
            has_key("__src")) {
            continue;
        }
        for (const std::string_view suffix : {std::string_view("__id"), std::string_view("__label"),
                                              std::string_view("__labels"), record::kEntityKey}) {
            // Needs no duplicate check, as the test above has just ruled out all four keys.
            schema.add(key.set(name, suffix));
        }
        for (const std::string& property : properties_read(reads, name)) {
            if (record::is_reserved_property(property)) continue;
            const std::string_view column = key.set(name, property);
            if (!schema.contains(column)) schema.add(column);
        }
    }
    return schema;
}

}  // namespace quillmere::cypher::physical
