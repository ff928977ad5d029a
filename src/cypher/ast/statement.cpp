// Copy, equality and debug text of statements, generated from their field and variant tables.
#include "cypher/ast/statement.h"

#include <string>

#include "cypher/ast/generic_ops.h"

namespace quillmere::cypher::ast {

// Binds each statement type of statement.h to the generic walks of generic_ops.h: clone() over
// deep_copy, operator== over deep_equal, and an explicit instantiation of append_debug. The
// payload structs nested in UnwindBodyCases and StatementCases have no entries of their own, since
// they are reached as parts of UnwindBody and Statement.
MatchStatement MatchStatement::clone() const { return detail::deep_copy(*this); }
// As an exact non-template match, this overload is preferred here to the constrained operator==
// template of reflect.h. Expression spans take no part, so two trees that differ only in source
// positions compare equal.
bool operator==(const MatchStatement& a, const MatchStatement& b) { return detail::deep_equal(a, b); }

CreateStatement CreateStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const CreateStatement& a, const CreateStatement& b) { return detail::deep_equal(a, b); }

MatchCreateStatement MatchCreateStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const MatchCreateStatement& a, const MatchCreateStatement& b) { return detail::deep_equal(a, b); }

MatchMergeStatement MatchMergeStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const MatchMergeStatement& a, const MatchMergeStatement& b) { return detail::deep_equal(a, b); }

DeleteStatement DeleteStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const DeleteStatement& a, const DeleteStatement& b) { return detail::deep_equal(a, b); }

SetStatement SetStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const SetStatement& a, const SetStatement& b) { return detail::deep_equal(a, b); }

RemoveStatement RemoveStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const RemoveStatement& a, const RemoveStatement& b) { return detail::deep_equal(a, b); }

MergeStatement MergeStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const MergeStatement& a, const MergeStatement& b) { return detail::deep_equal(a, b); }

// UnwindBody is described by kVariants and not by a fields() table, so the walk has to act on the
// payload it currently holds.
UnwindBody UnwindBody::clone() const { return detail::deep_copy(*this); }
bool operator==(const UnwindBody& a, const UnwindBody& b) { return detail::deep_equal(a, b); }

UnwindStatement UnwindStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const UnwindStatement& a, const UnwindStatement& b) { return detail::deep_equal(a, b); }

ReturnStatement ReturnStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const ReturnStatement& a, const ReturnStatement& b) { return detail::deep_equal(a, b); }

MultiClauseStatement MultiClauseStatement::clone() const { return detail::deep_copy(*this); }
bool operator==(const MultiClauseStatement& a, const MultiClauseStatement& b) { return detail::deep_equal(a, b); }

// A deep copy of an Explain or a Union takes in the statements nested inside it, not just the
// outer node.
Statement Statement::clone() const { return detail::deep_copy(*this); }
bool operator==(const Statement& a, const Statement& b) { return detail::deep_equal(a, b); }

// Instantiates the append_debug template of reflect.h for one type. Its body calls
// TreeOps<T>::append_debug, which reflect.h only declares, so generic_ops.h has to be included
// above. Text is added to the end of the string passed in.
template void append_debug(const MatchStatement&, std::string&);
template void append_debug(const CreateStatement&, std::string&);
template void append_debug(const MatchCreateStatement&, std::string&);
template void append_debug(const MatchMergeStatement&, std::string&);
template void append_debug(const DeleteStatement&, std::string&);
template void append_debug(const SetStatement&, std::string&);
template void append_debug(const RemoveStatement&, std::string&);
template void append_debug(const MergeStatement&, std::string&);
template void append_debug(const UnwindBody&, std::string&);
template void append_debug(const UnwindStatement&, std::string&);
template void append_debug(const ReturnStatement&, std::string&);
template void append_debug(const MultiClauseStatement&, std::string&);
template void append_debug(const Statement&, std::string&);

}  // namespace quillmere::cypher::ast
