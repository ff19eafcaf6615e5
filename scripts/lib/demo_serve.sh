#!/usr/bin/env bash
# Serves a scratch copy of the bundled demo library through the scripted agent conversation, leaving
# nothing outside that copy: its writer slot and its projection cache live in the copy too.
#   demo_serve.sh <elvarin-mcp>
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
binary="$1"

library="$(mktemp -d "${TMPDIR:-/tmp}/elvarin-demo.XXXXXX")"
trap 'rm -rf "$library"' EXIT
cp -R "$root/examples/demo-library/." "$library/"
export HOME="$library/.home"
export XDG_CACHE_HOME="$library/.cache"

node "$root/scripts/lib/demo_conversation.mjs" "$binary" "$library"
