# Files over 2 GiB and times past 2038 on 32-bit glibc targets: off_t is
# 64 bits everywhere in the project, and so is time_t where this glibc
# offers it (2.34 and later; it needs the 64-bit off_t).  On 64-bit targets
# both are already 64 bits and the macros change nothing.  The public
# header uses neither type, so programs that link the library need no flags.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

add_compile_definitions(_FILE_OFFSET_BITS=64)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
check_cxx_source_compiles([[
#include <ctime>
#include <sys/types.h>
static_assert(sizeof(off_t) == 8 && sizeof(time_t) == 8);
int main() { return 0; }
]] MORVEX_HAVE_TIME_BITS_64)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(MORVEX_HAVE_TIME_BITS_64)
  add_compile_definitions(_TIME_BITS=64)
endif()
