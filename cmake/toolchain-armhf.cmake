# Cross build for 32-bit ARM Linux (Debian armhf: ARMv7, hard float) with
# Debian's g++-arm-linux-gnueabihf.  The target's C and C++ runtime come
# with the cross compiler (/usr/arm-linux-gnueabihf); OpenSSL and GoogleTest
# come from MORVEX_SYSROOT, the directory that tests/cross/sysroot.sh armhf
# fills.  Test programs run under qemu-user.
#
#   cmake -S . -B build-armhf -G Ninja -DMORVEX_BENCH=OFF \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#       -DMORVEX_SYSROOT=$PWD/build-armhf/sysroot

set(morvex_cross_triple arm-linux-gnueabihf)
set(morvex_qemu_cpu arm)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include("${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake")
