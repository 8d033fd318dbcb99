# Cross build for 32-bit x86 Linux (Debian i386) with Debian's
# g++-i686-linux-gnu.  The target's C and C++ runtime come with the cross
# compiler (/usr/i686-linux-gnu); OpenSSL and GoogleTest come from
# MORVEX_SYSROOT, the directory that tests/cross/sysroot.sh i386 fills.  An
# x86-64 kernel runs the test programs natively, without an emulator, so
# that its own limits apply (large files, the 4 GiB address space); each
# starts through the cross runtime's dynamic loader.
#
#   cmake -S . -B build-i386 -G Ninja -DMORVEX_BENCH=OFF \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake \
#       -DMORVEX_SYSROOT=$PWD/build-i386/sysroot

set(morvex_cross_triple i686-linux-gnu)
set(morvex_multiarch i386-linux-gnu)
set(morvex_cross_loader ld-linux.so.2)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake")
