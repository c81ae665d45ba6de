# Installation and Debian packages.
#
# Components:
#   Runtime      libNorvane.so.0 and the programs, their manual pages
#   Development  header, libNorvane.so link, pkg-config file, CMake package,
#                library manual page
#   Simulator    boardsim and libboardsim.so, for PCs only
# Each program is installed once its target exists.

set(NORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Norvane)
set(NORVANE_INSTALL_DIR ${CMAKE_CURRENT_LIST_DIR}/install)
# boardsim looks for its preload library in ../lib/boardsim beside itself.
set(NORVANE_INSTALL_SIMDIR lib/boardsim)

# ---- library ---------------------------------------------------------------
# The header is named relative to the library's folder; installed from
# here it needs its full path.
get_target_property(src_dir Norvane SOURCE_DIR)
get_target_property(headers Norvane PUBLIC_HEADER)
list(TRANSFORM headers PREPEND ${src_dir}/ REGEX "^[^/]")
set_target_properties(Norvane PROPERTIES PUBLIC_HEADER "${headers}")
install(TARGETS Norvane EXPORT NorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# ---- programs: administration tools of the board, run as root ----------------
set(NORVANE_PROGRAMS "")
foreach(t boardtest sensorProbe nvmProg)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT Runtime)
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
  install(TARGETS boardsim_preload LIBRARY DESTINATION ${NORVANE_INSTALL_SIMDIR} COMPONENT Simulator)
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
    norvane_install_man(${p} 8 Runtime)
  endif()
endforeach()
if(TARGET boardsim_tool)
  norvane_install_man(boardsim 1 Simulator)
endif()
get_property(man_outputs GLOBAL PROPERTY NORVANE_MAN_OUTPUTS)
add_custom_target(norvane_man ALL DEPENDS ${man_outputs})

# ---- Debian documentation of each package ------------------------------------------------------
set(NORVANE_DEB_RUNTIME norvane)
set(NORVANE_DEB_DEVELOPMENT norvane-dev)
set(NORVANE_DEB_SIMULATOR norvane-boardsim)
set(NORVANE_DEB_MAINTAINER "Norvane board software <board-software@norvane.example>"
    CACHE STRING "Maintainer field of the Debian packages")
foreach(c RUNTIME DEVELOPMENT SIMULATOR)
  set(pkg ${NORVANE_DEB_${c}})
  string(TOLOWER ${c} comp)
  string(SUBSTRING ${comp} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${comp} 1 -1 rest)
  set(comp ${first}${rest})
  set(NORVANE_DEB_PACKAGE ${pkg})
  configure_file(${NORVANE_INSTALL_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/install/${pkg}/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/install/${pkg}/changelog.gz
    COMMAND gzip -9n -c ${CMAKE_CURRENT_BINARY_DIR}/install/${pkg}/changelog
            > ${CMAKE_CURRENT_BINARY_DIR}/install/${pkg}/changelog.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/install/${pkg}/changelog VERBATIM)
  add_custom_target(norvane_changelog_${comp} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/install/${pkg}/changelog.gz)
  install(FILES ${NORVANE_INSTALL_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/install/${pkg}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${comp})
endforeach()

# ---- Debian packages (cpack -G DEB) ------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${NORVANE_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so the pkg-config file gets the package's prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
# The simulator of a cross build would start programs under the emulator:
# useful on the build machine only, so it is packaged for the host alone.
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND CPACK_COMPONENTS_ALL Simulator)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${NORVANE_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION admin)
# shlibs names the soname libNorvane.so.0; the trigger runs ldconfig.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${NORVANE_INSTALL_DIR}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Board library and tools of the Norvane carrier board
The board library libNorvane (relays, fan, heater, LEDs, status LEDs,
analog inputs and current outputs behind one flat API) with the board
test program Norvane, the sensor probe sensorProbe and the Ethernet
controller NVM tool nvmProg.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${NORVANE_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${NORVANE_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Development files of the Norvane carrier board library
Header, pkg-config file (norvane) and CMake package (Norvane, target
Norvane::Norvane) for programs that link the board library libNorvane.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME ${NORVANE_DEB_SIMULATOR})
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION "Simulator of the Norvane carrier board for PCs
boardsim creates simulated boards and runs unchanged board programs on
them, with the simulator library libboardsim preloaded.")

execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE NORVANE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${NORVANE_DEB_ARCH})
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps for the target: the cross libraries' packages stand for
  # the target's own (see the script).
  set(NORVANE_SYSROOT_LIBDIR ${NORVANE_SYSROOT}/lib)
  configure_file(${NORVANE_INSTALL_DIR}/shlibdeps-cross.sh.in ${CMAKE_CURRENT_BINARY_DIR}/install/shlibdeps-cross.sh
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_NORVANE_SHLIBDEPS ${CMAKE_CURRENT_BINARY_DIR}/install/shlibdeps-cross.sh)
  set(CPACK_PROJECT_CONFIG_FILE ${NORVANE_INSTALL_DIR}/cpack-project.cmake)
endif()

include(CPack)
