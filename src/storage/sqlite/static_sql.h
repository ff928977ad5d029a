// A statement text fixed at compile time. The statement cache finds such a text by its address alone, with no
// pass over its characters, so the statements that run on every graph operation are found at the cost of a
// pointer lookup.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmere::storage::sqlite {

class StaticSql {
  public:
    // Only a string literal or another character array with static storage is accepted: the constructor runs
    // at compile time, where an array on the stack cannot be referred to. The text ends at its one NUL, so
    // the address alone determines it. Explicit, so that a literal passed where a text is expected still
    // means a plain text.
    template <std::size_t N>
    consteval explicit StaticSql(const char (&text)[N]) : text_(text, N - 1) {
        if (N < 2 || text[N - 1] != '\0') throw "a statement text is a non-empty, NUL-terminated literal";
        for (std::size_t at = 0; at + 1 < N; ++at) {
            if (text[at] == '\0') throw "a statement text holds no NUL before its end";
        }
    }

    // Valid for the whole run; its address identifies the text.
    constexpr std::string_view text() const { return text_; }

  private:
    std::string_view text_;
};

}  // namespace quillmere::storage::sqlite
