// Copy, equality and debug text of clauses, generated from their field and variant tables.
#include "cypher/ast/clause.h"

#include <string>

#include "cypher/ast/generic_ops.h"

namespace quillmere::cypher::ast {

ReturnItem ReturnItem::clone() const { return detail::deep_copy(*this); }
// The comparison follows the fields() table, so a member left out of that table would not affect
// the result. The alias takes part: RETURN n holds no alias and RETURN n AS n holds "n", so the
// two differ.
bool operator==(const ReturnItem& a, const ReturnItem& b) { return detail::deep_equal(a, b); }

ReturnClause ReturnClause::clone() const { return detail::deep_copy(*this); }
bool operator==(const ReturnClause& a, const ReturnClause& b) { return detail::deep_equal(a, b); }

SortItem SortItem::clone() const { return detail::deep_copy(*this); }
// The written direction is not kept, only the flag: ORDER BY n.x and ORDER BY n.x ASC both hold
// descending = false and compare equal.
bool operator==(const SortItem& a, const SortItem& b) { return detail::deep_equal(a, b); }

WithClause WithClause::clone() const { return detail::deep_copy(*this); }
// An absent skip or limit is distinct from a written one, so WITH n and WITH n SKIP 0 are
// different clauses.
bool operator==(const WithClause& a, const WithClause& b) { return detail::deep_equal(a, b); }

UnwindClause UnwindClause::clone() const { return detail::deep_copy(*this); }
bool operator==(const UnwindClause& a, const UnwindClause& b) { return detail::deep_equal(a, b); }

OptionalMatch OptionalMatch::clone() const { return detail::deep_copy(*this); }
bool operator==(const OptionalMatch& a, const OptionalMatch& b) { return detail::deep_equal(a, b); }

IntermediateMatch IntermediateMatch::clone() const { return detail::deep_copy(*this); }
bool operator==(const IntermediateMatch& a, const IntermediateMatch& b) { return detail::deep_equal(a, b); }

IntermediateClause IntermediateClause::clone() const { return detail::deep_copy(*this); }
bool operator==(const IntermediateClause& a, const IntermediateClause& b) { return detail::deep_equal(a, b); }

Assignment Assignment::clone() const { return detail::deep_copy(*this); }
bool operator==(const Assignment& a, const Assignment& b) { return detail::deep_equal(a, b); }

SetItem SetItem::clone() const { return detail::deep_copy(*this); }
// MapOverwrite and MapMerge have the same two fields, so only the case held tells SET v = e from
// SET v += e.
bool operator==(const SetItem& a, const SetItem& b) { return detail::deep_equal(a, b); }

RemoveItem RemoveItem::clone() const { return detail::deep_copy(*this); }
bool operator==(const RemoveItem& a, const RemoveItem& b) { return detail::deep_equal(a, b); }

Clause Clause::clone() const { return detail::deep_copy(*this); }
bool operator==(const Clause& a, const Clause& b) { return detail::deep_equal(a, b); }

// These explicit instantiations emit the template's code here, for callers that see only its
// declaration; such a caller fails to link for a clause type without a line. The structs nested in
// SetItemCases, RemoveItemCases and ClauseCases have none and are printed as part of the class
// that holds them.
template void append_debug(const ReturnItem&, std::string&);
template void append_debug(const ReturnClause&, std::string&);
template void append_debug(const SortItem&, std::string&);
template void append_debug(const WithClause&, std::string&);
template void append_debug(const UnwindClause&, std::string&);
template void append_debug(const OptionalMatch&, std::string&);
template void append_debug(const IntermediateMatch&, std::string&);
template void append_debug(const IntermediateClause&, std::string&);
template void append_debug(const Assignment&, std::string&);
template void append_debug(const SetItem&, std::string&);
template void append_debug(const RemoveItem&, std::string&);
template void append_debug(const Clause&, std::string&);

}  // namespace quillmere::cypher::ast
