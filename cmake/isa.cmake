# The instruction-set table: which source files hold processor-specific
# code, for which processor, and the flags each is built with.  Every build
# of the library (the main tree, the fuzz targets) includes this file, so the
# flags cannot drift apart.
#
# A source file belongs to the longest suffix of the table its name ends in
# (a whole file name is a suffix too).  On each processor the suffix is
# listed for, it is built with exactly the flags listed there; on any other
# target it is left out, and the portable code runs.  The
# feature detectors (cpusupport/) are exempt either way: they run before
# anything is known about the processor, and off their processor they answer
# 0 without asking it.
#
# Any other file that matches no suffix must hold no processor-specific
# code: one that includes an intrinsics header, or a header of the tree that
# does (the *_rounds.h of the fast paths), stops the configuration with an
# error naming it, so that a new fast path whose suffix is missing from the
# table is never built without its flags, or into a target that cannot run it.
include_guard(GLOBAL)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(morvex_processor x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(morvex_processor aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv[0-9].*)$")
  set(morvex_processor arm)
else()
  set(morvex_processor "${CMAKE_SYSTEM_PROCESSOR}")
endif()

# morvex_isa(processor suffix flag...): source files whose names end in
# suffix hold code for processor (and for any other processor a further
# call names with the same suffix), built there with the flags that follow.
function(morvex_isa processor suffix)
  get_property(suffixes GLOBAL PROPERTY MORVEX_ISA_SUFFIXES)
  if(NOT suffix IN_LIST suffixes)
    set_property(GLOBAL APPEND PROPERTY MORVEX_ISA_SUFFIXES "${suffix}")
  endif()
  set_property(GLOBAL APPEND PROPERTY "MORVEX_ISA_CPUS_${suffix}"
    "${processor}")
  set_property(GLOBAL PROPERTY "MORVEX_ISA_FLAGS_${suffix}_${processor}"
    "${ARGN}")
endfunction()

# The order does not matter: the longest suffix wins.
morvex_isa(x86_64 _aesni_shani.cpp -msse2 -mssse3 -msse4.1 -msha -maes)
morvex_isa(x86_64 _aesni.cpp -msse2 -maes)
morvex_isa(x86_64 _shani.cpp -msse2 -mssse3 -msse4.1 -msha)
morvex_isa(x86_64 _sse2.cpp -msse2)
morvex_isa(x86_64 _rdrand.cpp -mrdrnd)
morvex_isa(aarch64 _armv8.cpp -march=armv8-a+crypto)
# The ARMv8 AES code alone serves AArch32 too: an ARMv8 processor has the
# same instructions in 32-bit mode (armhf's baseline lacks them; the kernel
# reports them in AT_HWCAP2).
morvex_isa(aarch64 crypto_aes_armv8.cpp -march=armv8-a+crypto)
morvex_isa(arm crypto_aes_armv8.cpp -march=armv8-a -mfpu=crypto-neon-fp-armv8)
morvex_isa(ppc64le _ppc64crypto.cpp -mcpu=power8 -mcrypto)

# Stores in var the longest suffix of the table that the file name src ends
# in, or "" if none does or src is a feature detector.
function(morvex_isa_suffix var src)
  set(best "")
  if(NOT src MATCHES "/cpusupport/[^/]*$")
    get_property(suffixes GLOBAL PROPERTY MORVEX_ISA_SUFFIXES)
    string(LENGTH "${src}" n)
    set(bestlen 0)
    foreach(suffix IN LISTS suffixes)
      string(LENGTH "${suffix}" m)
      if(n GREATER_EQUAL m AND m GREATER bestlen)
        math(EXPR start "${n} - ${m}")
        string(SUBSTRING "${src}" ${start} ${m} tail)
        if(tail STREQUAL suffix)
          set(best "${suffix}")
          set(bestlen ${m})
        endif()
      endif()
    endforeach()
  endif()
  set(${var} "${best}" PARENT_SCOPE)
endfunction()

# The top of the tree, against which the tree's includes are resolved.
get_filename_component(MORVEX_ISA_TOP "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The includes that mark processor-specific code.
set(MORVEX_ISA_INCLUDE_RE
    "#[ \t]*include[ \t]*[<\"]([a-z0-9]*intrin|arm_neon|arm_acle|altivec)\\.h[>\"]")

# Stops with an error if the source src, which matches no suffix, includes
# an intrinsics header or a header of the tree that does.
function(morvex_isa_check_portable src)
  if(src MATCHES "/cpusupport/[^/]*$")
    return()
  endif()
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    set(why "")
    if(line MATCHES "${MORVEX_ISA_INCLUDE_RE}")
      set(why "${line}")
    elseif(line MATCHES "include[ \t]*\"([^\"]+)\"")
      set(hdr "${MORVEX_ISA_TOP}/${CMAKE_MATCH_1}")
      if(EXISTS "${hdr}")
        file(STRINGS "${hdr}" hit REGEX "${MORVEX_ISA_INCLUDE_RE}")
        if(hit)
          set(why "${line} (which has ${hit})")
        endif()
      endif()
    endif()
    if(why)
      message(FATAL_ERROR "${src} holds processor-specific code (${why}) "
        "but its name ends in no suffix of cmake/isa.cmake: rename it to "
        "one, or add its suffix with morvex_isa()")
    endif()
  endforeach()
endfunction()

# Removes from the list variable var every source that holds code for
# another processor than the target's; a source that matches no suffix is
# checked to hold no processor-specific code.
function(morvex_drop_other_targets var)
  set(kept "")
  foreach(src IN LISTS ${var})
    morvex_isa_suffix(suffix "${src}")
    if(NOT suffix)
      morvex_isa_check_portable("${src}")
    endif()
    if(suffix)
      get_property(cpus GLOBAL PROPERTY "MORVEX_ISA_CPUS_${suffix}")
      if(NOT morvex_processor IN_LIST cpus)
        continue()
      endif()
    endif()
    list(APPEND kept "${src}")
  endforeach()
  set(${var} "${kept}" PARENT_SCOPE)
endfunction()

# Gives each of the sources srcs (for this target) the flags of its suffix.
function(morvex_apply_isa_flags srcs)
  foreach(src IN LISTS srcs)
    morvex_isa_suffix(suffix "${src}")
    if(suffix)
      get_property(flags GLOBAL PROPERTY
        "MORVEX_ISA_FLAGS_${suffix}_${morvex_processor}")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
  endforeach()
endfunction()
