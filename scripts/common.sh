# Shared by scripts/test and scripts/demo: install what is missing, then build.
# Sourced, not run.

# Debian packages the build and the tests need.
SCALETEST_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev
  libbenchmark-dev nlohmann-json3-dev python3 python3-pyte python3-dbfread python3-dbf ser2net socat tmux
  clang libclang-rt-14-dev dpkg-dev man-db samba python3-impacket bindfs fuse3 strace)
# The Windows build and its tests under wine (scripts/test-windows); SCALETEST_WINDOWS=0 leaves
# them out.
if [ "${SCALETEST_WINDOWS:-1}" != 0 ]; then
  SCALETEST_PACKAGES+=(g++-mingw-w64-x86-64-posix wine wine64)
fi

install_missing_packages() {
  local missing=()
  for package in "${SCALETEST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}" ||
    { "${sudo[@]}" apt-get update && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends "${missing[@]}"; }
}

# build_tree DIR [cmake args...]
build_tree() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
