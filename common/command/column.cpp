// The column-number rule for command-line arguments.
#include "column.h"

namespace csv {

std::int32_t parse_column(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  // Unsigned arithmetic wraps modulo 2^32 where signed overflow would be undefined.
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) value = value * 10u + (*p - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

bool is_plain_column(const char* text) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (*p == '\0') return false;
  std::uint64_t value = 0;
  for (; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > (negative ? 2147483648u : 2147483647u)) return false;
  }
  return true;
}

}  // namespace csv
