#!/usr/bin/env bash
# Installs what is missing, builds Velmo into ./build and opens the window. When no alias VELMO is defined yet,
# it first sets one up on a demo folder with a few products and stock lines; an existing VELMO is never touched.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
source scripts/setup.sh

velmo_ensure_packages "${VELMO_RUN_PACKAGES[@]}"

if [ -f build/CMakeCache.txt ]; then
  velmo_configure build
else
  # A first build for running only: the tests are built (and their packages installed) by ./test.sh.
  velmo_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF
fi
cmake --build build -j"$(nproc)" --target VelmoProject velmo-admin

admin=build/tools/velmo-admin
aliases=$("$admin" alias list)
if ! cut -f1 <<<"$aliases" | grep -qix VELMO; then
  demo="${XDG_DATA_HOME:-$HOME/.local/share}/velmo/demo"
  mkdir -p "$demo"
  # Fill and check the folder through a private alias first, so VELMO is only defined on complete tables.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  scratch_admin() { VELMO_ALIASES="$scratch/aliases.ini" "$admin" "$@"; }
  scratch_admin alias set DEMO --driver sqlite --path "$demo" >/dev/null
  if [ ! -e "$demo/NAIM.db" ] && [ ! -e "$demo/NALICH.DB" ]; then
    scratch_admin create DEMO
    scratch_admin demo DEMO
  fi
  if ! scratch_admin check DEMO >/dev/null; then
    echo "The demo folder $demo holds tables Velmo cannot open (see above)." >&2
    echo "Remove that folder and run ./run.sh again to have it made afresh." >&2
    exit 1
  fi
  rm -rf "$scratch"
  trap - EXIT
  "$admin" alias set VELMO --driver sqlite --path "$demo"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Velmo is built, but there is no display to open its window on (DISPLAY is not set)." >&2
  echo "Run ./run.sh again from a desktop session, or over ssh -X." >&2
  exit 1
fi
exec build/app/VelmoProject
