#!/usr/bin/env bash
# Installs the harnesses' command lines that the harness_clis tests drive (Codex, Qwen Code, GitHub
# Copilot CLI) into <prefix> with npm, once per build folder. Without npm or the network it says why
# and exits 77, and those tests skip.
#   install_harness_clis.sh <prefix>
set -uo pipefail
prefix="$1"
programs=(codex qwen copilot)
packages=(@openai/codex@0.177.4 @qwen-code/qwen-code@0.15.10 @github/copilot@1.0.102)

installed() { for program in "${programs[@]}"; do [[ -x "$prefix/node_modules/.bin/$program" ]] || return 1; done; }
installed && exit 0
command -v npm >/dev/null || { echo "npm is not installed: the harness command lines cannot be installed"; exit 77; }
mkdir -p "$prefix"
if ! npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "${packages[@]}"; then
  echo "npm could not install ${packages[*]} (offline?)"
  exit 77
fi
installed || { echo "npm installed the packages but not all of ${programs[*]}"; exit 77; }
