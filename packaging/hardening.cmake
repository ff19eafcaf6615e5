# Release builds are hardened as distributions build their packages: position-independent, stack
# protector, fortified libc calls, read-only relocations bound at start. These go in front of the flags
# the environment gave (CXXFLAGS, LDFLAGS, as dpkg-buildflags sets them), so that on a conflict the
# environment's come later on the command line and win.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(elvarin_hardening -fPIE -fstack-protector-strong)
  # A second definition with another level would only draw a redefinition warning: theirs stands alone.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    list(APPEND elvarin_hardening -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
  endif()
  list(JOIN elvarin_hardening " " elvarin_hardening)
  string(PREPEND CMAKE_CXX_FLAGS "${elvarin_hardening} ")
  # Apple's toolchain makes every executable position-independent and its linker has no RELRO.
  if(NOT APPLE)
    string(PREPEND CMAKE_EXE_LINKER_FLAGS "-pie -Wl,-z,relro,-z,now ")
  endif()
endif()
