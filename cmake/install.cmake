# Installation and Debian packages.
#
# Components, one per Debian package (debian/*.install take them from the
# whole installation):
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
# Their .TH line names the whole version of debian/changelog.
set(NORVANE_MAN_SOURCE ${PROJECT_SOURCE_DIR}/doc/man)
set(NORVANE_MAN_BUILD ${CMAKE_CURRENT_BINARY_DIR}/man)
function(norvane_install_man page section component)
  set(src ${NORVANE_MAN_SOURCE}/${page}.${section})
  set(gz ${NORVANE_MAN_BUILD}/${page}.${section}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVANE_MAN_BUILD}
    COMMAND sed -E "1s/^(\\.TH .*\"norvane )[^\"]*\"/\\1${NORVANE_FULL_VERSION}\"/" ${src} | gzip -9n > ${gz}
    DEPENDS ${src} ${PROJECT_SOURCE_DIR}/debian/changelog VERBATIM)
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
