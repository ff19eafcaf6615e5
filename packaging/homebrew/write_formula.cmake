# Writes the formula for a release tarball: the kept formula with its homepage, url and sha256 set.
#   cmake -DFORMULA=<kept .rb> -DTARBALL=<release .tar.gz> -DHOMEPAGE=<url> -DURL=<url> -DOUTPUT=<.rb>
#         -P write_formula.cmake
cmake_policy(VERSION 3.22)
file(READ "${FORMULA}" formula)
file(SHA256 "${TARBALL}" digest)
foreach(field IN ITEMS homepage url sha256)
  string(REGEX MATCHALL "\n  ${field} \"[^\"\n]*\"\n" found "${formula}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${FORMULA} : il faut une ligne « ${field} \"…\" » et une seule")
  endif()
endforeach()
string(REGEX REPLACE "\n  homepage \"[^\"\n]*\"\n" "\n  homepage \"${HOMEPAGE}\"\n" formula "${formula}")
string(REGEX REPLACE "\n  url \"[^\"\n]*\"\n" "\n  url \"${URL}\"\n" formula "${formula}")
string(REGEX REPLACE "\n  sha256 \"[^\"\n]*\"\n" "\n  sha256 \"${digest}\"\n" formula "${formula}")
file(WRITE "${OUTPUT}" "${formula}")
