# Every preset builds with warnings as errors.
add_compile_options(-Wall -Wextra -Werror)

# On the 32-bit target off_t (the /dev/mem map offset) and time_t must be 64-bit.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

option(NORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(NORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
