// The column-number rule for command-line arguments.
#pragma once

#include <cstdint>

namespace csv {

// Reads a column number: blanks, one sign, decimal digits up to the first other byte, all in
// wrapping 32-bit arithmetic; text without digits gives 0.
std::int32_t parse_column(const char* text);

}  // namespace csv
