# Installation and Debian packages.
#
# Components, one per Debian package (scripts/debs.sh builds them):
#   Library           libNorvane.so.0                           libnorvane0
#   Programs          the programs, their manual pages           norvane
#   Development       header, libNorvane.so link, pkg-config     norvane-dev
#                     file, CMake package, library manual page
#   Simulator         boardsim, its manual page                  norvane-boardsim
#   SimulatorPreload  the simulator's preload library            norvane-boardsim-preload
# Each program is installed once its target exists.

set(NORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Norvane)
set(NORVANE_INSTALL_DIR ${CMAKE_CURRENT_LIST_DIR}/install)
# boardsim finds the preload library of each architecture in
# ../lib/<triplet>/norvane-boardsim beside itself: a private library, out of
# the loader's search path.
set(NORVANE_INSTALL_SIMDIR ${CMAKE_INSTALL_LIBDIR}/norvane-boardsim)

# ---- library ---------------------------------------------------------------
# The header is named relative to the library's folder; installed from
# here it needs its full path.
get_target_property(src_dir Norvane SOURCE_DIR)
get_target_property(headers Norvane PUBLIC_HEADER)
list(TRANSFORM headers PREPEND ${src_dir}/ REGEX "^[^/]")
set_target_properties(Norvane PROPERTIES PUBLIC_HEADER "${headers}")
install(TARGETS Norvane EXPORT NorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
    NAMELINK_COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# ---- programs: administration tools of the board, run as root ----------------
set(NORVANE_PROGRAMS "")
foreach(t boardtest sensorProbe nvmProg)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT Programs)
    get_target_property(out ${t} OUTPUT_NAME)
    if(NOT out)
      set(out ${t})
    endif()
    list(APPEND NORVANE_PROGRAMS ${out})
  endif()
endforeach()

# ---- simulator -----------------------------------------------------------------
if(TARGET boardsim_tool AND TARGET boardsim_preload)
  install(TARGETS boardsim_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Simulator)
  install(TARGETS boardsim_preload LIBRARY DESTINATION ${NORVANE_INSTALL_SIMDIR} COMPONENT SimulatorPreload)
endif()

# ---- CMake package ---------------------------------------------------------------
include(CMakePackageConfigHelpers)
install(EXPORT NorvaneTargets NAMESPACE Norvane::
  DESTINATION ${NORVANE_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${NORVANE_INSTALL_DIR}/NorvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/install/NorvaneConfig.cmake
  INSTALL_DESTINATION ${NORVANE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/install/NorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install/NorvaneConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/install/NorvaneConfigVersion.cmake
  DESTINATION ${NORVANE_INSTALL_CMAKEDIR} COMPONENT Development)

# ---- pkg-config ----------------------------------------------------------------------
# The prefix is the one of the installation (cmake --install --prefix, the
# package's /usr), so the file is written when installing.
install(CODE "
  set(NORVANE_PC_TEMPLATE \"${NORVANE_INSTALL_DIR}/norvane.pc.in\")
  set(NORVANE_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(NORVANE_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(NORVANE_PC_VERSION \"${PROJECT_VERSION}\")
  include(\"${NORVANE_INSTALL_DIR}/write-pc.cmake\")
" COMPONENT Development)

# ---- manual pages (compressed, as Debian ships them) ---------------------------------------
set(NORVANE_MAN_SOURCE ${PROJECT_SOURCE_DIR}/doc/man)
set(NORVANE_MAN_BUILD ${CMAKE_CURRENT_BINARY_DIR}/man)
function(norvane_install_man page section component)
  set(src ${NORVANE_MAN_SOURCE}/${page}.${section})
  set(gz ${NORVANE_MAN_BUILD}/${page}.${section}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVANE_MAN_BUILD}
    COMMAND gzip -9n -c ${src} > ${gz}
    DEPENDS ${src} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY NORVANE_MAN_OUTPUTS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
norvane_install_man(libNorvane 3 Development)
foreach(p ${NORVANE_PROGRAMS})
  if(EXISTS ${NORVANE_MAN_SOURCE}/${p}.8)
    norvane_install_man(${p} 8 Programs)
  endif()
endforeach()
if(TARGET boardsim_tool)
  norvane_install_man(boardsim 1 Simulator)
endif()
get_property(man_outputs GLOBAL PROPERTY NORVANE_MAN_OUTPUTS)
add_custom_target(norvane_man ALL DEPENDS ${man_outputs})

# ---- Debian packages (scripts/debs.sh) ------------------------------------------------------
# Each package's documents: copyright and the changelog, compressed as
# Debian ships them (identical on every architecture).
set(NORVANE_DEB_MAINTAINER "Norvane board software <board-software@norvane.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(NORVANE_DEB_PACKAGES "")
foreach(entry libnorvane0:Library norvane:Programs norvane-dev:Development
              norvane-boardsim:Simulator norvane-boardsim-preload:SimulatorPreload)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 pkg)
  list(GET entry 1 comp)
  if(comp MATCHES "^Simulator" AND NOT TARGET boardsim_tool)
    continue()
  endif()
  # The boardsim command is packaged from the build machine's build; each
  # architecture's build packages its preload library.
  if(comp STREQUAL "Simulator" AND CMAKE_CROSSCOMPILING)
    continue()
  endif()
  list(APPEND NORVANE_DEB_PACKAGES ${pkg}:${comp})
  set(NORVANE_DEB_PACKAGE ${pkg})
  set(doc ${CMAKE_CURRENT_BINARY_DIR}/install/${pkg})
  configure_file(${NORVANE_INSTALL_DIR}/changelog.in ${doc}/changelog @ONLY)
  add_custom_command(OUTPUT ${doc}/changelog.gz
    COMMAND gzip -9n -c ${doc}/changelog > ${doc}/changelog.gz
    DEPENDS ${doc}/changelog VERBATIM)
  add_custom_target(norvane_changelog_${pkg} ALL DEPENDS ${doc}/changelog.gz)
  install(FILES ${NORVANE_INSTALL_DIR}/copyright ${doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${comp})
endforeach()

# What scripts/debs.sh needs to know of this build.
execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE NORVANE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(NORVANE_DEB_SYSROOT_LIBDIR "")
if(CMAKE_CROSSCOMPILING)
  set(NORVANE_DEB_SYSROOT_LIBDIR ${NORVANE_SYSROOT}/lib)
endif()
string(REPLACE ";" " " NORVANE_DEB_PACKAGES_TEXT "${NORVANE_DEB_PACKAGES}")
configure_file(${NORVANE_INSTALL_DIR}/debs.conf.in ${CMAKE_BINARY_DIR}/debs.conf @ONLY)
