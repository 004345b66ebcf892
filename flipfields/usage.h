// The usage text of flipfields: written by the program, and the text its tests expect.
#pragma once

#include <string_view>

inline constexpr std::string_view kFlipfieldsUsage =
    "Swapping of CSV column.\n"
    "Usage: flipfields colnumber1 colnumber2 <infile.csv >outfile.csv\n"
    "\n"
    "Hit enter key.\n";
