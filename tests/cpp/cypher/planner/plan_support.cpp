// One fully populated operator of every kind.
#include "plan_support.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast_builders.h"

namespace quillmere::cypher::ir::testing {

using namespace ast::testing;

// Hand-made logical operators for planner tests, each built from a payload that build() passes to
// LogicalOp::make. sample() chooses the payload by kind and fills its inputs with scans or with
// other samples, so one call can return a small tree. The helpers in the unnamed namespace make
// the property maps, patterns and expressions that several payloads need. Nothing is shared
// between calls: each one builds new values and moves them into the operator, which the caller
// then owns. A failure at any depth leaves as a std::runtime_error.
OpPtr build(LogicalOp::Payload payload) {
    Result<OpPtr> built = LogicalOp::make(std::move(payload));
    // The check must come before value() is taken. An exception carries the failure because the
    // ASSERT_ macros of gtest compile only in functions that return void.
    if (!built.ok()) throw std::runtime_error("building a test plan failed: " + built.error().message());
    return std::move(built).value();
}

OpPtr scan(std::string label, std::string variable) { return build(Scan{std::move(label), std::move(variable)}); }

namespace {

ast::PropertyMap one_property(std::string key, ast::Expr value) {
    // An initializer list would hold const elements that can only be copied; emplacing lets the
    // key and the expression be moved in.
    std::vector<ast::PropertyMap::Entry> entries;
    entries.emplace_back(std::move(key), std::move(value));
    return ast::PropertyMap(std::move(entries));
}

// (a:Person {name: 'Ann'})-[:KNOWS]->(b)
ast::Pattern knows_pattern() {
    // Elements go in path order, node, relationship, node. Only the first node has a label and a
    // property, so the pattern holds both a full and a bare node.
    ast::Pattern pattern;
    pattern.elements.emplace_back(node("a", {"Person"}, one_property("name", str("Ann"))));
    pattern.elements.emplace_back(rel({"KNOWS"}, ast::RelDirection::Outgoing));
    pattern.elements.emplace_back(node("b"));
    // The path is named too, which the pattern text above does not show.
    pattern.path_variable = "p";
    return pattern;
}

// The variable and the value are fixed, so two lists made here differ in their key alone.
std::vector<ast::SetItem> set_items(std::string key) {
    std::vector<ast::SetItem> items;
    items.emplace_back(ast::Assignment{"a", std::move(key), i64(7)});
    return items;
}

// push_back with std::move hands both operators over, and the order of the arguments becomes the
// order of the inputs.
std::vector<OpPtr> ops_of(OpPtr first, OpPtr second) {
    std::vector<OpPtr> ops;
    ops.push_back(std::move(first));
    ops.push_back(std::move(second));
    return ops;
}

// Reads n.age > 30 whatever names the operator around it binds; each call returns a new tree, so
// no two operators share one.
ast::Expr predicate() { return bin(prop("n", "age"), ast::BinOp::Gt, i64(30)); }

}  // namespace

// Recursion goes one level deep: the kinds sampled as inputs (CreateNode, CreateEdge, Expand,
// CrossProduct, Project, Filter) use scans at most. The switch has no default, so a compiler that
// checks enum switches can point out a new kind without a case.
OpPtr sample(OpKind kind) {
    switch (kind) {
        case OpKind::SingleRow:
            return build(SingleRow{});
        case OpKind::Scan:
            return scan("Person", "n");
        case OpKind::IdLookup:
            return build(IdLookup{"n", i64(42)});
        case OpKind::IndexLookup: {
            // One key is a literal and the other a parameter, so both forms of LookupKey occur.
            // They cover two of the three listed properties, leaving `city` without a key.
            std::vector<std::pair<std::string, LookupKey>> keys;
            keys.emplace_back("name", LookupKey{LookupKey::Literal{ast::LiteralValue::String{"Ann"}}});
            keys.emplace_back("age", LookupKey{LookupKey::Param{"p"}});
            return build(IndexLookup{"Person", "n", {"name", "age", "city"}, std::move(keys), predicate()});
        }
        case OpKind::FullTextLookup:
            return build(FullTextLookup{"Doc", "d", "body", str("graph"), predicate(), 2, true});
        case OpKind::Expand:
            return build(Expand{scan("Person", "a"), "a", "b", "r", {"KNOWS", "LIKES"},
                                one_property("since", i64(2020)), 2, 5, true, ast::RelDirection::Incoming,
                                std::vector<std::string>{"s"}});
        case OpKind::CrossProduct:
            return build(CrossProduct{scan("A", "a"), scan("B", "b"), true});
        case OpKind::Filter:
            return build(Filter{scan("Person", "n"), predicate()});
        case OpKind::Project: {
            std::vector<ast::ReturnItem> items;
            // One item with an alias and one without, so both states of the optional alias are
            // present.
            items.push_back(ast::ReturnItem{prop("n", "name"), "name"});
            items.push_back(ast::ReturnItem{var("n"), std::nullopt});
            return build(Project{scan("Person", "n"), std::move(items), true});
        }
        case OpKind::Aggregate: {
            std::vector<AggregateExpr> aggregates;
            // A percentile takes a second argument, here 0.5, which an aggregate such as count(*)
            // would leave unset.
            aggregates.push_back(AggregateExpr{prop("n", "x"), "pct", ast::Expr(ast::ExprKind::Literal{
                                                                          ast::LiteralValue::F64{0.5}}),
                                               "percentileDisc", "percentileDisc(n.x, 0.5)", true,
                                               AggregateFunction::PercentileDisc});
            return build(Aggregate{scan("Person", "n"), exprs(prop("n", "city")), std::move(aggregates)});
        }
        case OpKind::Sort: {
            std::vector<ast::SortItem> items;
            items.push_back(ast::SortItem{prop("n", "name"), true});
            return build(Sort{scan("Person", "n"), std::move(items)});
        }
        case OpKind::Distinct:
            return build(Distinct{scan("Person", "n")});
        case OpKind::Skip:
            return build(Skip{scan("Person", "n"), 3});
        case OpKind::Limit:
            return build(Limit{scan("Person", "n"), 4});
        case OpKind::CreateNode:
            return build(CreateNode{{"Person", "Admin"}, "n", one_property("name", str("Bo"))});
        case OpKind::CreateEdge:
            return build(CreateEdge{"a", "b", "KNOWS", "r", one_property("w", f64(1.5))});
        case OpKind::Create:
            // The two samples may be evaluated in either order, which does not matter as they
            // share no state.
            return build(Create{scan("Person", "a"), ops_of(sample(OpKind::CreateNode), sample(OpKind::CreateEdge))});
        case OpKind::Delete:
            return build(Delete{scan("Person", "n"), exprs(var("n")), true});
        case OpKind::SetProperty: {
            std::vector<ast::Assignment> items;
            items.push_back(ast::Assignment{"n", "age", i64(31)});
            return build(SetProperty{scan("Person", "n"), std::move(items)});
        }
        case OpKind::SetLabel:
            return build(SetLabel{scan("Person", "n"), "n", {"Admin", "Staff"}});
        case OpKind::SetProperties:
            return build(SetProperties{scan("Person", "n"), "n", var("m"), true});
        case OpKind::Remove: {
            std::vector<ast::RemoveItem> items;
            // A property and a label removal together cover two alternatives of RemoveItem in one
            // operator.
            items.emplace_back(ast::RemoveItem::Property{"n", "age"});
            items.emplace_back(ast::RemoveItem::Label{"n", {"Admin"}});
            return build(Remove{scan("Person", "n"), std::move(items)});
        }
        case OpKind::Merge:
            // The keys `created` and `matched` are all that tells the two lists apart, so swapping
            // them would show.
            return build(Merge{scan("Person", "a"), knows_pattern(), set_items("created"), set_items("matched")});
        case OpKind::MaterializePath:
            // These names come from the Expand sample; renaming its variables means renaming them
            // here and in LeftOuterJoin.
            return build(MaterializePath{sample(OpKind::Expand), "p", {"a", "b"}, {"r"}});
        case OpKind::CorrelatedJoin:
            return build(CorrelatedJoin{scan("A", "a"), sample(OpKind::Expand), true});
        case OpKind::LeftOuterJoin:
            return build(LeftOuterJoin{scan("A", "a"), sample(OpKind::Expand), {"b", "r"}, predicate()});
        case OpKind::Unwind:
            return build(Unwind{scan("Person", "n"), ast::Expr(ast::ExprKind::List{exprs(i64(1), i64(2))}), "x"});
        case OpKind::Call:
            return build(Call{scan("Person", "n"), "db.labels", exprs(str("x")), {{"label", "l"}, {"count", std::nullopt}},
                              true});
        case OpKind::ShortestPath:
            // The CrossProduct sample scans `a` and `b`, the two ends named here.
            return build(ShortestPath{sample(OpKind::CrossProduct), "a", "b", "p", {"KNOWS", "LIKES"}, 6, true,
                                      ast::RelDirection::Undirected});
        case OpKind::Union:
            return build(Union{ops_of(sample(OpKind::Project), sample(OpKind::Filter)), true});
        case OpKind::CreateIndex:
            return build(CreateIndex{"Person", {"name", "age"}});
        case OpKind::DropIndex:
            return build(DropIndex{"Person", {"name"}});
        case OpKind::Eager:
            return build(Eager{scan("Person", "n")});
    }
    // Reached by a value that matches no case, which would otherwise run off the end of a function
    // that must return a value.
    throw std::runtime_error("no sample for this kind");
}

}  // namespace quillmere::cypher::ir::testing
