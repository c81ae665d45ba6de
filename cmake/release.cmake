# The release build and the settings of the deliverables.
#
# The release build is the MinSizeRel build type (-Os -DNDEBUG) of any
# preset, made smaller by ordinary means: every function and object in its
# own section, and the linker dropping what nothing references. Presets
# `release` (host) and `release-armhf` (the board) select it; it is what the
# packages ship and what bench/ measures.
set(NORVANE_RELEASE_CONFIG $<CONFIG:MinSizeRel>)

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

# norvane_hardening: the hardening of dpkg-buildflags (hardening=+all)
# except bindnow: stack protector, checked libc calls, format checks, PIE
# programs (norvane_product), read-only relocations. Lazy binding stays:
# these programs are short-lived commands that call few of the functions
# they import, and binding every import at start (-z now) costs 13-22 % more
# instructions per command (22-46 % more before main on the board).
# _FORTIFY_SOURCE needs an optimising build (not the sanitize preset's
# Debug, whose sanitizers check those calls themselves).
# norvane_stack_protector: the part of it that the simulator's preload
# library takes (it defines the checked calls itself, see sim/).
# NORVANE_HARDENING=OFF only to measure what the hardening costs.
option(NORVANE_HARDENING "Build the deliverables hardened" ON)
add_library(norvane_stack_protector INTERFACE)
add_library(norvane_hardening INTERFACE)
target_link_libraries(norvane_hardening INTERFACE norvane_stack_protector)
if(NORVANE_HARDENING)
  target_compile_options(norvane_stack_protector INTERFACE -fstack-protector-strong)
  target_link_options(norvane_stack_protector INTERFACE LINKER:-z,relro)
  target_compile_options(norvane_hardening INTERFACE
    -Wformat -Werror=format-security $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
else()
  target_compile_options(norvane_stack_protector INTERFACE -fno-stack-protector)
  target_link_options(norvane_stack_protector INTERFACE LINKER:-z,norelro)
  target_compile_options(norvane_hardening INTERFACE -U_FORTIFY_SOURCE)
endif()

# norvane_product: what every deliverable (the library, the programs and the
# static libraries they are made of) is built with, in every preset, so the
# tests run the code that ships.
add_library(norvane_product INTERFACE)
target_link_libraries(norvane_product INTERFACE norvane_flags norvane_hardening)
# The product code never reads errno after a mathematical function: those
# the compiler can do inline need no libm (--as-needed then drops it).
target_compile_options(norvane_product INTERFACE -fno-math-errno)
# Release: the product code throws no exception, so no exception or unwind
# tables; section garbage collection. libgcc is linked statically: what a
# product takes of it (the ARM division helpers, the unwinder's personality
# routine that the type information of the static C++ run-time pieces names
# but that no exception ever calls) is small, and libgcc_s then is one
# library fewer to load at every start.
target_compile_options(norvane_product INTERFACE
  $<${NORVANE_RELEASE_CONFIG}:-ffunction-sections>
  $<${NORVANE_RELEASE_CONFIG}:-fdata-sections>
  $<$<AND:${NORVANE_RELEASE_CONFIG},$<COMPILE_LANGUAGE:CXX>>:-fno-exceptions>
  $<${NORVANE_RELEASE_CONFIG}:-fno-asynchronous-unwind-tables>)
target_link_options(norvane_product INTERFACE
  $<${NORVANE_RELEASE_CONFIG}:LINKER:--gc-sections>
  $<${NORVANE_RELEASE_CONFIG}:LINKER:-O1>
  $<${NORVANE_RELEASE_CONFIG}:LINKER:--as-needed>
  $<${NORVANE_RELEASE_CONFIG}:-static-libgcc>)

# norvane_product(<target> [STATIC_CXX_RUNTIME])
# Marks a target as part of a deliverable. STATIC_CXX_RUNTIME (release):
# the few C++ run-time pieces the target uses (type information of the
# driver classes) are linked into it instead of loading all of libstdc++ at
# every start, which is most of what a short command costs.
function(norvane_product target)
  cmake_parse_arguments(P "STATIC_CXX_RUNTIME" "" "" ${ARGN})
  target_link_libraries(${target} PRIVATE norvane_product)
  set_target_properties(${target} PROPERTIES NORVANE_PRODUCT ON)
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ${NORVANE_HARDENING})
    if(NOT NORVANE_HARDENING)
      target_compile_options(${target} PRIVATE -fno-pie)
    endif()
  endif()
  if(P_STATIC_CXX_RUNTIME)
    target_link_options(${target} PRIVATE $<${NORVANE_RELEASE_CONFIG}:-static-libstdc++>)
  endif()
endfunction()
