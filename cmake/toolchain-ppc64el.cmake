# Cross build for 64-bit little-endian POWER Linux (Debian ppc64el) with
# Debian's g++-powerpc64le-linux-gnu.  The target's C and C++ runtime come
# with the cross compiler (/usr/powerpc64le-linux-gnu); OpenSSL and
# GoogleTest come from MORVEX_SYSROOT, the directory that
# tests/cross/sysroot.sh ppc64el fills.  Test programs run under qemu-user.
#
#   cmake -S . -B build-ppc64el -G Ninja -DMORVEX_BENCH=OFF \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-ppc64el.cmake \
#       -DMORVEX_SYSROOT=$PWD/build-ppc64el/sysroot

set(morvex_cross_triple powerpc64le-linux-gnu)
set(morvex_qemu_cpu ppc64le)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include("${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake")
