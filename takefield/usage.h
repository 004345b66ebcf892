// The usage text of takefield: written by the program, and the text its tests expect.
#pragma once

#include <string_view>

inline constexpr std::string_view kTakefieldUsage =
    "Pickup for CSV column.\n"
    "Usage: takefield colnumber <infile.csv >outfile.csv\n"
    "\n"
    "Hit enter key.\n";
