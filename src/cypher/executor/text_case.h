// Lower-casing text the way the query's toLower does: the full Unicode default mapping (one character may become
// several, a final sigma takes its final form), independent of any locale.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "types/result.h"

namespace quillmere::cypher::executor::text_case {

// A reusable lower-caser. One thread at a time; open one per operator run.
class Lowerer {
  public:
    Lowerer();
    ~Lowerer();
    Lowerer(const Lowerer&) = delete;  // owns the case-mapping object
    Lowerer& operator=(const Lowerer&) = delete;

    // The lower-case form of UTF-8 text. Fails (internal error) only when the case mapping cannot be set up or
    // refuses the text, such as a text of more than about 700 million bytes.
    [[nodiscard]] Result<std::string> lower(std::string_view text) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::cypher::executor::text_case
