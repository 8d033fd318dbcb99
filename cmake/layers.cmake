# The layers of the library, lowest first.  Each is one static library made
# of every .cpp under its directories, linking what is listed after LIBS
# (the layers below it and outside packages).  Needs cmake/isa.cmake.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/isa.cmake")

# The top of the source tree, also for builds whose project lies below it.
get_filename_component(MORVEX_TOP "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(MORVEX_LAYERS hollin morvexlib morvexenc)
set(MORVEX_LAYER_hollin_DIRS libhollin)
set(MORVEX_LAYER_hollin_LIBS "")
set(MORVEX_LAYER_morvexlib_DIRS lib/crypto lib-platform)
set(MORVEX_LAYER_morvexlib_LIBS hollin)
set(MORVEX_LAYER_morvexenc_DIRS lib/morvexenc)
set(MORVEX_LAYER_morvexenc_LIBS morvexlib hollin)

# Every directory of library code, lowest layer first, for the builds that
# take all of it at once.
set(MORVEX_LIBRARY_DIRS "")
foreach(layer IN LISTS MORVEX_LAYERS)
  list(APPEND MORVEX_LIBRARY_DIRS ${MORVEX_LAYER_${layer}_DIRS})
endforeach()

# morvex_library_sources(var dir...): stores in var the sources under the
# directories (relative to the top of the tree) that this target builds,
# sorted.
function(morvex_library_sources var)
  set(srcs "")
  foreach(d IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${MORVEX_TOP}/${d}/*.cpp")
    list(APPEND srcs ${found})
  endforeach()
  list(SORT srcs)
  morvex_drop_other_targets(srcs)
  set(${var} "${srcs}" PARENT_SCOPE)
endfunction()

# morvex_layer(name): the static library of the layer name, its sources
# built with their instruction-set flags.
function(morvex_layer name)
  morvex_library_sources(srcs ${MORVEX_LAYER_${name}_DIRS})
  set(libs ${MORVEX_LAYER_${name}_LIBS})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${MORVEX_TOP})
    target_link_libraries(${name} PUBLIC ${libs})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${MORVEX_TOP})
    target_link_libraries(${name} INTERFACE ${libs})
  endif()
  morvex_apply_isa_flags("${srcs}")
endfunction()
