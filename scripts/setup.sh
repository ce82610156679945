# shellcheck shell=bash disable=SC2034  # sourced: the package lists are used by the scripts that source it
# Shared by run.sh and test.sh (sourced, not run): the Debian packages each needs, installing the missing ones,
# and configuring the build folder.

# To build and run the program and the admin tool (qt6-qpa-plugins holds Qt's X11 platform, qt6-translations-l10n
# the Russian of Qt's own box buttons, sqlite3 the shell the README and the end-to-end tests use on table files,
# libpq-dev the PostgreSQL driver's client library, libfontconfig-dev the font configuration the window reads
# ahead of Qt).
VELMO_RUN_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libqt6sql6-sqlite
  libsqlite3-dev sqlite3 libpq-dev libfontconfig-dev
  fonts-dejavu-core fonts-dejavu-extra)
# Additionally, for the tests, the benchmarks and driving the real program on a virtual X display (GoogleTest's
# CMake package refers to GMock's libraries too, so both are needed; libx11-dev builds the small X tools).
VELMO_TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool libx11-dev)
# The PostgreSQL tests start a cluster of their own with the server's programs.
VELMO_TEST_PACKAGES+=(postgresql)
# The PostgreSQL benchmark compares with a bare Qt form on Qt's own PostgreSQL driver.
VELMO_TEST_PACKAGES+=(libqt6sql6-psql)
# To build the Debian package and check it: dpkg-shlibdeps (dpkg-dev) and file read its dependencies off the
# binaries; lintian, desktop-file-validate (desktop-file-utils) and appstreamcli (appstream) judge it.
VELMO_TEST_PACKAGES+=(dpkg-dev file lintian desktop-file-utils appstream)
# clang with its runtime libraries builds the sanitizer build and the fuzz targets: libclang-rt-14-dev holds libFuzzer
# and the sanitizers' runtimes for Debian 12's clang 14.
VELMO_TEST_PACKAGES+=(clang libclang-rt-14-dev)
# pxlib-dev writes the legacy Paradox tables the import tests read.
VELMO_TEST_PACKAGES+=(pxlib-dev)
# locales generates the locales below; openbox is the window manager some end-to-end runs put on their display,
# x11-utils's xprop tells when it is up.
VELMO_TEST_PACKAGES+=(locales openbox x11-utils)
# The locales the window is tested in besides C.UTF-8 (which glibc always has): the one it is made for.
VELMO_TEST_LOCALES=(ru_RU.UTF-8)
# The stock sheet's tests read its PDF back with poppler's tools and its CSV with Python's csv module.
VELMO_TEST_PACKAGES+=(poppler-utils python3)

# velmo_as_root WHAT HOWTO: sets VELMO_SUDO to what runs a command as root here (nothing for root, sudo for a user
# who has it); without either it says what is missing (WHAT) and how to do it by hand (HOWTO), and returns 1.
velmo_as_root() {
  VELMO_SUDO=()
  [ "$(id -u)" -eq 0 ] && return 0
  if ! command -v sudo >/dev/null; then
    echo "$1" >&2
    echo "$2 as root, or install sudo, then run this again." >&2
    return 1
  fi
  VELMO_SUDO=(sudo)
}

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

  velmo_as_root "These Debian packages are missing: ${missing[*]}" \
    "Install them (apt-get install ${missing[*]})" || return 1
  echo "Installing missing Debian packages: ${missing[*]}"
  "${VELMO_SUDO[@]}" apt-get update
  "${VELMO_SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# velmo_has_locale LOCALE: glibc has it (`locale -a` writes "ru_RU.utf8" for "ru_RU.UTF-8").
velmo_has_locale() {
  local wanted
  wanted=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')
  locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | grep -qxF "$wanted"
}

# velmo_ensure_locales LOCALE...: generates those glibc lacks (Debian's way: enable them in /etc/locale.gen, then
# locale-gen), as root or through sudo.
velmo_ensure_locales() {
  local missing=() l
  for l in "$@"; do
    velmo_has_locale "$l" || missing+=("$l")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0

  velmo_as_root "These locales are missing: ${missing[*]}" \
    "Generate them (enable them in /etc/locale.gen, then run locale-gen)" || return 1
  echo "Generating missing locales: ${missing[*]}"
  for l in "${missing[@]}"; do
    local line="$l ${l#*.}"
    if grep -qE "^# *${line//./\\.}\$" /etc/locale.gen 2>/dev/null; then
      "${VELMO_SUDO[@]}" sed -i -E "s/^# *(${line//./\\.})\$/\\1/" /etc/locale.gen
    elif ! grep -qxF "$line" /etc/locale.gen 2>/dev/null; then
      printf '%s\n' "$line" | "${VELMO_SUDO[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  done
  "${VELMO_SUDO[@]}" locale-gen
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
