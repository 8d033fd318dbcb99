# Shared part of the cross toolchain files: compilers, the library sysroot
# and the command that runs the target's programs on this host (qemu-user,
# or for a target this host's kernel runs natively, the target's own
# dynamic loader).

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
# Debian's multiarch directory, where the sysroot's packages put their
# libraries; it differs from the compiler's triple on i386.
if(NOT morvex_multiarch)
  set(morvex_multiarch ${morvex_cross_triple})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${morvex_multiarch})

# OpenSSL's configuration header sits in the multiarch include directory;
# the linker follows libcrypto's own dependencies inside the sysroot.
set(morvex_sysroot_lib "${MORVEX_SYSROOT}/usr/lib/${morvex_multiarch}")
set(CMAKE_C_FLAGS_INIT
  "-isystem ${MORVEX_SYSROOT}/usr/include/${morvex_multiarch}")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${morvex_sysroot_lib}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

if(morvex_cross_loader)
  # The kernel runs these programs itself, but the host has no C runtime
  # for them: the cross runtime's dynamic loader starts each one, with the
  # cross runtime and the sysroot as its only library directories (the
  # build tree's run path still finds libcrypto).
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "/usr/${morvex_cross_triple}/lib/${morvex_cross_loader};--inhibit-cache;--library-path;/usr/${morvex_cross_triple}/lib:${morvex_sysroot_lib}")
  set(morvex_argv0_option --argv0)
else()
  # qemu-user loads the target's dynamic loader and libc from the cross
  # runtime; the build tree's run path finds libcrypto in the sysroot.
  if(NOT morvex_qemu_cpu)
    set(morvex_qemu_cpu ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  find_program(morvex_qemu qemu-${morvex_qemu_cpu}-static
    qemu-${morvex_qemu_cpu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${morvex_qemu};-L;/usr/${morvex_cross_triple}")
  set(morvex_argv0_option -0)
endif()
# For scripts that run this build's programs by hand (tests/cross/), and
# for tests that start programs through the same command: the option that
# sets the started program's argv[0].
set(MORVEX_EMULATOR_COMMAND "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE INTERNAL
  "the command that runs this build's programs")
set(MORVEX_EMULATOR_ARGV0 "${morvex_argv0_option}" CACHE INTERNAL
  "the option of that command that sets the program's argv[0]")
