// A procedure resolved for a Call and the rows it gives, which the Call operator hands on.
#include "cypher/executor/streaming/procedure.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/streaming/builtin_procedures.h"

namespace quillmere::cypher::executor::streaming {

namespace {

using types::Value;

// Whether a stored column value answers an argument value.
bool stored_matches(const Value& stored, const Value& arg) {
    if (stored.is_null() || arg.is_null()) return stored.is_null() && arg.is_null();
    if (const bool* b = stored.if_bool()) return arg.if_bool() != nullptr && *arg.if_bool() == *b;
    if (const std::int64_t* i = stored.if_i64()) {
        if (const std::int64_t* j = arg.if_i64()) return *i == *j;
        if (const double* f = arg.if_f64()) return static_cast<double>(*i) == *f;
        return false;
    }
    if (const double* f = stored.if_f64()) {
        if (const double* g = arg.if_f64()) return *f == *g;  // NaN equals nothing
        if (const std::int64_t* j = arg.if_i64()) return *f == static_cast<double>(*j);
        return false;
    }
    if (const std::string* s = stored.if_string()) return arg.if_string() != nullptr && *arg.if_string() == *s;
    return stored == arg;
}

// The stored rows of a registered procedure that the arguments select: a row is kept when, for every parameter
// position the call also fills, the row lacks that parameter's column or holds a matching value there.
std::vector<Row> registered_rows(const procedure::ProcedureDef& def, const std::vector<Value>& args) {
    if (def.params.empty() || args.empty()) return def.rows;
    const std::size_t checked = std::min(def.params.size(), args.size());
    std::vector<Row> kept;
    for (const Row& stored : def.rows) {
        bool keep = true;
        for (std::size_t i = 0; i < checked && keep; ++i) {
            const auto at = stored.find(def.params[i].name);
            keep = at == stored.end() || stored_matches(at->second, args[i]);
        }
        if (keep) kept.push_back(stored);
    }
    return kept;
}

}  // namespace

Result<Procedure> Procedure::resolve(std::string_view name, const ExecContext& ctx) {
    if (!ctx.procedures.empty()) {
        if (const auto found = ctx.procedures.find(name); found != ctx.procedures.end()) {
            return Procedure(name, &found->second, found->second.outputs);
        }
    }
    std::optional<builtin_procedures::Signature> builtin = builtin_procedures::builtin_signature(name);
    if (!builtin) return messages::procedure_not_found(name);
    return Procedure(name, nullptr, std::move(builtin->outputs));
}

Result<std::vector<Row>> Procedure::rows_for_values(storage::sqlite::Connection& conn,
                                                    const std::vector<Value>& values) const {
    if (registered_ != nullptr) return registered_rows(*registered_, values);
    return execute_builtin(conn, name_, values);
}

Value yielded_value(const Row& result, const std::string& column) {
    const auto at = result.find(column);
    return at == result.end() ? Value() : at->second;
}

}  // namespace quillmere::cypher::executor::streaming
