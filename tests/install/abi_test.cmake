# Compares the built libNorvane.so.0 with its stored ABI description
# (abidiff): any change of the exported interface fails until the
# description is updated on purpose (scripts/update-abi.sh).
# -D: LIBRARY, STORED, HEADER (the public header)
cmake_minimum_required(VERSION 3.25)
set(update "if the change is meant, run scripts/update-abi.sh (and raise the SONAME if it breaks compatibility)")
if(NOT EXISTS ${STORED})
  message(FATAL_ERROR "no stored ABI description ${STORED}: ${update}")
endif()
execute_process(COMMAND abidiff --hf2 ${HEADER} --drop-private-types ${STORED} ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the ABI of ${LIBRARY} differs from ${STORED} (abidiff status ${rc}):\n${out}${err}\n${update}")
endif()
