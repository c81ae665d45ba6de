# Cross build for the board: ARMv7-A hard-float Linux (Cortex-A9).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NORVANE_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${NORVANE_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${NORVANE_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard")
set(NORVANE_SYSROOT /usr/${NORVANE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${NORVANE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests of the cross build run under user-mode QEMU. Once the multiarch
# armhf libraries are installed (the package build needs libc6:armhf), the
# PC's loader cache lists them: the cross packages' loader would then load
# their libc and crash on a libc of another build, so they run on those.
if(EXISTS /lib/ld-linux-armhf.so.3 AND EXISTS /usr/lib/${NORVANE_TRIPLE}/libstdc++.so.6)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${NORVANE_SYSROOT})
endif()
