// The usage and help texts of joinlines: written by the program, and the text its tests expect.
#pragma once

#include <string_view>

inline constexpr std::string_view kJoinlinesUsage =
    "joinlines v0.2\n"
    "Usage: joinlines file1 file2 [file3 ...]\n";

// The program's own part of its --help text; the options and the manual follow it.
inline constexpr std::string_view kJoinlinesAbout =
    "joinlines pastes files side by side: output line i joins line i of every file\n"
    "with commas, in the order the files are named. Lines leave with CR LF.\n"
    "\n"
    "Usage: joinlines file1 file2 [file3 ...]\n"
    "Example: joinlines names.csv scores.csv >both.csv\n"
    "         joinlines --quoted a.csv b.csv   (records with quoted line feeds whole)\n"
    "\n";
