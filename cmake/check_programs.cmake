# Checks that every program listed in Programs.cmake has what a program must have, and names
# each piece missing:
#   cmake -DSOURCE_DIR=path -P check_programs.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Programs.cmake)
csv_check_programs(${SOURCE_DIR} ${CSV_PROGRAMS})
list(JOIN CSV_PROGRAMS ", " names)
message(STATUS "${names}: each has its folder, page, tests, fuzz harness, corpus and section")
