# Writes to SLOTS_FILE the resource file of CTest's slots (TestSlots.cmake): one for each
# processor that this process may run on, or one where nproc cannot tell.
execute_process(COMMAND nproc OUTPUT_VARIABLE slots OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT slots MATCHES "^[1-9][0-9]*$")
  set(slots 1)
endif()
file(WRITE ${SLOTS_FILE} "{\"version\": {\"major\": 1, \"minor\": 0},\n"
                         " \"local\": [{\"cores\": [{\"id\": \"0\", \"slots\": ${slots}}]}]}\n")
