# Loaded by cpack for each generator before it stages anything.
cmake_policy(VERSION 3.22)
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without it CPack would still write the package, declaring no dependency at all.
  find_program(ELVARIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT ELVARIN_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps est introuvable : installez dpkg-dev, sans quoi le paquet ne "
                        "déclarerait aucune des bibliothèques dont il dépend")
  endif()
endif()
