// The fixture of the math and conversion tests: the evaluator fixture with parameters for values no literal
// writes ($nz negative zero, $min the least integer, $date, $dur), and cases compared by their outcome text.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/eval/eval_fixture.h"
#include "cypher/eval/value_cases.h"

namespace quillmere::testing {

// An expression and the debug text of its value, or "error: " and the error's display text.
struct OutcomeCase {
    std::string_view text;
    std::string want;
};

class NumberTest : public EvalTest {
  protected:
    NumberTest() {
        params_.insert_or_assign("nz", types::Value(-0.0));
        params_.insert_or_assign("min", types::Value(std::numeric_limits<std::int64_t>::min()));
        params_.insert_or_assign("date", types::Value(temporal::CypherDate{2024, 1, 5}));
        params_.insert_or_assign("dur", cypher::eval::testing::duration(14, 3, 3725, 500'000'000));
    }

    void check(const OutcomeCase& c) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cypher::eval::testing::outcome(eval(c.text, &params_)), c.want);
    }

    types::PropertyMap params_;
};

}  // namespace quillmere::testing
