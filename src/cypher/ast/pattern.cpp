// Copy, equality and debug text of path patterns and of their property maps.
#include "cypher/ast/pattern.h"

#include <string>

#include "cypher/ast/generic_ops.h"

namespace quillmere::cypher::ast {

// Binds the pattern types to the generic walks of generic_ops.h: clone() goes through deep_copy,
// operator== through deep_equal, and the explicit instantiations at the end emit the debug text
// functions. No member is named here, because the field and variant tables in pattern.h decide
// what takes part.
PropertyMap PropertyMap::clone() const { return detail::deep_copy(*this); }
bool operator==(const PropertyMap& a, const PropertyMap& b) { return detail::deep_equal(a, b); }

NodePattern NodePattern::clone() const { return detail::deep_copy(*this); }
bool operator==(const NodePattern& a, const NodePattern& b) { return detail::deep_equal(a, b); }

RelPattern RelPattern::clone() const { return detail::deep_copy(*this); }
bool operator==(const RelPattern& a, const RelPattern& b) { return detail::deep_equal(a, b); }

PatternElement PatternElement::clone() const { return detail::deep_copy(*this); }
bool operator==(const PatternElement& a, const PatternElement& b) { return detail::deep_equal(a, b); }

Pattern Pattern::clone() const { return detail::deep_copy(*this); }
bool operator==(const Pattern& a, const Pattern& b) { return detail::deep_equal(a, b); }

template void append_debug(const PropertyMap&, std::string&);
template void append_debug(const NodePattern&, std::string&);
template void append_debug(const RelPattern&, std::string&);
template void append_debug(const PatternElement&, std::string&);
template void append_debug(const Pattern&, std::string&);
template void append_debug(const RelDirection&, std::string&);
// ShortestPathMode needs only debug text here: an enum class is already copied and compared by the
// built-in operations.
template void append_debug(const ShortestPathMode&, std::string&);

}  // namespace quillmere::cypher::ast
