# GoogleTest from the Debian source package, built inside this build so the
# cross build needs no armhf test packages.
set(NORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${NORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources do not build warning-free everywhere. They take
# the project's sanitizers and 64-bit types, not its warnings.
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w)
    target_link_libraries(${t} PRIVATE norvane_lfs norvane_sanitize)
  endif()
endforeach()
include(GoogleTest)
