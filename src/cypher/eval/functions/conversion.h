// The text form of floats that toString writes.
#pragma once

#include <string>

namespace quillmere::cypher::eval::functions {

// "inf", "-inf" and "NaN" for values that are not finite; otherwise the shortest digits that read back as the
// same double, in positional notation without an exponent, with ".0" after an integral value: "3.0", "-0.0",
// "100000000000000000000.0", "0.1", "0.0000001". Unlike the display of values, integral floats keep a point.
std::string format_float(double value);

}  // namespace quillmere::cypher::eval::functions
