# A manual page made of a program's own --help text, gzipped for the package.
#   cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=v -DOUT=file.1.gz -P manpage.cmake
set(ENV{ASAN_OPTIONS} detect_leaks=0)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
# roff: a backslash is written \e; a line starting with . or ' needs \& first.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER ${NAME} upper)
file(WRITE ${OUT}.tmp
  ".TH ${upper} 1 \"\" \"${VERSION}\" \"ZQ Cash Server\"\n"
  ".SH NAME\n${NAME} \\- ${SUMMARY}\n"
  ".SH DESCRIPTION\n"
  "What \\fB${NAME} \\-\\-help\\fR prints:\n"
  ".PP\n.nf\n${help}.fi\n"
  ".SH SEE ALSO\n"
  "The documentation in /usr/share/doc/zq-cash-server.\n")
execute_process(COMMAND gzip -n -9 -c ${OUT}.tmp OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
file(REMOVE ${OUT}.tmp)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()
