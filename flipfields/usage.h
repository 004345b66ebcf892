// The usage and help texts of flipfields: written by the program, and the text its tests expect.
#pragma once

#include <string_view>

inline constexpr std::string_view kFlipfieldsUsage =
    "Swapping of CSV column.\n"
    "Usage: flipfields colnumber1 colnumber2 <infile.csv >outfile.csv\n"
    "\n"
    "Hit enter key.\n";

// The program's own part of its --help text; the options and the manual follow it.
inline constexpr std::string_view kFlipfieldsAbout =
    "flipfields exchanges two columns of every line of standard input; the other\n"
    "fields stay where they are. Columns count from 0, a comma separates fields\n"
    "(see --quoted), lines leave with CR LF. With --header, the data is read as CSV\n"
    "(as with --quoted) and the first line names the columns: give names from it,\n"
    "without their quotes, for the column numbers; it is written like every line.\n"
    "\n"
    "Usage: flipfields colnumber1 colnumber2 <infile.csv >outfile.csv\n"
    "Example: flipfields 0 1 <orders.csv >swapped.csv   (the first two columns)\n"
    "         flipfields --quoted 1 2 <people.csv   (whole quoted fields)\n"
    "         flipfields --header name id <people.csv   (the columns so named)\n"
    "\n";
