# Shared part of the cross toolchain files: compilers, the library sysroot
# and the emulator that runs the target's programs on this host.

if(NOT MORVEX_SYSROOT)
  message(FATAL_ERROR "MORVEX_SYSROOT must name the target library "
    "directory (filled by tests/cross/sysroot.sh)")
endif()
# try_compile projects read this file again and need the same value.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVEX_SYSROOT)

set(CMAKE_C_COMPILER ${morvex_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${morvex_cross_triple}-g++)

# Libraries, headers and CMake packages from the target's runtime and the
# sysroot only; programs (code generators, tools) from the host.
set(CMAKE_FIND_ROOT_PATH "${MORVEX_SYSROOT}" /usr/${morvex_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${morvex_cross_triple})

# OpenSSL's configuration header sits in the multiarch include directory;
# the linker follows libcrypto's own dependencies inside the sysroot.
set(morvex_sysroot_lib "${MORVEX_SYSROOT}/usr/lib/${morvex_cross_triple}")
set(CMAKE_C_FLAGS_INIT
  "-isystem ${MORVEX_SYSROOT}/usr/include/${morvex_cross_triple}")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${morvex_sysroot_lib}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

# qemu-user loads the target's dynamic loader and libc from the cross
# runtime; the build tree's run path finds libcrypto in the sysroot.
find_program(morvex_qemu qemu-${CMAKE_SYSTEM_PROCESSOR}-static
  qemu-${CMAKE_SYSTEM_PROCESSOR} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${morvex_qemu};-L;/usr/${morvex_cross_triple}")
# For scripts that run this build's programs by hand (tests/cross/).
set(MORVEX_EMULATOR_COMMAND "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE INTERNAL
  "the command that runs this build's programs")
