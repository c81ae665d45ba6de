# Fuzz targets of the parsers of outside input (fuzz/).
# NORVANE_FUZZ (fuzz preset, clang): each target is a libFuzzer program.
# Otherwise each target is built with a replay driver and its corpus (seeds
# and every input that once failed) runs as a test in every preset.
option(NORVANE_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../fuzz ${CMAKE_BINARY_DIR}/fuzz)
