# CTest runs as many tests at once as there are processors that it may run on: the test
# presets give it a number of jobs that no machine reaches and the resource file written
# here, with a slot for each processor, and every test takes one slot (RESOURCE_GROUPS
# ${CSV_TEST_SLOT}). The file is written anew each time CTest reads the tests, from what
# `nproc` counts then (count_slots.cmake), so that under `taskset -c 0` one test runs at a
# time however the build was configured. Without the file (a plain `ctest -j N`) slots are
# not counted.
set(CSV_TEST_SLOT cores:1)

# Has CTest write the resource file as it reads the tests of this directory, and writes it
# now, so that it is there before any run.
function(csv_count_test_slots)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/count_slots.cmake)
  file(WRITE ${script} "set(SLOTS_FILE ${PROJECT_BINARY_DIR}/cores.json)\n"
                       "include(${PROJECT_SOURCE_DIR}/cmake/count_slots.cmake)\n")
  include(${script})
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Gives each test added in this directory that takes no slot yet its slot.
function(csv_give_test_slots)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(NOT groups)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS ${CSV_TEST_SLOT})
    endif()
  endforeach()
endfunction()
