# Installation: the morvex tool, its manual page and bash completion, and the
# container library libmorvexenc (shared and static) with its public header,
# pkg-config files and CMake package configuration; the Debian packages; the
# staged-install and packaging tests.
#
# Install components, one per Debian package: "tool" (morvex, its manual
# page and shell completions), "lib" (the shared library by its soname) and
# "dev" (header, .so link, static library, pkg-config and CMake files).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed library carries the objects of every layer, highest first,
# so that a program needs nothing of this tree (nor any other package).  It
# reuses the objects the layer libraries were built from.
set(morvexenc_dist_layers ${MORVEX_LAYERS})
list(REVERSE morvexenc_dist_layers)
set(morvexenc_dist_objs "")
foreach(layer IN LISTS morvexenc_dist_layers)
	get_target_property(layer_type ${layer} TYPE)
	if(layer_type STREQUAL "STATIC_LIBRARY")
		list(APPEND morvexenc_dist_objs "$<TARGET_OBJECTS:${layer}>")
	endif()
endforeach()

set(morvexenc_dist_dir "${PROJECT_BINARY_DIR}/dist")
set(morvexenc_map "${PROJECT_SOURCE_DIR}/cmake/morvexenc.map")

add_library(morvexenc_shared SHARED ${morvexenc_dist_objs})

# The static library is one object with the internal names made local, so
# that they cannot clash with a program's own.
set(morvexenc_static_obj "${morvexenc_dist_dir}/morvexenc_all.o")
add_custom_command(OUTPUT "${morvexenc_static_obj}"
    COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/morvexenc_static_object.sh"
        "${CMAKE_LINKER}" "${CMAKE_OBJCOPY}" "${CMAKE_NM}" "${morvexenc_map}"
        "${morvexenc_static_obj}" ${morvexenc_dist_objs}
    DEPENDS ${morvexenc_dist_objs} "${morvexenc_map}"
        "${PROJECT_SOURCE_DIR}/cmake/morvexenc_static_object.sh"
    COMMAND_EXPAND_LISTS VERBATIM)
add_library(morvexenc_static STATIC "${morvexenc_static_obj}")
# The custom command depends on the layers' object files, which only Ninja
# sees across targets; make needs the targets named.
add_dependencies(morvexenc_static ${MORVEX_LAYERS})
set_target_properties(morvexenc_static PROPERTIES LINKER_LANGUAGE CXX)
foreach(t IN ITEMS morvexenc_shared morvexenc_static)
	target_include_directories(${t} INTERFACE
	    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
	    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
	set_target_properties(${t} PROPERTIES
	    OUTPUT_NAME morvexenc
	    LIBRARY_OUTPUT_DIRECTORY "${morvexenc_dist_dir}"
	    ARCHIVE_OUTPUT_DIRECTORY "${morvexenc_dist_dir}")
endforeach()
# The soname follows the binary interface, not the release: 2 since the
# operations took C linkage, which renamed every exported symbol.
set(MORVEXENC_SOVERSION 2)
set_target_properties(morvexenc_shared PROPERTIES
    EXPORT_NAME morvexenc
    VERSION ${MORVEXENC_SOVERSION}.0.0
    SOVERSION ${MORVEXENC_SOVERSION}
    LINK_DEPENDS "${morvexenc_map}")
set_target_properties(morvexenc_static PROPERTIES EXPORT_NAME morvexenc_static)
# Only the public operations leave the shared library; every helper of the
# lower layers stays local to it.
target_link_options(morvexenc_shared PRIVATE
    "LINKER:--version-script=${morvexenc_map}" "LINKER:--no-undefined")
# The archive is C++ inside: a C program linking it needs the C++ runtime.
target_link_libraries(morvexenc_static INTERFACE stdc++ m)

install(TARGETS morvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tool)
install(TARGETS morvexenc_shared morvexenc_static EXPORT morvexencTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT lib NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The installed header is the source's with the release's numbers, from
# project(), in place of the marker line; inside the tree the same numbers
# come from the command line of everything that links the library.
set(morvexenc_version_macros "")
foreach(part IN ITEMS MAJOR MINOR PATCH)
	string(APPEND morvexenc_version_macros
	    "#define MORVEXENC_VERSION_${part} ${PROJECT_VERSION_${part}}\n")
	target_compile_definitions(morvexenc PUBLIC
	    MORVEXENC_VERSION_${part}=${PROJECT_VERSION_${part}})
endforeach()
set(morvexenc_header_src "${PROJECT_SOURCE_DIR}/include/morvex/morvexenc.h")
set(morvexenc_header "${morvexenc_dist_dir}/include/morvex/morvexenc.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${morvexenc_header_src}")
file(READ "${morvexenc_header_src}" morvexenc_header_text)
string(FIND "${morvexenc_header_text}" "// @MORVEXENC_VERSION_MACROS@\n" at)
if(at EQUAL -1)
	message(FATAL_ERROR "no line '// @MORVEXENC_VERSION_MACROS@' in "
	    "${morvexenc_header_src}")
endif()
string(REPLACE "// @MORVEXENC_VERSION_MACROS@\n" "${morvexenc_version_macros}"
    morvexenc_header_text "${morvexenc_header_text}")
file(CONFIGURE OUTPUT "${morvexenc_header}" CONTENT "${morvexenc_header_text}"
    @ONLY)
install(FILES "${morvexenc_header}"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvex COMPONENT dev)

# The manual page is installed compressed, reproducibly (no name, no time).
set(morvex_man_gz "${PROJECT_BINARY_DIR}/morvex.1.gz")
add_custom_command(OUTPUT "${morvex_man_gz}"
    COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/doc/morvex.1" > "${morvex_man_gz}"
    DEPENDS "${PROJECT_SOURCE_DIR}/doc/morvex.1" VERBATIM)
add_custom_target(morvex_man ALL DEPENDS "${morvex_man_gz}")
install(FILES "${morvex_man_gz}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tool)

# Completions, where each shell's own packages look for them.
install(FILES completion/morvex.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    RENAME morvex COMPONENT tool)
# zsh looks in vendor-completions under /usr (Debian's packages) and in
# site-functions under /usr/local.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
	set(morvex_zsh_dir vendor-completions)
else()
	set(morvex_zsh_dir site-functions)
endif()
install(FILES completion/_morvex
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/${morvex_zsh_dir}
    COMPONENT tool)
install(FILES completion/morvex.fish
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d
    COMPONENT tool)

# pkg-config file, with its prefix relative to its own location.
file(RELATIVE_PATH MORVEXENC_PC_TO_PREFIX
    "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" MORVEXENC_PC_TO_PREFIX "${MORVEXENC_PC_TO_PREFIX}")
# morvexenc-static names the archive by path: with the .so beside it, -l
# would pick the shared library.
configure_file(cmake/morvexenc.pc.in "${PROJECT_BINARY_DIR}/morvexenc.pc" @ONLY)
configure_file(cmake/morvexenc-static.pc.in
    "${PROJECT_BINARY_DIR}/morvexenc-static.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/morvexenc.pc"
    "${PROJECT_BINARY_DIR}/morvexenc-static.pc"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# CMake package: find_package(morvexenc).
set(morvexenc_cmakedir "${CMAKE_INSTALL_LIBDIR}/cmake/morvexenc")
configure_package_config_file(cmake/morvexencConfig.cmake.in
    "${PROJECT_BINARY_DIR}/morvexencConfig.cmake"
    INSTALL_DESTINATION "${morvexenc_cmakedir}")
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/morvexencConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/morvexencConfig.cmake"
    "${PROJECT_BINARY_DIR}/morvexencConfigVersion.cmake"
    DESTINATION "${morvexenc_cmakedir}" COMPONENT dev)
install(EXPORT morvexencTargets NAMESPACE morvexenc::
    DESTINATION "${morvexenc_cmakedir}" COMPONENT dev)

# Debian packages: morvex, libmorvexenc<soversion>, libmorvexenc-dev, built
# by "cmake --build <dir> --target deb" from a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr.  The Maintainer field has no default: no
# made-up address may reach a package.
set(MORVEX_DEB_MAINTAINER "" CACHE STRING
    "Maintainer field of the Debian packages: Full Name <address>")
set(MORVEX_DEB_REVISION 1 CACHE STRING "Debian revision of the packages")
configure_file(packaging/debian/build.conf.in
    "${PROJECT_BINARY_DIR}/debian-build.conf" @ONLY)
add_custom_target(deb
    COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/debian/build-debs.sh"
        "${PROJECT_BINARY_DIR}" "${PROJECT_BINARY_DIR}/deb"
    USES_TERMINAL VERBATIM)
add_dependencies(deb morvex morvexenc_shared morvexenc_static morvex_man)

# The staged-install test installs into a scratch directory, builds the
# example against it and runs it; sanitizer builds skip it, since programs
# built outside this tree do not carry the sanitizer runtime, and so do cross
# builds, since it builds with the host's compiler and packages for it.
if(MORVEX_TESTS AND NOT MORVEX_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
	add_test(NAME install.staged
	    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/install/test_install.sh"
	        "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
	set_tests_properties(install.staged PROPERTIES TIMEOUT 600)
	# Builds the packages (in a /usr tree of its own unless this one is),
	# lints them and uses them; exit 77 when lintian or dpkg is missing.
	add_test(NAME install.debian
	    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/install/test_debian.sh"
	        "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
	set_tests_properties(install.debian PROPERTIES TIMEOUT 900
	    SKIP_RETURN_CODE 77)
	# tests/deps.sh, the installer of the quick start and the test
	# command, against stand-ins for dpkg, apt-get and sudo.
	add_test(NAME install.deps
	    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/install/test_deps.sh"
	        "${PROJECT_SOURCE_DIR}")
endif()
