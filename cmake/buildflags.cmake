# Compiler and linker flags that Debian gives every package, for every build
# of this tree: the hardening of dpkg-buildflags (hardening=+all) and the
# file-name mapping of its reproducible builds.
#
# Hardening (MORVEX_HARDEN, on by default): stack protector on functions
# with arrays or address-taken locals, stack-clash probes, control-flow
# protection on x86, fortified libc calls (checked sizes, with
# _FORTIFY_SOURCE=2, where the build optimises: glibc needs -O), full RELRO
# with immediate binding, and position-independent executables.  A flag the
# compiler or linker does not take for its target is left out; a
# _FORTIFY_SOURCE that the packager put in the flags is kept as given.
#
# Reproducibility: the source and build directories are mapped to "." in
# everything the compiler records (assertion messages, debug information),
# so that two builds of the same tree in different directories give the
# same bytes.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(MORVEX_HARDEN "Build with Debian's hardening flags" ON)

# morvex_try_compile_option FLAG: adds FLAG to every compilation if the
# compiler accepts it.
function(morvex_try_compile_option flag)
  string(MAKE_C_IDENTIFIER "morvex_cc_${flag}" var)
  check_cxx_compiler_flag("${flag}" ${var})
  if(${var})
    add_compile_options("${flag}")
  endif()
endfunction()

if(MORVEX_HARDEN)
  morvex_try_compile_option(-fstack-protector-strong)
  morvex_try_compile_option(-fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    morvex_try_compile_option(-fcf-protection)
  endif()
  add_compile_options(-Wformat -Werror=format-security)
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions(
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>")
  endif()
  foreach(opt IN ITEMS relro now)
    check_linker_flag(CXX "LINKER:-z,${opt}" morvex_ld_z_${opt})
    if(morvex_ld_z_${opt})
      add_link_options("LINKER:-z,${opt}")
    endif()
  endforeach()
  # CMAKE_POSITION_INDEPENDENT_CODE then links executables with -pie too.
  check_pie_supported(LANGUAGES CXX)
endif()

# The build directory last: when it lies inside the source tree, GCC takes
# the last matching mapping.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
# __DATE__ and __TIME__ would make every build differ.
add_compile_options(-Wdate-time)
