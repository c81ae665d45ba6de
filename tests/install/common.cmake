# Helpers of the installation tests (cmake -P scripts).

# run(COMMAND... [OUTPUT var]): runs a command, fails the test on a non-zero
# status; OUTPUT takes its standard output.
function(run)
  cmake_parse_arguments(R "" "OUTPUT" "" ${ARGN})
  execute_process(COMMAND ${R_UNPARSED_ARGUMENTS} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${R_UNPARSED_ARGUMENTS}")
    message(FATAL_ERROR "command failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  expected [${expected}]\n  actual   [${actual}]")
  endif()
endfunction()

function(expect_exists path)
  if(NOT EXISTS ${path} AND NOT IS_SYMLINK ${path})
    message(FATAL_ERROR "missing: ${path}")
  endif()
endfunction()

function(expect_missing path)
  if(EXISTS ${path})
    message(FATAL_ERROR "must not be there: ${path}")
  endif()
endfunction()
