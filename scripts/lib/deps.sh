# Installs what building needs, only what is missing, and on request what testing needs. Sourced by
# every script that builds. Debian/Ubuntu: apt-get (as root, or through sudo). macOS: Homebrew.

debian_packages=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev libzstd-dev nlohmann-json3-dev libsimdjson-dev libcli11-dev libtomlplusplus-dev libssl-dev
)
# Testing adds GoogleTest, and for the packages dpkg-shlibdeps (dpkg-dev), lintian, man to render the
# manual page and Ruby to run the Homebrew formula's test steps.
debian_test_packages=(libgtest-dev googletest dpkg-dev lintian man-db ruby)
# The build against libc++ that stands in for Apple's toolchain: clang 16 is the oldest LLVM we support.
libcxx_packages=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev)
# Node may come from another source than Debian's packages (NodeSource's nodejs bundles npm and
# conflicts with Debian's npm): the commands on PATH are what count.
node_packages=(nodejs npm)
brew_packages=(cmake ninja pkgconf sqlite zstd nlohmann-json simdjson cli11 tomlplusplus openssl@3)
brew_test_packages=(googletest)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null 2>&1; then sudo "$@"; else
    echo "Ces paquets manquent et il faut être root (ou avoir sudo) pour les installer : $*" >&2; return 1
  fi
}

# install_dependencies [--tests] [--node] [Debian package...]: what building needs; with --tests what
# testing needs too (Node included), with --node Node alone; on Linux also the Debian packages named.
install_dependencies() {
  local tests=false node=false
  while [ $# -gt 0 ]; do
    case "$1" in --tests) tests=true node=true ;; --node) node=true ;; *) break ;; esac
    shift
  done
  local extra=("$@")
  case "$(uname -s)" in
    Darwin)
      command -v brew >/dev/null 2>&1 || { echo "Homebrew est nécessaire : https://brew.sh" >&2; return 1; }
      local wanted=("${brew_packages[@]}") missing=()
      if $tests; then wanted+=("${brew_test_packages[@]}"); fi
      if $node; then wanted+=(node); fi
      for p in "${wanted[@]}"; do brew list --versions "$p" >/dev/null 2>&1 || missing+=("$p"); done
      if [ ${#missing[@]} -gt 0 ]; then brew install "${missing[@]}"; fi
      ;;
    Linux)
      command -v dpkg-query >/dev/null 2>&1 || { echo "Installez à la main : ${debian_packages[*]}" >&2; return 1; }
      local wanted=("${debian_packages[@]}" "${extra[@]}") missing=()
      if $tests; then wanted+=("${debian_test_packages[@]}"); fi
      for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
      done
      if $node && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
        missing+=("${node_packages[@]}")
      fi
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

# Cores this process may use (nproc honours taskset and cgroup limits; macOS has no nproc).
job_count() { nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2; }

# Debian's libsimdjson is built against libstdc++, so a libc++ build compiles simdjson itself: this
# fetches the source of the installed version with apt-get (into $1, once) and prints the folder
# holding simdjson.h and simdjson.cpp.
simdjson_source() {
  local cache version apt_dir
  cache="$(mkdir -p "$1" && cd "$1" && pwd)"
  version="$(dpkg-query -W -f='${Version}' libsimdjson-dev)"
  local folder="$cache/simdjson-${version%-*}/singleheader"
  if [ ! -f "$folder/simdjson.cpp" ]; then
    apt_dir="$cache/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/parts"
    # Source entries for the same archives this machine already installs from.
    : >"$apt_dir/sources.list"
    [ -f /etc/apt/sources.list ] && sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
    done
    for f in /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >>"$apt_dir/sources.list"
    done
    local options=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
                   -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User="$(id -un)" -q)
    apt-get "${options[@]}" update >/dev/null
    (cd "$cache" && apt-get "${options[@]}" source --download-only "simdjson=$version" >/dev/null)
    tar -xzf "$cache/simdjson_${version%-*}.orig.tar.gz" -C "$cache" "simdjson-${version%-*}/singleheader"
  fi
  echo "$folder"
}
