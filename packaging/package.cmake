# Install rules and the Debian package of the tool. The project version
# reaches the manual page and the package's metadata; the console never
# shows it.
include(GNUInstallDirs)

# The changelog's newest entry must be the version being built.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog b1tob2_changelog_head LIMIT_COUNT 1)
if(NOT b1tob2_changelog_head MATCHES "^b1tob2 \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not for version ${PROJECT_VERSION}")
endif()

configure_file(doc/b1tob2.1.in ${CMAKE_CURRENT_BINARY_DIR}/b1tob2.1 @ONLY)

# The package is built with the flags Debian builds its own packages with
# (dpkg-buildflags, every hardening feature on: stack protection, fortified
# libc calls, a read-only GOT bound at start). Any other optimised Linux
# build gets the same hardening by hand.
option(B1TOB2_DEBIAN_FLAGS "Build with the flags dpkg-buildflags gives (the Debian package)" OFF)
if(B1TOB2_DEBIAN_FLAGS)
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            dpkg-buildflags --get ${kind}
                    OUTPUT_VARIABLE b1tob2_flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(b1tob2_${kind} UNIX_COMMAND "${b1tob2_flags}")
  endforeach()
  foreach(target IN ITEMS b1tob2 b1tob2_core)
    target_compile_options(${target} PRIVATE ${b1tob2_CPPFLAGS} ${b1tob2_CXXFLAGS})
  endforeach()
  target_link_options(b1tob2 PRIVATE ${b1tob2_LDFLAGS})
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  foreach(target IN ITEMS b1tob2 b1tob2_core)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-fstack-protector-strong>)
    target_compile_definitions(${target} PRIVATE $<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
  endforeach()
  target_link_options(b1tob2 PRIVATE $<$<CONFIG:Release>:LINKER:-z,relro,-z,now>)
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS b1tob2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/b1tob2.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME b1tob2)
# The record formats beside the README, whose links to doc/ then lead to
# them there.
file(READ README.md b1tob2_readme)
string(REPLACE "](doc/" "](" b1tob2_readme "${b1tob2_readme}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/README.md "${b1tob2_readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.md packaging/copyright packaging/changelog
              doc/formats.md doc/ZAVBBS.svg doc/ZAVAREAS.svg doc/ZAVCOMP.svg doc/ZAVPASS.svg
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cpack -G DEB` in the build directory writes build/.../package/b1tob2_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME b1tob2)
set(CPACK_PACKAGE_VENDOR "The b1tob2 developers")
set(CPACK_PACKAGE_CONTACT "The b1tob2 developers <b1tob2@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a host application's data files from Beta 1 to Beta 2")
set(CPACK_PACKAGE_DESCRIPTION
    "b1tob2 rewrites the four fixed-record data files of a host application\n"
    "(ZAVBBS.DAT, ZAVAREAS.DAT, ZAVCOMP.DAT and ZAVPASS.DAT) in the current\n"
    "directory from their Beta 1 record layouts to their Beta 2 layouts. Each\n"
    "file is replaced in one atomic step, and running the tool again changes\n"
    "nothing.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Gzipped manual pages and changelog, binaries without .comment and .note.
set(CPACK_B1TOB2_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prepare_staging.cmake)
include(CPack)
