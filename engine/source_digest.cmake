# Writes OUTPUT, a C++ file defining elvarin::engine::source_digest(): the SHA-256 of the text in
# TOOLCHAIN_FILE (the compiler, its version and flags) and of every file listed in SOURCE_LIST, one
# path a line (each named relative to ROOT, then its own SHA-256). The build runs it whenever one of
# those files changes.
file(STRINGS "${SOURCE_LIST}" sources)
list(SORT sources)
file(READ "${TOOLCHAIN_FILE}" summary)
string(APPEND summary "\n")
foreach(source IN LISTS sources)
  file(SHA256 "${source}" digest)
  file(RELATIVE_PATH name "${ROOT}" "${source}")
  string(APPEND summary "${name} ${digest}\n")
endforeach()
string(SHA256 digest "${summary}")
set(text "// Made by engine/source_digest.cmake: the digest of the sources this program was built from.\n")
string(APPEND text "#include \"engine/build_identity.hpp\"\n\n")
string(APPEND text "std::string_view elvarin::engine::source_digest() { return \"${digest}\"; }\n")
# Left alone when unchanged, so that nothing is compiled again for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
