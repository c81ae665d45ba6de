# Read by cpack for each generator: a cross build runs dpkg-shlibdeps for the
# target through its wrapper.
if(CPACK_NORVANE_SHLIBDEPS)
  set(SHLIBDEPS_EXECUTABLE ${CPACK_NORVANE_SHLIBDEPS})
endif()
