# What installing puts where, the .tar.gz and .deb that carry that layout (cpack), and the release
# tarball with the Homebrew formula that builds it (the homebrew-formula target).

# Who publishes this build: a release sets both. Until the project has a public address, the defaults
# stay in the reserved .invalid domain, which reaches no one.
set(ELVARIN_CONTACT "elvarin-mcp maintainers <maintainers@elvarin-mcp.invalid>" CACHE STRING
    "Name and address of the maintainers, as a package's Maintainer field")
set(ELVARIN_HOMEPAGE "https://elvarin-mcp.invalid" CACHE STRING
    "Home page; release tarballs are published under <homepage>/releases/download/v<version>/")

# Named for the package, not the CMake project, unless given. A subproject (GoogleTest built from its
# sources) may already have left an empty cache entry, so an unset value is tested, not the cache.
if(NOT CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/elvarin-mcp")
endif()
include(GNUInstallDirs)
install(TARGETS elvarin-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md SECURITY.md CHANGELOG.md LICENSE THIRD-PARTY.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(packaging/man/elvarin-mcp.1.in man/elvarin-mcp.1 @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/man/elvarin-mcp.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME elvarin-mcp)
set(CPACK_PACKAGE_VENDOR "The elvarin-mcp authors")
set(CPACK_PACKAGE_CONTACT "${ELVARIN_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${ELVARIN_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MCP server for a local-first task library kept in a synced folder")
set(CPACK_PACKAGE_DESCRIPTION [[
elvarin-mcp lets AI agents read and, when the user allows it, edit the task
library of the Elvarin task manager. The agent's harness starts it as a child
process and speaks the Model Context Protocol to it over standard input and
output (JSON-RPC 2.0, one JSON text per line).

It replays the library's journals and snapshots into an in-memory projection,
catches up with what other devices wrote before every request, and appends the
agent's changes to a journal of its own. Its setup command registers it in
the agent harnesses installed for the user; doctor explains what stands in
the way. Its messages for the terminal are in French.]])
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR TGZ)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND CPACK_GENERATOR DEB)
endif()
string(TOLOWER "${CMAKE_SYSTEM_NAME}" elvarin_system)
set(CPACK_PACKAGE_FILE_NAME "elvarin-mcp-${PROJECT_VERSION}-${elvarin_system}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package's dependencies are read from what the binary links (SQLite, zstd, libcrypto, simdjson...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/generator_checks.cmake")
# Read by the scripts that finish the staged files of each generator.
set(CPACK_ELVARIN_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_ELVARIN_PROGRAM "${CMAKE_INSTALL_BINDIR}/elvarin-mcp")
set(CPACK_ELVARIN_MANUAL "${CMAKE_INSTALL_MANDIR}/man1/elvarin-mcp.1")
set(CPACK_ELVARIN_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/debian/debian_files.cmake"
                            "${PROJECT_SOURCE_DIR}/packaging/tarball_readme.cmake")
include(CPack)

# The release tarball holds the committed sources; the formula written beside it points to where the
# release publishes it and holds its digest.
find_package(Git QUIET)
if(GIT_FOUND)
  set(elvarin_release_name "elvarin-mcp-${PROJECT_VERSION}")
  add_custom_target(homebrew-formula
    COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" archive --format=tar.gz --prefix=${elvarin_release_name}/
            -o "${CMAKE_BINARY_DIR}/${elvarin_release_name}.tar.gz" HEAD
    COMMAND "${CMAKE_COMMAND}" -DFORMULA=${PROJECT_SOURCE_DIR}/packaging/homebrew/elvarin-mcp.rb
            -DTARBALL=${CMAKE_BINARY_DIR}/${elvarin_release_name}.tar.gz -DHOMEPAGE=${ELVARIN_HOMEPAGE}
            -DURL=${ELVARIN_HOMEPAGE}/releases/download/v${PROJECT_VERSION}/${elvarin_release_name}.tar.gz
            -DOUTPUT=${CMAKE_BINARY_DIR}/elvarin-mcp.rb -P ${PROJECT_SOURCE_DIR}/packaging/homebrew/write_formula.cmake
    COMMENT "Writing ${elvarin_release_name}.tar.gz and the Homebrew formula elvarin-mcp.rb for it"
    VERBATIM)
endif()
