# Installs what building and testing need, only what is missing. Sourced by scripts/test and scripts/demo.
# Debian/Ubuntu: apt-get (as root, or through sudo). macOS: Homebrew.

debian_packages=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev libzstd-dev nlohmann-json3-dev libsimdjson-dev libcli11-dev libtomlplusplus-dev libssl-dev libgtest-dev
)
# Node may come from another source than Debian's packages (NodeSource's nodejs bundles npm and
# conflicts with Debian's npm): the commands on PATH are what count.
node_packages=(nodejs npm)
brew_packages=(cmake ninja pkg-config sqlite zstd nlohmann-json simdjson cli11 tomlplusplus openssl@3 googletest node)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null 2>&1; then sudo "$@"; else
    echo "Ces paquets manquent et il faut être root (ou avoir sudo) pour les installer : $*" >&2; return 1
  fi
}

install_dependencies() {
  local extra=("$@")
  case "$(uname -s)" in
    Darwin)
      command -v brew >/dev/null 2>&1 || { echo "Homebrew est nécessaire : https://brew.sh" >&2; return 1; }
      local missing=()
      for p in "${brew_packages[@]}"; do brew list --versions "$p" >/dev/null 2>&1 || missing+=("$p"); done
      if [ ${#missing[@]} -gt 0 ]; then brew install "${missing[@]}"; fi
      ;;
    Linux)
      command -v dpkg-query >/dev/null 2>&1 || { echo "Installez à la main : ${debian_packages[*]}" >&2; return 1; }
      local missing=()
      for p in "${debian_packages[@]}" "${extra[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
      done
      if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then missing+=("${node_packages[@]}"); fi
      if [ ${#missing[@]} -gt 0 ]; then
        echo "Installation de : ${missing[*]}"
        as_root apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
      fi
      ;;
  esac
}

# CMake finds Homebrew's keg-only OpenSSL only when told where it is.
cmake_platform_args() {
  if [ "$(uname -s)" = Darwin ] && command -v brew >/dev/null 2>&1; then
    echo "-DOPENSSL_ROOT_DIR=$(brew --prefix openssl@3)"
  fi
}

job_count() { getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2; }
