// Unit tests of the command layer: the column-number rule.
#include <cstdint>

#include "column.h"
#include "gtest/gtest.h"

namespace {

// Leading whitespace, one sign, then digits up to the first other byte; no digits give 0. Values
// wrap modulo 2^32: 99999999999 less 23 * 4294967296 is 1215752191.
TEST(ParseColumn, FollowsTheColumnNumberRule) {
  const struct {
    const char* text;
    // The least value is spelled -2147483647 - 1, as 2147483648 does not fit a 32-bit int.
    std::int32_t want;
  } cases[] = {
      {"0", 0},
      {"2", 2},
      {"17", 17},
      {"007", 7},
      {"+2", 2},
      {"-3", -3},
      {" \t\n\v\f\r+2", 2},
      {"1x", 1},
      {"12 3", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"+-1", 0},
      {"--1", 0},
      {" - 1", 0},
      {"\xa0"
       "5",
       0},
      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},
      {"4294967295", -1},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967295", 1},
      {"99999999999", 1215752191},
  };
  for (const auto& c : cases) {
    // A failed row does not stop the loop, so its text must name it.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(csv::parse_column(c.text), c.want);
  }
}

}  // namespace
