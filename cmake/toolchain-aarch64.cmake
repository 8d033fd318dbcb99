# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu.  The
# target's C and C++ runtime come with the cross compiler (/usr/aarch64-linux-gnu);
# OpenSSL and GoogleTest come from MORVEX_SYSROOT, the directory that
# tests/cross/sysroot.sh arm64 fills.  Test programs run under qemu-user.
#
#   cmake -S . -B build-aarch64 -G Ninja -DMORVEX_BENCH=OFF \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#       -DMORVEX_SYSROOT=$PWD/build-aarch64/sysroot

set(morvex_cross_triple aarch64-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake")
