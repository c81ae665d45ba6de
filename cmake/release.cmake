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

# libNorvane exports its API, its data and its driver classes, nothing of its
# inner helpers. In every build, so the tests link as the consumers do.
set(NORVANE_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/libNorvane.map)
function(norvane_release_targets)
  if(TARGET Norvane)
    target_link_options(Norvane PRIVATE LINKER:--version-script=${NORVANE_EXPORTS_MAP})
    set_property(TARGET Norvane APPEND PROPERTY LINK_DEPENDS ${NORVANE_EXPORTS_MAP})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL norvane_release_targets)
