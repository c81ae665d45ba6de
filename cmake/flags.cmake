# Compile and link settings of the project's own targets, as INTERFACE
# targets that the targets link:
#   norvane_warnings   warnings as errors (every preset)
#   norvane_lfs        64-bit off_t (the /dev/mem map offset) and time_t on
#                      the 32-bit target
#   norvane_sanitize   ASan + UBSan (NORVANE_SANITIZE, the sanitize preset)
# At the end of the configuration every target of the project links all
# three, unless its property NORVANE_FLAGS names the ones it takes instead:
# the simulator, which stands in for the kernel, is never sanitized, and its
# interposer defines the plain and the 64-bit names side by side.
add_library(norvane_warnings INTERFACE)
target_compile_options(norvane_warnings INTERFACE -Wall -Wextra -Werror)

add_library(norvane_lfs INTERFACE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  target_compile_definitions(norvane_lfs INTERFACE _FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

option(NORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
add_library(norvane_sanitize INTERFACE)
if(NORVANE_SANITIZE)
  target_compile_options(norvane_sanitize INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(norvane_sanitize INTERFACE -fsanitize=address,undefined)
endif()

set(NORVANE_DEFAULT_FLAGS norvane_warnings norvane_lfs norvane_sanitize)

function(norvane_link_flags dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(flags ${t} NORVANE_FLAGS)
      if(NOT flags AND NOT flags STREQUAL "")
        set(flags ${NORVANE_DEFAULT_FLAGS})
      endif()
      if(flags)
        target_link_libraries(${t} PRIVATE ${flags})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    norvane_link_flags(${d})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL norvane_link_flags ${CMAKE_SOURCE_DIR})
