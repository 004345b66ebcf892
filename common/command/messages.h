// Lines on standard error: "NAME: " and a message. They depend on the system layer alone, so
// that any part of the program can report.
#pragma once

#include <initializer_list>
#include <string_view>

namespace csv {

// The name that starts the program's messages on standard error; set by main, through
// set_program_name.
extern const char* program_name;

// Sets the program's name, and makes the layers below report through write_message, so that
// their messages start with it too.
void set_program_name(const char* name);

// Writes "NAME: ", the parts and an LF to standard error, at once (nothing is held). A write
// that fails is given up: there is nowhere left to report it.
void write_message(std::initializer_list<std::string_view> parts);

}  // namespace csv
