# Installation: the morvex tool, its manual page and bash completion, and the
# container library libmorvexenc (shared and static) with its public header,
# pkg-config file and CMake package configuration; the Debian package; the
# staged-install test.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed library carries the objects of all three layers, so that a
# program needs nothing of this tree but OpenSSL libcrypto.  It reuses the
# objects the layer libraries were built from.
set(morvexenc_dist_objs "")
foreach(layer IN ITEMS morvexenc morvexlib hollin)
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
        "${CMAKE_LINKER}" "${CMAKE_OBJCOPY}" "${CMAKE_NM}"
        "${morvexenc_static_obj}" ${morvexenc_dist_objs}
    DEPENDS ${morvexenc_dist_objs}
        "${PROJECT_SOURCE_DIR}/cmake/morvexenc_static_object.sh"
    COMMAND_EXPAND_LISTS VERBATIM)
add_library(morvexenc_static STATIC "${morvexenc_static_obj}")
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
set_target_properties(morvexenc_shared PROPERTIES
    EXPORT_NAME morvexenc
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS "${morvexenc_map}")
set_target_properties(morvexenc_static PROPERTIES EXPORT_NAME morvexenc_static)
# Only the public operations leave the shared library; every helper of the
# lower layers stays local to it.
target_link_options(morvexenc_shared PRIVATE
    "LINKER:--version-script=${morvexenc_map}" "LINKER:--no-undefined")
target_link_libraries(morvexenc_shared PRIVATE OpenSSL::Crypto)
target_link_libraries(morvexenc_static INTERFACE OpenSSL::Crypto)

install(TARGETS morvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS morvexenc_shared morvexenc_static EXPORT morvexencTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/morvex/morvexenc.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvex)
install(FILES doc/morvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/morvex.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    RENAME morvex)

# pkg-config file, with its prefix relative to its own location.
file(RELATIVE_PATH MORVEXENC_PC_TO_PREFIX
    "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" MORVEXENC_PC_TO_PREFIX "${MORVEXENC_PC_TO_PREFIX}")
configure_file(cmake/morvexenc.pc.in "${PROJECT_BINARY_DIR}/morvexenc.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/morvexenc.pc"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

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
    DESTINATION "${morvexenc_cmakedir}")
install(EXPORT morvexencTargets NAMESPACE morvexenc::
    DESTINATION "${morvexenc_cmakedir}")

# Debian package: morvex_<version>_amd64.deb, installed under /usr.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "morvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "morvex")
set(CPACK_PACKAGE_CONTACT "morvex maintainers <morvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "protect files with a passphrase (memory-hard key derivation, AES-256)")
set(CPACK_PACKAGE_DESCRIPTION
    "morvex encrypts and decrypts one file at a time under a passphrase.
The key is derived with a memory-hard function whose cost is chosen to
fit memory and CPU-time limits; the data is encrypted with AES-256-CTR and
authenticated with HMAC-SHA256.  The package also ships libmorvexenc, the
container library, with its header, pkg-config file and CMake package.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libssl-dev, pkg-config")
include(CPack)

# The staged-install test installs into a scratch directory, builds the
# example against it and runs it; sanitizer builds skip it, since programs
# built outside this tree do not carry the sanitizer runtime, and so do cross
# builds, since it builds with the host's compiler and packages for it.
if(MORVEX_TESTS AND NOT MORVEX_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
	add_test(NAME install.staged
	    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/install/test_install.sh"
	        "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
	set_tests_properties(install.staged PROPERTIES TIMEOUT 600)
endif()
