# Compile and link settings, as INTERFACE targets that each target links in
# its own CMakeLists.txt:
#   norvane_warnings   -Wall -Wextra; -Werror with NORVANE_WERROR (the
#                      developer presets: never the release presets or the
#                      package builds, where a newer compiler must not break
#                      the build)
#   norvane_lfs        64-bit off_t (the /dev/mem map offset) and time_t on
#                      the 32-bit target
#   norvane_sanitize   ASan + UBSan (NORVANE_SANITIZE, the sanitize preset)
#   norvane_flags      all three: what the project's own code is built with
# The simulator, which stands in for the kernel, is never sanitized, and its
# interposer defines the plain and the 64-bit names side by side: it takes
# the pieces it needs.
option(NORVANE_WERROR "Treat warnings as errors (developer presets)" OFF)
add_library(norvane_warnings INTERFACE)
# NORVANE_WERROR_FLAG: the same for commands that run the compiler directly.
set(NORVANE_WERROR_FLAG "")
if(NORVANE_WERROR)
  set(NORVANE_WERROR_FLAG -Werror)
endif()
target_compile_options(norvane_warnings INTERFACE -Wall -Wextra ${NORVANE_WERROR_FLAG})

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
# NORVANE_ASAN_RUNTIME: the ASan runtime a launcher preloads first when a
# process that is not sanitized itself (a shell, Python) loads sanitized
# code; empty without the sanitizers.
set(NORVANE_ASAN_RUNTIME "")
if(NORVANE_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE NORVANE_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

add_library(norvane_flags INTERFACE)
target_link_libraries(norvane_flags INTERFACE norvane_warnings norvane_lfs norvane_sanitize)
