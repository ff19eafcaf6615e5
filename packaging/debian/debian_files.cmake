# Run by cpack on the staged files before it writes the .deb: adds what Debian asks of every package
# and the other generators do without. /usr/share/doc/elvarin-mcp/copyright in the machine-readable
# form (our licence by reference, the notices of the code compiled in from THIRD-PARTY.md in full),
# changelog.gz in Debian's format made from CHANGELOG.md, the manual page compressed, and the
# program without the compiler's .comment notes, as Debian's own strip step leaves it.
cmake_policy(VERSION 3.22)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${staged}/${CPACK_ELVARIN_DOCDIR}")
set(source "${CPACK_ELVARIN_SOURCE_DIR}")

# Debian compresses with gzip -9n: no name and no time stamp, so the same file gives the same bytes.
function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip n'a pas pu compresser ${file}")
  endif()
endfunction()

# One field value or licence text as a DEP-5 continuation: each line indented, blank lines as " .".
function(dep5_text out text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

# Each "### <name> (<licence>, headers `<pattern>`)" heading of THIRD-PARTY.md, followed by a ```text
# block: the copyright lines, a blank line, then the licence's text. Read by position, not as a CMake
# list: licence texts hold semicolons.
function(third_party_paragraphs out)
  file(READ "${source}/THIRD-PARTY.md" markdown)
  set(paragraphs "")
  while(TRUE)
    string(FIND "${markdown}" "\n### " start)
    if(start EQUAL -1)
      break()
    endif()
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${markdown}" ${start} -1 markdown)
    string(FIND "${markdown}" "\n```\n" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "THIRD-PARTY.md : une notice n'a pas de fin (```)")
    endif()
    string(SUBSTRING "${markdown}" 0 ${end} notice)
    string(SUBSTRING "${markdown}" ${end} -1 markdown)
    if(NOT notice MATCHES "^### ([^(\n]+) \\(([^,]+), headers `([^`]+)`\\)\n\n```text\n(Copyright [^\n]+(\nCopyright [^\n]+)*)\n\n(.+)$")
      message(FATAL_ERROR "THIRD-PARTY.md : notice mal formée :\n${notice}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(licence "${CMAKE_MATCH_2}")
    set(files "${CMAKE_MATCH_3}")
    set(holders "${CMAKE_MATCH_4}")
    set(text "${CMAKE_MATCH_6}")
    string(REGEX REPLACE "Copyright (\\(c\\) )?" "" holders "${holders}")
    string(REPLACE "\n" "\n           " holders "${holders}")
    dep5_text(text "${text}")
    string(APPEND paragraphs "\nFiles: ${files}\nCopyright: ${holders}\n"
                             "Comment: ${name}, header-only, compiled into the program.\n"
                             "License: ${licence}\n${text}\n")
  endwhile()
  if(NOT paragraphs)
    message(FATAL_ERROR "THIRD-PARTY.md ne contient aucune notice")
  endif()
  set(${out} "${paragraphs}" PARENT_SCOPE)
endfunction()

function(write_copyright)
  file(STRINGS "${source}/LICENSE" notice LIMIT_COUNT 1)
  if(NOT notice MATCHES "^Copyright (.+)$")
    message(FATAL_ERROR "LICENSE doit commencer par sa ligne « Copyright … »")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  third_party_paragraphs(third_party)
  file(WRITE "${doc}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: elvarin-mcp\n"
    "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
    "Source: ${CPACK_PACKAGE_HOMEPAGE_URL}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holders}\n"
    "License: Apache-2.0\n"
    " On Debian systems, the full text of the Apache License, Version 2.0 is in\n"
    " /usr/share/common-licenses/Apache-2.0.\n"
    "${third_party}")
endfunction()

# The day of the week of a YYYY-MM-DD date, as RFC 2822 writes it (Sakamoto's method).
function(rfc2822_date out day)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" matched "${day}")
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${m} - 1")
  list(GET offsets ${index} offset)
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${weekday} weekday)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET months ${index} month)
  set(${out} "${weekday}, ${CMAKE_MATCH_3} ${month} ${CMAKE_MATCH_1} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# One changelog item, "- " then its text wrapped to Debian's 80 columns.
function(append_item out_var text)
  string(REGEX MATCHALL "[^ ]+" words "${text}")
  set(line "    -")
  set(wrapped "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" width)
    if(width GREATER 80)
      string(APPEND wrapped "${line}\n")
      set(line "     ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  set(${out_var} "${${out_var}}${wrapped}${line}\n" PARENT_SCOPE)
endfunction()

# Each "## [version] - date" of CHANGELOG.md becomes one entry, newest first; its "### Kind" headings
# become "* Kind:" with their items under them.
function(write_changelog)
  file(STRINGS "${source}/CHANGELOG.md" lines ENCODING UTF-8)
  set(entries "")
  set(version "")
  set(first_version "")
  foreach(line IN LISTS lines ITEMS "## [end]")
    if(version AND item AND NOT line MATCHES "^  ")
      append_item(body "${item}")
      set(item "")
    endif()
    if(line MATCHES "^## \\[([^]]+)\\]")
      if(version)
        rfc2822_date(stamp "${date}")
        string(APPEND entries "elvarin-mcp (${version}) unstable; urgency=medium\n\n${body}\n"
                              " -- ${CPACK_PACKAGE_CONTACT}  ${stamp}\n\n")
      endif()
      set(version "")
      set(body "")
      set(item "")
      if(line MATCHES "^## \\[([0-9][^]]*)\\] - ([0-9-]+)$")
        set(version "${CMAKE_MATCH_1}")
        set(date "${CMAKE_MATCH_2}")
        if(NOT first_version)
          set(first_version "${version}")
        endif()
      endif()
    elseif(version AND line MATCHES "^### (.+)$")
      string(APPEND body "  * ${CMAKE_MATCH_1}:\n")
    elseif(version AND line MATCHES "^- (.+)$")
      set(item "${CMAKE_MATCH_1}")
    elseif(version AND item AND line MATCHES "^  +(.+)$")
      string(APPEND item " ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT first_version STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "CHANGELOG.md n'a pas d'entrée datée pour la version ${CPACK_PACKAGE_VERSION} : "
                        "ajoutez « ## [${CPACK_PACKAGE_VERSION}] - AAAA-MM-JJ » au-dessus des précédentes")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" entries "${entries}")
  file(WRITE "${doc}/changelog" "${entries}")
  gzip_in_place("${doc}/changelog")
endfunction()

write_copyright()
write_changelog()
# changelog.gz stands for it here.
file(REMOVE "${doc}/CHANGELOG.md")
gzip_in_place("${staged}/${CPACK_ELVARIN_MANUAL}")
execute_process(COMMAND strip --remove-section=.comment "${staged}/${CPACK_ELVARIN_PROGRAM}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "strip n'a pas pu retirer la section .comment de ${CPACK_ELVARIN_PROGRAM}")
endif()
