# Run by cpack on the staged files before it writes the .tar.gz: a README at the top of the archive
# that says what it holds and which shared libraries the program needs, read from the binary itself.
cmake_policy(VERSION 3.22)
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()

set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(program "${staged}/${CPACK_ELVARIN_PROGRAM}")

if(CMAKE_HOST_APPLE)
  execute_process(COMMAND otool -L "${program}" OUTPUT_VARIABLE linked RESULT_VARIABLE failed)
  # The first line names the program itself; the system's own libraries are always there.
  string(REGEX MATCHALL "\n\t[^ ]+" libraries "${linked}")
  list(FILTER libraries EXCLUDE REGEX "^\n\t/(usr/lib|System)/")
  list(TRANSFORM libraries REPLACE "^\n\t(.*/)?" "")
else()
  execute_process(COMMAND readelf -d "${program}" OUTPUT_VARIABLE linked RESULT_VARIABLE failed)
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" libraries "${linked}")
  list(TRANSFORM libraries REPLACE "^Shared library: \\[(.*)\\]$" "\\1")
endif()
if(failed OR NOT libraries)
  message(FATAL_ERROR "impossible de lire les bibliothèques partagées de ${program}")
endif()
list(JOIN libraries "\n  " libraries)

file(WRITE "${staged}/README" "\
${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}

  bin/elvarin-mcp                 the program
  share/man/man1/elvarin-mcp.1    its manual page, in French (man -l share/man/man1/elvarin-mcp.1)
  share/doc/elvarin-mcp/          README.md, LICENSE (Apache-2.0), THIRD-PARTY.md, CHANGELOG.md

Copy the folders into a prefix such as /usr/local or ~/.local, then register the server in your
agents' harnesses with:

  elvarin-mcp setup --library <dossier de la bibliothèque>

The program needs these shared libraries, found on the system's library path:

  ${libraries}

Home page: ${CPACK_PACKAGE_HOMEPAGE_URL}
")
