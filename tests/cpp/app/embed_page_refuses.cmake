# Runs the page-embedding step on a copy of the built page with one change: it must fail with
# the expected message, so the build stops instead of embedding the wrong page.
# -D TOOL=<embed tool> -D BROTLI=<brotli> -D DIST=<built page> -D WORK=<scratch folder>
# -D CHANGE=extra|missing
file(REMOVE_RECURSE ${WORK})
file(COPY ${DIST}/ DESTINATION ${WORK}/dist)
if(CHANGE STREQUAL "extra")
  file(WRITE ${WORK}/dist/assets/leftover.js "console.log('not part of the page')")
  set(expected "unexpected file in the page: /assets/leftover.js")
elseif(CHANGE STREQUAL "missing")
  file(REMOVE ${WORK}/dist/assets/index-CuLzIdAs.css)
  set(expected "missing page file /assets/index-CuLzIdAs.css")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${TOOL} ${BROTLI} ${WORK}/dist
          ${WORK}/embedded.cpp
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "the page was embedded although ${CHANGE}")
endif()
string(FIND "${errors}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected \"${expected}\", got: ${errors}")
endif()
