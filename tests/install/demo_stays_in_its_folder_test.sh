#!/usr/bin/env bash
# The demo run with the user's HOME and XDG_CACHE_HOME pointing at an empty folder: afterwards that
# folder is still empty, so a demo run never leaves a cache file or a lock file in the user's own.
#   demo_stays_in_its_folder_test.sh <elvarin-mcp> <source folder>
set -euo pipefail
binary="$1" source="$2"
command -v node >/dev/null || { echo "node is not installed: the demo conversation cannot run"; exit 77; }
user="$(mktemp -d "${TMPDIR:-/tmp}/elvarin-demo-user.XXXXXX")"
trap 'rm -rf "$user"' EXIT
mkdir -p "$user/home" "$user/cache"
HOME="$user/home" XDG_CACHE_HOME="$user/cache" "$source/scripts/lib/demo_serve.sh" "$binary" >/dev/null
left="$(find "$user" -mindepth 2)"
[[ -z "$left" ]] || { echo "the demo left files outside its folder:"; echo "$left"; exit 1; }
