// The usage and help texts of takefield: written by the program, and the text its tests expect.
#pragma once

#include <string_view>

inline constexpr std::string_view kTakefieldUsage =
    "Pickup for CSV column.\n"
    "Usage: takefield colnumber <infile.csv >outfile.csv\n"
    "\n"
    "Hit enter key.\n";

// The program's own part of its --help text; the options and the manual follow it.
inline constexpr std::string_view kTakefieldAbout =
    "takefield writes column N of every line of standard input as a line of its own.\n"
    "Columns count from 0, a comma separates fields (see --quoted), lines leave with\n"
    "CR LF. With --header, the data is read as CSV (as with --quoted) and the first\n"
    "line names the columns: give a name from it, without its quotes, for the column\n"
    "number; it is written like every line.\n"
    "\n"
    "Usage: takefield colnumber <infile.csv >outfile.csv\n"
    "Example: takefield 2 <orders.csv >amounts.csv   (the third column)\n"
    "         takefield --quoted 1 <people.csv   (\"Smith, John\" whole, quotes kept)\n"
    "         takefield --unquote 1 <people.csv  (Smith, John: its value, quotes gone)\n"
    "         takefield --header price <orders.csv   (the column named price)\n"
    "\n";
