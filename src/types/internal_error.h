// The one exception type of the engine: a broken internal invariant (a programming error, never bad input).
// It never crosses the binding: every entry point there turns it into a Python exception.
#pragma once

#include <stdexcept>
#include <string>

namespace quillmere {

class InternalError : public std::logic_error {
  public:
    explicit InternalError(const std::string& what) : std::logic_error(what) {}
};

}  // namespace quillmere
