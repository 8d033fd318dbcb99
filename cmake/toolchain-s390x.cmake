# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu.  The
# target's C and C++ runtime come with the cross compiler (/usr/s390x-linux-gnu);
# OpenSSL and GoogleTest come from MORVEX_SYSROOT, the directory that
# tests/cross/sysroot.sh s390x fills.  Test programs run under qemu-user.
#
#   cmake -S . -B build-s390x -G Ninja -DMORVEX_BENCH=OFF \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake \
#       -DMORVEX_SYSROOT=$PWD/build-s390x/sysroot

set(morvex_cross_triple s390x-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include("${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake")
