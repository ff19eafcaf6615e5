# The build's name follows its sources' content: two trees whose one file differs by a byte, with the
# same size and the same modification time (as reproducible builds set them), get two names; the same
# sources get the same name wherever they lie. Run as: cmake -DSCRIPT=<source_digest.cmake> -DWORK=<dir> -P <this>
file(REMOVE_RECURSE "${WORK}")

function(digest_of tree text out)
  set(root "${WORK}/${tree}")
  file(WRITE "${root}/store/apply.cpp" "${text}")
  file(WRITE "${root}/CMakeLists.txt" "project(x)\n")
  execute_process(COMMAND touch -t 202601010000 "${root}/store/apply.cpp" "${root}/CMakeLists.txt")
  file(WRITE "${root}/sources.txt" "${root}/CMakeLists.txt\n${root}/store/apply.cpp")
  file(WRITE "${root}/toolchain.txt" "GNU 12 Release")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${root} -DSOURCE_LIST=${root}/sources.txt
                          -DTOOLCHAIN_FILE=${root}/toolchain.txt -DOUTPUT=${root}/source_digest.cpp -P "${SCRIPT}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the digest script failed on ${tree}")
  endif()
  file(READ "${root}/source_digest.cpp" generated)
  string(REGEX MATCH "\"[0-9a-f]+\"" digest "${generated}")
  set(${out} "${digest}" PARENT_SCOPE)
endfunction()

digest_of(first "bool wins(int a, int b) { return a > b; }\n" first)
digest_of(rebuilt "bool wins(int a, int b) { return a < b; }\n" rebuilt)
digest_of(moved "bool wins(int a, int b) { return a > b; }\n" moved)
if(first STREQUAL "" OR first STREQUAL rebuilt)
  message(FATAL_ERROR "a same-size rebuild got the same name: ${first}")
endif()
if(NOT first STREQUAL moved)
  message(FATAL_ERROR "the same sources elsewhere got another name: ${first} ${moved}")
endif()
