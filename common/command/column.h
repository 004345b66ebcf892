// The column-number rule for command-line arguments.
#pragma once

#include <cstdint>

namespace csv {

// Reads a column number: blanks, one sign, decimal digits up to the first other byte, all in
// wrapping 32-bit arithmetic; text without digits gives 0.
std::int32_t parse_column(const char* text);

// Tells whether the text is a plain column number: an optional sign, then decimal digits whose
// value fits 32 bits, and nothing else. Any other text is still read by parse_column.
bool is_plain_column(const char* text);

}  // namespace csv
