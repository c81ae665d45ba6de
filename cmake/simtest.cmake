# Tests run with the board simulator preloaded, through the generated
# launcher `simrun` (host: LD_PRELOAD; armhf: qemu-arm -E LD_PRELOAD=...).
set(NORVANE_SIMRUN ${CMAKE_BINARY_DIR}/simrun)

# norvane_add_test(<name> SOURCES ... [LIBS ...] [SIM])
# One CTest entry per GoogleTest program; SIM runs it on the simulator.
function(norvane_add_test name)
  cmake_parse_arguments(T "SIM" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} norvane_flags norvane_testsupport gmock gtest_main)
  if(T_SIM)
    add_test(NAME ${name} COMMAND ${NORVANE_SIMRUN} $<TARGET_FILE:${name}>)
    add_dependencies(${name} boardsim_preload)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()
