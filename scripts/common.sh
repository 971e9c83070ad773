# Shared by scripts/test and scripts/demo: install what is missing, then build.
# Sourced, not run.

# Debian packages that building scaletest and scalesim needs (scripts/demo installs only these).
SCALETEST_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev nlohmann-json3-dev)
# And those the tests, benchmarks, fuzzing and packaging need besides.
SCALETEST_TEST_PACKAGES=(libgtest-dev libbenchmark-dev python3 python3-pyte python3-dbfread
  python3-dbf ser2net socat tmux clang libclang-rt-14-dev dpkg-dev man-db samba python3-impacket
  bindfs fuse3 strace python3-pil fonts-dejavu-core)
# The Windows build and its tests under wine (scripts/test-windows); SCALETEST_WINDOWS=0 leaves
# them out.
if [ "${SCALETEST_WINDOWS:-1}" != 0 ]; then
  SCALETEST_TEST_PACKAGES+=(g++-mingw-w64-x86-64-posix wine wine64)
fi
# What install_missing_packages installs when given no names.
SCALETEST_PACKAGES=("${SCALETEST_BUILD_PACKAGES[@]}" "${SCALETEST_TEST_PACKAGES[@]}")

# install_missing_packages [package...]   (default: SCALETEST_PACKAGES)
install_missing_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${SCALETEST_PACKAGES[@]}")
  local missing=()
  for package in "${wanted[@]}"; do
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
