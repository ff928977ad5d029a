// The fixture of the evaluator tests: a temporary database holding a few nodes, and one row holding a node n
// flattened, a relationship r, a map m, an integer x, a deleted node d and more, with helpers that parse
// "RETURN <expr>" and evaluate the item against that row.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/parser/mod.h"
#include "common/result_rows.h"
#include "db/database.h"
#include "storage/node/node.h"
#include "types/text.h"
#include "types/value.h"

namespace quillmere::types {
inline void PrintTo(const Value& value, std::ostream* out) { *out << debug_string(value); }
}  // namespace quillmere::types

namespace quillmere::testing {

// What a case expects: a value, or the display text of an error.
struct Expected {
    std::optional<types::Value> value;
    std::string error;

    // Implicit, so tables can write 3, "a" or a list directly.
    template <class T>
        requires std::constructible_from<types::Value, T&&>
    Expected(T&& v) : value(types::Value(std::forward<T>(v))) {}
    static Expected fails(std::string text) {
        Expected expected{types::Value()};
        expected.value.reset();
        expected.error = std::move(text);
        return expected;
    }
};

inline types::List list_of(std::initializer_list<types::Value> items) { return types::List(items); }

// The expression of the single item of "RETURN <text>", kept alive with its statement.
class ParsedExpr {
  public:
    explicit ParsedExpr(std::string_view text) : statement_(take(cypher::parser::parse("RETURN " + std::string(text)))) {
        const auto* ret = statement_.get_if<cypher::ast::ReturnStatement>();
        if (ret == nullptr || ret->return_clause.items.size() != 1) throw std::runtime_error("not one RETURN item");
        expr_ = &ret->return_clause.items.front().expr;
    }
    const cypher::ast::Expr& expr() const { return *expr_; }

  private:
    cypher::ast::Statement statement_;
    const cypher::ast::Expr* expr_;
};

class EvalTest : public ::testing::Test {
  protected:
    EvalTest() {
        alice_ = make_node({"Person"}, {{"name", "Alice"}, {"age", 42}});
        stored_ = make_node({"Admin", "Person"}, {{"name", "Stored"}, {"labels", "a property"}});
        deleted_ = make_node({"Person"}, {{"name", "Dee"}});
        const auto id = [](types::NodeId node) { return static_cast<std::int64_t>(node.value); };

        // n: a node flattened into the row as a scan binds it.
        row_.set("n", id(alice_));
        row_.set("n.name", "Alice");
        row_.set("n.age", 42);
        row_.set("n.__label", "Person");
        row_.set("n.__labels", types::Value(list_of({"Person"})));
        row_.set("n.__id", id(alice_));
        // r: a relationship bound by expansion.
        row_.set("r", "KNOWS");
        row_.set("r.since", 2020);
        row_.set("r.__src", id(alice_));
        row_.set("r.__dst", id(stored_));
        row_.set("r.__type", "KNOWS");
        row_.set("r.__edge_seq", 1);
        row_.set("m", types::Value(types::PropertyMap{{"a", 1}, {"b", "x"}}));
        row_.set("x", 5);
        row_.set("l", types::Value(list_of({1, 2, 3})));
        // d: a node deleted earlier in the statement; its columns are still there.
        row_.set("d", id(deleted_));
        row_.set("d.name", "Dee");
        row_.set("d.__label", "Person");
        row_.set("d.__labels", types::Value(list_of({"Person"})));
        row_.set("d.__id", id(deleted_));
        row_.set("d.__deleted", true);
        // s: a node held by its id alone; g: the id of a node that no longer exists.
        row_.set("s", id(stored_));
        row_.set("s.__id", id(stored_));
        row_.set("g", 999999);
        row_.set("g.__id", 999999);
        // z: what OPTIONAL MATCH binds when it finds nothing.
        row_.set("z", types::Value());
        row_.set("z.__id", types::Value());
        // Whole entity values, as UNWIND binds them.
        types::Node whole_node{types::NodeId(77), {"Robot"}, types::PropertyMap{{"name", "Bender"}}};
        row_.set("wn", types::Value(std::move(whole_node)));
        types::Edge whole_edge{alice_, stored_, "LIKES", types::PropertyMap{{"w", 0.5}}};
        row_.set("we", types::Value(std::move(whole_edge)));
    }

    types::NodeId make_node(std::vector<std::string> labels, types::PropertyMap properties) {
        return take(storage::node::create_node(db_.conn(), labels, std::move(properties)));
    }

    Result<types::Value> eval(std::string_view text, const types::PropertyMap* params = nullptr) {
        ParsedExpr parsed(text);
        cypher::eval::EvalContext context(&db_.conn(), params);
        return cypher::eval::eval_expr(parsed.expr(), row_, context);
    }

    void expect(std::string_view text, const Expected& want, const types::PropertyMap* params = nullptr) {
        SCOPED_TRACE(text);
        Result<types::Value> got = eval(text, params);
        if (want.value) {
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got.value(), *want.value);
        } else {
            ASSERT_FALSE(got.ok()) << "expected: " << want.error;
            EXPECT_EQ(got.error().message(), want.error);
        }
    }

    db::Database db_ = take(db::Database::open_memory());
    quillmere::testing::Row row_;
    types::NodeId alice_, stored_, deleted_;
};

}  // namespace quillmere::testing
