// The usage text of joinlines: written by the program, and the text its tests expect.
#pragma once

#include <string_view>

inline constexpr std::string_view kJoinlinesUsage =
    "joinlines v0.2\n"
    "Usage: joinlines file1 file2 [file3 ...]\n";
