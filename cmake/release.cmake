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
