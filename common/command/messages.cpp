// Lines on standard error, built in a fixed buffer so that reporting needs no memory.
#include "messages.h"

#include <algorithm>
#include <cstring>

#include "textout.h"

namespace csv {

const char* program_name = "";

namespace {

// A message leaves in one write where it fits; a longer one (a very long file name) leaves in
// several.
constexpr std::size_t kMessage = 1024;

}  // namespace

void set_program_name(const char* name) {
  program_name = name;
  textio::report = write_message;
}

void write_message(std::initializer_list<std::string_view> parts) {
  char msg[kMessage];
  std::size_t len = 0;
  auto add = [&](std::string_view text) {
    while (!text.empty()) {
      if (len == kMessage) {
        textio::write_err(msg, len);
        len = 0;
      }
      const std::size_t n = std::min(text.size(), kMessage - len);
      std::memcpy(msg + len, text.data(), n);
      len += n;
      text.remove_prefix(n);
    }
  };
  add(program_name);
  add(": ");
  for (std::string_view part : parts) add(part);
  add("\n");
  textio::write_err(msg, len);
}

}  // namespace csv
