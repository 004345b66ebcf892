# Makes a manual page (or the changelog) ready to ship, at build time:
#   cmake -DFORM=gzip -DPAGE=man/NAME.1 -DOUT=NAME.1.gz -P render_page.cmake
#     compressed as Debian policy asks (gzip -9n: best compression, no name or time inside);
#   cmake -DFORM=text -DGROFF=groff -DPAGE=man/NAME.1 -DOUT=NAME.txt -P render_page.cmake
#     rendered by groff as plain text with CR LF line ends, for Windows readers;
#   cmake -DFORM=crlf -DPAGE=FILE -DOUT=FILE.txt -P render_page.cmake
#     any text file with CR LF line ends, likewise.
set(status 0)
if(FORM STREQUAL "gzip")
  execute_process(COMMAND gzip -9n -c ${PAGE} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
else()
  if(FORM STREQUAL "text")
    execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                    OUTPUT_VARIABLE text RESULT_VARIABLE status)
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
