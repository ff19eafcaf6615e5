#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program away from the build tree:
# its version, doctor, and a ping over standard input on a copy of the demo library. Its manual page
# and licences must come with it, and man must render the page without a warning and describe every
# option the help shows.
#   installed_program_test.sh <build folder> <source folder>
set -euo pipefail
build="$1" source="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/elvarin-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
program="$work/prefix/bin/elvarin-mcp"
mkdir -p "$work/library" "$work/home"
cp -R "$source/examples/demo-library/." "$work/library/"
export HOME="$work/home"  # the writer slot and the harness files stay in the test's folder

fail() { echo "installed program: $*" >&2; exit 1; }
version="$("$program" --version)" || fail "--version failed"
[[ "$version" =~ ^elvarin-mcp\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "unexpected version line: $version"
doctor="$("$program" doctor --library "$work/library")" || fail "doctor failed: $doctor"
grep -qE "[1-9][0-9]* opération\(s\) lue\(s\)" <<<"$doctor" || fail "doctor did not read the demo library: $doctor"
answer="$(printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"ping"}' | "$program" --library "$work/library" 2>/dev/null)" ||
  fail "serving failed"
grep -q '"result":{}' <<<"$answer" && grep -q '"id":1' <<<"$answer" || fail "unexpected answer to ping: $answer"

for file in share/man/man1/elvarin-mcp.1 share/doc/elvarin-mcp/LICENSE share/doc/elvarin-mcp/THIRD-PARTY.md; do
  [ -s "$work/prefix/$file" ] || fail "$file is not installed"
done
# man-db's warnings, the ones Debian's tools report; macOS's man has no --warnings.
if [ "$(uname -s)" != Darwin ]; then
  warnings="$(MANWIDTH=80 man --warnings -l "$work/prefix/share/man/man1/elvarin-mcp.1" 2>&1 >/dev/null)" ||
    fail "man could not render the manual page: $warnings"
  [ -z "$warnings" ] || fail "the manual page draws warnings from man: $warnings"
  page="$(MANWIDTH=80 man -l "$work/prefix/share/man/man1/elvarin-mcp.1" 2>/dev/null)"
  for option in $({ "$program" --help; "$program" help setup; "$program" help doctor; } |
                  grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$page" || fail "the manual page does not describe $option, which the help shows"
  done
fi
