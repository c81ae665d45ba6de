# The release build: what the packages ship and what bench/ measures.
#
# It is the MinSizeRel build type (-Os -DNDEBUG) of any preset, made smaller
# by ordinary means: every function and object in its own section, and the
# linker dropping what nothing references. Presets `release` (host) and
# `release-armhf` (the board) select it.
set(NORVANE_RELEASE_CONFIG $<CONFIG:MinSizeRel>)
add_compile_options($<${NORVANE_RELEASE_CONFIG}:-ffunction-sections>
                    $<${NORVANE_RELEASE_CONFIG}:-fdata-sections>)
add_link_options($<${NORVANE_RELEASE_CONFIG}:LINKER:--gc-sections>
                 $<${NORVANE_RELEASE_CONFIG}:LINKER:-O1>
                 $<${NORVANE_RELEASE_CONFIG}:LINKER:--as-needed>)

# Settings of the deliverables' own targets (the tests keep the defaults).
function(norvane_release_targets)
  # The product code throws no exception: no exception or unwind tables.
  foreach(t Norvane boardtest boardtest_parse sensorProbe mbmaster nvmProg nvmprog_core nvmprog_regs)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE
        $<$<AND:${NORVANE_RELEASE_CONFIG},$<COMPILE_LANGUAGE:CXX>>:-fno-exceptions>
        $<${NORVANE_RELEASE_CONFIG}:-fno-asynchronous-unwind-tables>)
    endif()
  endforeach()
  # The board library and the board test program link the few C++ run-time
  # pieces they use (type information of the driver classes, operator
  # delete) into themselves instead of loading all of libstdc++ at every
  # start, which is most of what a Norvane command costs. The library's
  # version script keeps those pieces local.
  foreach(t Norvane boardtest)
    if(TARGET ${t})
      target_link_options(${t} PRIVATE $<${NORVANE_RELEASE_CONFIG}:-static-libstdc++>)
    endif()
  endforeach()
  # The library's calls among its own functions are bound when it is linked,
  # not looked up by the loader at every start.
  if(TARGET Norvane)
    target_link_options(Norvane PRIVATE $<${NORVANE_RELEASE_CONFIG}:LINKER:-Bsymbolic-functions>)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL norvane_release_targets)
