# Makes a manual page (or the changelog) ready to ship, at build time:
#   cmake -DFORM=gzip -DPAGE=man/NAME.1 -DOUT=NAME.1.gz -P render_page.cmake
#     compressed as Debian policy asks (gzip -9n: best compression, no name or time inside);
#   cmake -DFORM=text -DGROFF=groff -DPAGE=man/NAME.1 -DOUT=NAME.txt -P render_page.cmake
#     rendered by groff as plain text with CR LF line ends, for Windows readers: the register
#     windows set to 1 picks the page's passages on what holds there (the exit status, cmd and
#     PowerShell, /?) in place of the Unix ones;
#   cmake -DFORM=crlf -DPAGE=FILE -DOUT=FILE.txt -P render_page.cmake
#     any text file with CR LF line ends, likewise.
set(status 0)
if(FORM STREQUAL "gzip")
  execute_process(COMMAND gzip -9n -c ${PAGE} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
else()
  if(FORM STREQUAL "text")
    # A warning fails the render, as it fails the Unix page's test (man_test.sh).
    execute_process(COMMAND ${GROFF} -ww -man -Tascii -P-cbou -rwindows=1 ${PAGE}
                    OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
    if(status EQUAL 0 AND NOT warnings STREQUAL "")
      set(status "groff warns: ${warnings}")
    endif()
  else()
    file(READ ${PAGE} text)
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
endif()
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${PAGE}: ${FORM} failed (${status})")
endif()
