# shellcheck shell=bash disable=SC2034  # sourced: the package lists are used by the scripts that source it
# Shared by run.sh and test.sh (sourced, not run): the Debian packages each needs, installing the missing ones,
# and configuring the build folder.

# To build and run the program and the admin tool (qt6-qpa-plugins holds Qt's X11 platform, sqlite3 the shell the
# README and the end-to-end tests use on table files, libpq-dev the PostgreSQL driver's client library).
VELMO_RUN_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-qpa-plugins libqt6sql6-sqlite libsqlite3-dev sqlite3
  libpq-dev
  fonts-dejavu-core fonts-dejavu-extra)
# Additionally, for the tests, the benchmarks and driving the real program on a virtual X display (GoogleTest's
# CMake package refers to GMock's libraries too, so both are needed; libx11-dev builds the small X tools).
VELMO_TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool libx11-dev
  postgresql)
# To build the Debian package and check it: dpkg-shlibdeps (dpkg-dev) and file read its dependencies off the
# binaries; lintian, desktop-file-validate (desktop-file-utils) and appstreamcli (appstream) judge it.
VELMO_TEST_PACKAGES+=(dpkg-dev file lintian desktop-file-utils appstream)

velmo_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# velmo_ensure_packages PACKAGE...: installs those not installed yet (apt-get update only when something is missing).
velmo_ensure_packages() {
  local missing=() p
  for p in "$@"; do
    velmo_installed "$p" || missing+=("$p")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "These Debian packages are missing: ${missing[*]}" >&2
      echo "Install them as root (apt-get install ${missing[*]}) or install sudo, then run this again." >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing missing Debian packages: ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# velmo_configure BUILD_DIR CMAKE_ARGS...: configures BUILD_DIR; the generator is chosen only on the first run,
# since CMake cannot switch generators in an existing build folder.
velmo_configure() {
  local dir=$1
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S . -B "$dir" "${generator[@]}" "$@"
}
